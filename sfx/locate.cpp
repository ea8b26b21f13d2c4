/*
 * Finds the archive attached to the program's own file and gives access to it. locate_archive
 * tries the whole file as a ZIP first and then scans it from the front, in overlapping chunks, for
 * a 7z header. For 7z the result is a start position in the file; OffsetReader takes such a
 * position and makes the file look as if it began there. The classify_error overloads turn both
 * container libraries' errors into the stub's own.
 */
#include "locate.hpp"

#include <limits>
#include <vector>

#include "codecs/bytes.hpp"
#include "containers/sevenz/archive.hpp"

namespace sfx {

using codecs::io::IoError;
using codecs::io::IoKind;
using codecs::io::IoResult;
using codecs::io::Whence;

namespace {

// Bounds where a chunk may start, not where it ends, so the last chunk can reach a little past 64
// MiB.
constexpr uint64_t SEARCH_LIMIT = 64ull << 20;
constexpr size_t CHUNK = 1 << 20;

// A 7z signature header at p whose start-header CRC matches and whose next header ends in the file.
bool is_candidate(const uint8_t* h, uint64_t p, uint64_t file_size) {
    // Reads a full signature header from h, so the caller must have that many bytes there; the
    // scan ensures 32.
    if (!containers::sevenz::is_signature_header({h, containers::sevenz::SIGNATURE_HEADER_SIZE})) return false;
    uint64_t offset = codecs::le64(h + 12), size = codecs::le64(h + 20);
    uint64_t end = p;
    // Each part is compared with the room left before it is added, so made-up sizes cannot wrap
    // round to a small end. With p 1000, offset 500 and size 100, the end is 1000 + 32 + 500 + 100
    // = 1632, which must lie within the file.
    for (uint64_t add : {uint64_t(32), offset, size}) {
        if (add > std::numeric_limits<uint64_t>::max() - end) return false;
        end += add;
    }
    return end <= file_size;
}

}  // namespace

IoResult<std::unique_ptr<FileSource>> FileSource::open(const std::string& path) {
    auto f = codecs::io::File::open_read(path);
    if (!f) return std::unexpected(f.error());
    return std::make_unique<FileSource>(std::make_shared<const codecs::io::File>(std::move(*f)));
}

std::unique_ptr<containers::zip::Source> FileSource::clone() const { return std::make_unique<FileSource>(*this); }

Result<containers::zip::Archive> open_zip(const std::string& own_path) {
    auto src = FileSource::open(own_path);
    if (!src) return std::unexpected(Error::from_io(src.error()));
    auto archive = containers::zip::Archive::open(std::move(*src));
    if (!archive) return std::unexpected(classify_error(archive.error()));
    return std::move(*archive);
}

Result<Located> locate_archive(const std::string& own_path) {
    auto file = codecs::io::File::open_read(own_path);
    if (!file) return std::unexpected(Error::from_io(file.error()));
    auto size = file->size();
    if (!size) return std::unexpected(Error::from_io(size.error()));

    // A failure to open as ZIP is not reported, and a ZIP without files does not count; both go on
    // to the 7z scan.
    if (auto zip = open_zip(own_path); zip && zip->file_count() > 0) return Located{Located::Kind::Zip, 0};

    uint64_t limit = std::min(*size, SEARCH_LIMIT);
    std::vector<uint8_t> buf(CHUNK, 0);
    uint64_t chunk_start = 0;
    while (limit > 0 && chunk_start < limit) {
        size_t filled = 0;
        // One pread may return less than asked for, so reading goes on until the chunk is full or
        // the file ends.
        while (filled < CHUNK) {
            auto n = file->pread({buf.data() + filled, CHUNK - filled}, chunk_start + filled);
            if (!n) return std::unexpected(Error::from_io(n.error()));
            if (*n == 0) break;
            filled += *n;
        }
        if (filled < 32) break;
        // The first signature byte is compared before the costlier full check. The first candidate
        // in the file wins.
        for (size_t i = 0; i + 32 <= filled; ++i)
            if (buf[i] == containers::sevenz::SIGNATURE[0] && is_candidate(buf.data() + i, chunk_start + i, *size))
                return Located{Located::Kind::Archive7z, chunk_start + i};
        // A chunk that could not be filled reached the end of the file.
        if (filled < CHUNK) break;
        // Neighbouring chunks share 31 bytes, so a header across the border is still found. A full
        // chunk tries positions 0 to 1048544, and the next one starts at 1048545.
        chunk_start += filled - 31;
    }
    return std::unexpected(Error::message("no archive is attached to this program"));
}

IoResult<std::unique_ptr<OffsetReader>> OffsetReader::open(const std::string& path, uint64_t start) {
    auto f = codecs::io::File::open_read(path);
    if (!f) return std::unexpected(f.error());
    return std::unique_ptr<OffsetReader>(new OffsetReader(std::move(*f), start));
}

IoResult<size_t> OffsetReader::read(std::span<uint8_t> out) {
    auto n = file_.pread(out, pos_);
    // A failed read leaves the position where it was.
    if (n) pos_ += *n;
    return n;
}

// Callers count from the archive's start, while pos_ counts from the file's. With start_ 1000,
// seeking to 50 from the start sets pos_ to 1050 and returns 50.
IoResult<uint64_t> OffsetReader::seek(int64_t offset, Whence whence) {
    auto total = file_.size();
    if (!total) return std::unexpected(total.error());
    if (whence == Whence::Start) {
        if (offset < 0) return codecs::io::io_fail(IoKind::InvalidInput, "seek before archive");
        pos_ = start_ + uint64_t(offset);
        return uint64_t(offset);
    }
    // The other origins are resolved in file positions, so a result before start_ must be refused
    // here; the subtraction below would wrap otherwise.
    auto p = codecs::io::resolve_seek(pos_, *total, offset, whence);
    if (!p || *p < start_) return codecs::io::io_fail(IoKind::InvalidInput, "seek before archive");
    pos_ = *p;
    return pos_ - start_;
}

IoResult<uint64_t> OffsetReader::size() {
    auto total = file_.size();
    if (!total) return std::unexpected(total.error());
    // A start at or past the end of the file gives 0 instead of wrapping.
    return *total > start_ ? *total - start_ : 0;
}

// The two password cases keep a kind of their own, so that is_password can tell them apart; the
// rest keep only their text.
Error classify_error(const containers::zip::Error& e) {
    if (e.kind() == containers::zip::Error::Kind::PasswordRequired) return Error::need_password();
    if (e.kind() == containers::zip::Error::Kind::WrongPassword) return Error::wrong_password();
    return Error::message(e.display());
}

Error classify_error(const containers::sevenz::Error& e) {
    using K = containers::sevenz::Error::Kind;
    if (e.kind() == K::PasswordRequired) return Error::need_password();
    if (e.kind() == K::WrongPassword) return Error::wrong_password();
    return Error::message(e.display());
}

}  // namespace sfx
