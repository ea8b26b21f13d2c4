/*
 * Chooses and serves the byte stream a ZIP archive is read from. For a split set it joins the
 * members end to end in address space and builds a fresh directory in memory whose offsets count
 * from the start of that joined stream. SpannedReader then presents members and directory as one
 * file, and ZipSource puts a buffer in front of whichever reader the input calls for. Both readers
 * keep a logical position that seek() moves, and the underlying reader is repositioned later, when
 * a read needs it.
 */
#include "arkiv/backend/zip/source.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "arkiv/backend/zip/structures.hpp"

namespace arkiv::backend::zip {

namespace fs = std::filesystem;
using codecs::io::IoKind;
using codecs::io::IoResult;
using codecs::io::Whence;

namespace {

// The error_code overload does not throw: a member whose length cannot be read adds 0 to the sums.
uint64_t length_or_zero(const fs::path& p) {
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    return ec ? 0 : uint64_t(n);
}

// Turns disk-relative offsets into offsets in the joined stream. With members of 100, 100 and 50
// bytes the offsets are 0, 100 and 200 and the total is 250, so an entry on disk 1 at offset 30
// ends up at 130.
Result<ZipInput> rebuild_spanned(const std::vector<fs::path>& members) {
    if (members.empty()) return fail(Error::unknown_format());
    std::vector<uint64_t> offsets(members.size());
    uint64_t total = 0;
    for (size_t i = 0; i < members.size(); ++i) {
        offsets[i] = total;
        total += length_or_zero(members[i]);
    }
    // The end record is looked for in the last member alone; the disk number and offset it holds
    // then locate the old directory in the set.
    auto last = codecs::io::FileReader::open(members.back().native());
    if (!last) return fail(Error::io(last.error()));
    auto end = find_end_record(**last);
    if (!end) return fail(end.error());
    auto volumes = volume::VolumeReader::open(members);
    if (!volumes) return fail(Error::io(volumes.error()));

    const uint32_t last_index = uint32_t(members.size() - 1);
    // The disk number indexes offsets below, so with three members 0 to 2 pass.
    if (end->directory_disk > last_index) return fail(Error::corrupt("bad disk number"));
    // The directory's size comes from the file: it must lie inside the joined members before it
    // sizes a buffer.
    const uint64_t start = offsets[end->directory_disk];
    // Written as subtractions because adding the file's own 64-bit values could wrap. With total
    // 250 and start 200, an offset of 20 leaves room for at most 30 bytes of directory.
    if (end->directory_offset > total - start || end->directory_size > total - start - end->directory_offset)
        return fail(Error::corrupt("truncated central directory"));
    std::vector<uint8_t> old(size_t(end->directory_size));
    if (auto s = (*volumes)->seek(int64_t(start + end->directory_offset), Whence::Start); !s) return fail(Error::io(s.error()));
    if (auto r = codecs::io::read_exact(**volumes, old); !r) return fail(Error::io(r.error()));
    auto records = read_central_directory(old, end->entry_count);
    if (!records) return fail(records.error());

    auto directory = std::make_shared<std::vector<uint8_t>>();
    directory->reserve(old.size() + 128);
    for (const auto& rec : *records) {
        // Each record names its own disk, which may differ from the directory's, so it is checked
        // again before it indexes offsets.
        if (rec.disk > last_index) return fail(Error::corrupt("bad disk number"));
        auto header = write_central_header(rec, rec.name, offsets[rec.disk] + rec.local_header_offset);
        directory->insert(directory->end(), header.begin(), header.end());
    }
    codecs::io::VectorWriter tail;
    tail.bytes = std::move(*directory);
    // Taken before the end records join the same buffer, so it counts the headers alone. The
    // directory's offset is total, as the new tail begins right where the members end.
    const uint64_t dir_size = tail.bytes.size();
    if (auto r = write_end_records(tail, records->size(), total, dir_size, end->comment); !r) return fail(Error::io(r.error()));
    *directory = std::move(tail.bytes);
    return ZipInput{SpannedInput{members, std::move(directory), total}};
}

}  // namespace

uint32_t ZipInput::volume_count() const {
    if (auto* s = std::get_if<SpannedInput>(&value)) return uint32_t(s->members.size());
    return std::get<ArchiveSource>(value).volume_count();
}

// For a spanned set this asks the disk on each call and leaves out the rebuilt directory, which
// exists in memory only.
uint64_t ZipInput::packed_size() const {
    if (auto* s = std::get_if<SpannedInput>(&value)) {
        uint64_t total = 0;
        for (const auto& m : s->members) total += length_or_zero(m);
        return total;
    }
    return std::get<ArchiveSource>(value).size();
}

Result<ZipInput> open_disks(const fs::path& path, const std::optional<volume::VolumeSet>& set) {
    if (set && set->scheme == volume::VolumeScheme::ZipSplit) return rebuild_spanned(set->members);
    return ZipInput{ArchiveSource::from_volume_set(path, set)};
}

IoResult<std::unique_ptr<SpannedReader>> SpannedReader::open(const SpannedInput& input) {
    auto volumes = volume::VolumeReader::open(input.members);
    if (!volumes) return std::unexpected(volumes.error());
    auto r = std::make_unique<SpannedReader>();
    r->volumes_ = std::move(*volumes);
    r->directory_ = input.directory;
    r->tail_offset_ = input.tail_offset;
    return r;
}

// A read stops at the border between members and directory: with the tail at 250, a 64-byte read
// at 240 gives at most 10 bytes, and the next call goes on in the directory. Callers must expect
// short reads.
IoResult<size_t> SpannedReader::read(std::span<uint8_t> out) {
    if (out.empty()) return 0;
    if (pos_ < tail_offset_) {
        const size_t want = size_t(std::min<uint64_t>(out.size(), tail_offset_ - pos_));
        // Needed before each read because seek() changes pos_ without touching the volumes.
        if (auto s = volumes_->seek(int64_t(pos_), Whence::Start); !s) return std::unexpected(s.error());
        IoResult<size_t> n = 0;
        do {
            n = volumes_->read(out.first(want));
        } while (!n && n.error().kind() == IoKind::Interrupted);
        // A failed read leaves pos_ where it was.
        if (n) pos_ += *n;
        return n;
    }
    const uint64_t at = pos_ - tail_offset_;
    // A position at or past the end reads as end of file; the check also keeps the subtraction
    // below from wrapping.
    if (at >= directory_->size()) return 0;
    const size_t n = size_t(std::min<uint64_t>(out.size(), directory_->size() - at));
    std::memcpy(out.data(), directory_->data() + at, n);
    pos_ += n;
    return n;
}

IoResult<uint64_t> SpannedReader::seek(int64_t offset, Whence whence) {
    const uint64_t length = tail_offset_ + directory_->size();
    auto p = codecs::io::resolve_seek(pos_, length, offset, whence);
    if (!p) return codecs::io::io_fail(IoKind::InvalidInput, "seek before start");
    pos_ = *p;
    return pos_;
}

IoResult<uint64_t> SpannedReader::size() { return tail_offset_ + directory_->size(); }

// Returns this source, not the inner reader, so that callers go through the buffer and position_
// stays true. reader_ is set after the seek has succeeded, so a failed open leaves the source
// unopened and a later call tries again.
IoResult<codecs::io::SeekReader*> ZipSource::open() {
    if (reader_) return this;
    IoResult<std::unique_ptr<codecs::io::SeekReader>> r = std::visit(
        [](const auto& in) -> IoResult<std::unique_ptr<codecs::io::SeekReader>> {
            if constexpr (std::is_same_v<std::decay_t<decltype(in)>, ArchiveSource>) {
                return in.open_reader();
            } else {
                auto s = SpannedReader::open(in);
                if (!s) return std::unexpected(s.error());
                return std::unique_ptr<codecs::io::SeekReader>(std::move(*s));
            }
        },
        input_.value);
    if (!r) return std::unexpected(r.error());
    // position_ is unsigned but seek takes a signed offset, so larger values must be refused
    // before the cast.
    if (position_ > uint64_t(INT64_MAX)) return codecs::io::io_fail(IoKind::InvalidInput, "seek before start");
    if (auto s = (*r)->seek(int64_t(position_), Whence::Start); !s) return std::unexpected(s.error());
    reader_ = std::move(*r);
    buffer_.resize(BUFFER);
    buffer_pos_ = buffer_len_ = 0;
    reader_at_position_ = true;
    return this;
}

// Gives what is left in the buffer first, even to a large request, and refills once it is used up.
// A call may therefore return less than asked; 0 for a non-empty span means the end.
IoResult<size_t> ZipSource::read(std::span<uint8_t> out) {
    if (out.empty()) return 0;
    if (auto o = open(); !o) return std::unexpected(o.error());
    if (buffer_pos_ == buffer_len_) {
        buffer_pos_ = buffer_len_ = 0;
        if (!reader_at_position_) {
            if (auto s = reader_->seek(int64_t(position_), Whence::Start); !s) return std::unexpected(s.error());
            reader_at_position_ = true;
        }
        // Large reads skip the buffer.
        if (out.size() >= BUFFER) {
            auto n = reader_->read(out);
            if (n) position_ += *n;
            return n;
        }
        auto n = reader_->read(buffer_);
        if (!n) return n;
        buffer_len_ = *n;
        if (*n == 0) return 0;
    }
    const size_t n = std::min(out.size(), buffer_len_ - buffer_pos_);
    std::memcpy(out.data(), buffer_.data() + buffer_pos_, n);
    buffer_pos_ += n;
    position_ += n;
    return n;
}

// Moves the logical position and leaves the reader alone. The length is fetched for Whence::End
// alone, since size() opens the reader; other seeks work on an unopened source.
IoResult<uint64_t> ZipSource::seek(int64_t offset, Whence whence) {
    uint64_t length = 0;
    if (whence == Whence::End) {
        auto l = size();
        if (!l) return std::unexpected(l.error());
        length = *l;
    }
    auto p = codecs::io::resolve_seek(position_, length, offset, whence);
    if (!p) return std::unexpected(p.error());
    if (*p == position_) return position_;
    // A short hop forward or back inside the buffer keeps it.
    const uint64_t buf_start = position_ - buffer_pos_;
    // With position_ 1000, buffer_pos_ 200 and buffer_len_ 500, the buffer covers 800 to 1299: a
    // seek to 900 sets buffer_pos_ to 100, while 1300 drops the buffer. The reader still stands at
    // the buffer's end after such a hop, so reader_at_position_ stays as it is.
    if (reader_ && *p >= buf_start && *p < buf_start + buffer_len_) {
        buffer_pos_ = size_t(*p - buf_start);
    } else {
        buffer_pos_ = buffer_len_ = 0;
        reader_at_position_ = false;
    }
    position_ = *p;
    return position_;
}

IoResult<uint64_t> ZipSource::size() {
    if (auto o = open(); !o) return std::unexpected(o.error());
    return reader_->size();
}

}  // namespace arkiv::backend::zip
