#include "arkiv/shrink/storage.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace arkiv::shrink::storage {
using codecs::io::IoResult;

StorageReader::StorageReader(std::shared_ptr<const StorageHandle> handle)
    : handle_(std::move(handle)), files_(handle_->parts.size()), tried_(handle_->parts.size(), false) {}

IoResult<size_t> StorageReader::read(std::span<uint8_t> out) {
    const auto& h = *handle_;
    if (out.empty() || pos_ >= h.logical_length()) return size_t(0);
    if (pos_ >= h.tail_start) {
        size_t n = size_t(std::min<uint64_t>(out.size(), h.logical_length() - pos_));
        std::memcpy(out.data(), h.tail.data() + (pos_ - h.tail_start), n);
        pos_ += n;
        return n;
    }
    // The last part starting at or before the position.
    auto it = std::upper_bound(h.parts.begin(), h.parts.end(), pos_,
                               [](uint64_t p, const StorageHandle::Part& part) { return p < part.start; });
    if (it == h.parts.begin()) return size_t(0);
    size_t index = size_t(it - h.parts.begin()) - 1;
    uint64_t part_end = index + 1 < h.parts.size() ? std::min(h.parts[index + 1].start, h.tail_start) : h.tail_start;
    if (pos_ >= part_end) return size_t(0);
    if (!tried_[index]) {
        tried_[index] = true;
        auto file = codecs::io::File::open_read(h.parts[index].path.native());
        if (file)
            files_[index] = std::move(*file);
        else if (file.error().os_error() != ENOENT)
            return std::unexpected(file.error());
    }
    if (!files_[index]) return size_t(0);
    size_t want = size_t(std::min<uint64_t>(out.size(), part_end - pos_));
    auto got = files_[index]->pread(out.first(want), pos_ - h.parts[index].start);
    if (!got) return got;
    pos_ += *got;
    return got;
}

IoResult<uint64_t> StorageReader::seek(int64_t offset, codecs::io::Whence whence) {
    auto p = codecs::io::resolve_seek(pos_, handle_->logical_length(), offset, whence);
    if (p) pos_ = *p;
    return p;
}

}  // namespace arkiv::shrink::storage
