/*
 * Splits one seekable stream over numbered files by dividing the position by the volume size: the
 * quotient picks the file and the remainder the offset in it, so seeking back to an earlier volume
 * needs no extra state. Volumes are created in number order when a write first needs them, and
 * each staged path goes with its final name into the shared list.
 */
#include "arkiv/backend/common/volume_writer.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "arkiv/create/tempfile.hpp"
#include "arkiv/volume.hpp"

namespace arkiv::backend::common {
namespace fs = std::filesystem;
using codecs::io::IoError;
using codecs::io::IoResult;

fs::path volume_name(const fs::path& base, uint64_t number) {
    return volume::concat_name(base, fmt::format(".{:03}", number));
}

VolumeWriter::VolumeWriter(fs::path base, uint64_t volume_size, std::shared_ptr<create::VolumeList> created)
    : base_(std::move(base)), created_(std::move(created)), volume_size_(volume_size) {}

IoResult<void> VolumeWriter::open_volumes_through(uint64_t index) {
    // files_ has no gaps, so a write after a seek far ahead also creates the volumes it jumped
    // over. Those stay empty until something is written to them.
    while (files_.size() < index + 1) {
        fs::path final_path = volume_name(base_, files_.size() + 1);
        if (create::name_taken(final_path)) return std::unexpected(create::already_exists(final_path));
        auto staged = create::create_unique_file(create::parent_folder(base_), ".tmp", 0666);
        if (!staged) return std::unexpected(staged.error());
        files_.push_back(std::move(staged->file));
        created_->add({std::move(final_path), std::move(staged->path)});
    }
    return {};
}

IoResult<size_t> VolumeWriter::write_some(std::span<const uint8_t> data) {
    if (data.empty()) return size_t(0);
    uint64_t index = position_ / volume_size_;
    uint64_t offset = position_ % volume_size_;
    if (auto ok = open_volumes_through(index); !ok) return std::unexpected(ok.error());
    // With 100-byte volumes and position 250, this is volume index 2 at offset 50, so at most 50
    // bytes go out and the caller writes the rest in another call.
    size_t n = size_t(std::min<uint64_t>({data.size(), volume_size_ - offset, 0x7FFFFFFF}));
    ssize_t written;
    do written = ::pwrite(files_[index].fd(), data.data(), n, off_t(offset));
    while (written < 0 && errno == EINTR);
    if (written < 0) return std::unexpected(IoError::from_errno(errno));
    position_ += uint64_t(written);
    end_ = std::max(end_, position_);
    return size_t(written);
}

IoResult<uint64_t> VolumeWriter::seek(int64_t offset, codecs::io::Whence whence) {
    auto target = create::seek_target(position_, end_, offset, whence);
    if (!target) return std::unexpected(target.error());
    position_ = *target;
    return position_;
}

}  // namespace arkiv::backend::common
