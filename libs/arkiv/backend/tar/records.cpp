/*
 * Reads a tar stream one record at a time. next() skips what is left of the previous record,
 * gathers GNU long-name and PAX extension blocks until it meets a member's header, and merges them
 * into current_; data() then gives that member's bytes through StoredData, with sparse files
 * expanded on top. StoredData and next() share stored_left_, which is how the next header is found
 * even after a partial read. Input comes straight from a seekable reader or through a 1 MiB buffer
 * that large reads bypass, and position_ counts bytes consumed, not those fetched into the buffer.
 */
#include "arkiv/backend/tar/records.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace arkiv::backend::tar {

using codecs::io::IoKind;
using codecs::io::IoResult;
using codecs::io::io_fail;

namespace {

constexpr size_t BUFFER_SIZE = 1 << 20;

std::string_view field_text(const uint8_t* p, size_t n) {
    const void* nul = std::memchr(p, 0, n);
    size_t len = nul ? size_t(static_cast<const uint8_t*>(nul) - p) : n;
    return {reinterpret_cast<const char*>(p), len};
}

// The outer modulo turns a full block of padding into none: size 1000 gives 24, size 1024 gives 0.
uint64_t padding_of(uint64_t size) { return (BLOCK - size % BLOCK) % BLOCK; }

// Digits alone are accepted, with no sign or spaces. Twenty is the digit count of UINT64_MAX;
// numbers of that length can still overflow, which the test before the multiplication catches.
std::optional<uint64_t> parse_decimal(std::string_view s) {
    if (s.empty() || s.size() > 20) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        uint64_t d = uint64_t(c - '0');
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// A PAX time: optional sign, seconds, optional fraction.
bool parse_pax_time(std::string_view s, int64_t& seconds, uint32_t& nanos) {
    bool negative = !s.empty() && s.front() == '-';
    if (negative) s.remove_prefix(1);
    std::string_view whole = s.substr(0, s.find('.'));
    std::string_view frac = whole.size() < s.size() ? s.substr(whole.size() + 1) : std::string_view{};
    auto w = parse_decimal(whole);
    if (!w || *w > uint64_t(INT64_MAX)) return false;
    uint32_t n = 0;
    int digits = 0;
    for (char c : frac) {
        if (c < '0' || c > '9') return false;
        // Digits past the ninth are checked but dropped, and shorter fractions are scaled up:
        // "12.5" reads n = 5 with one digit and ends as 500000000.
        if (digits < 9) n = n * 10 + uint32_t(c - '0'), ++digits;
    }
    for (; digits < 9; ++digits) n *= 10;
    seconds = int64_t(*w);
    nanos = n;
    if (negative && n != 0) {
        // -1.25 is 1.25 seconds before the epoch: -2 seconds plus 0.75.
        seconds = -seconds - 1;
        nanos = 1'000'000'000 - n;
    } else if (negative) {
        seconds = -seconds;
    }
    return true;
}

// Collected over the 'x' blocks ahead of one member; next() starts with a fresh one. A repeated
// path or size replaces the earlier value, while sparse map entries add up.
struct Pax {
    std::optional<std::string> path, linkpath, sparse_name;
    std::optional<uint64_t> size, sparse_size;
    std::optional<int64_t> mtime;
    uint32_t mtime_nanos = 0;
    std::optional<uint64_t> sparse_major;
    std::vector<SparseSegment> sparse_map;
    bool has_map = false;
    std::optional<uint64_t> pending_offset;  // PAX sparse 0.0 repeats offset/numbytes pairs
};

// "0,512,4096,100" becomes the segments {0, 512} and {4096, 100}. An odd count of numbers is
// refused, because an offset would be left without a length.
bool parse_map_list(std::string_view s, std::vector<SparseSegment>& out) {
    std::vector<uint64_t> numbers;
    while (!s.empty()) {
        size_t comma = s.find(',');
        auto n = parse_decimal(s.substr(0, comma));
        if (!n) return false;
        numbers.push_back(*n);
        if (comma == std::string_view::npos) break;
        s.remove_prefix(comma + 1);
    }
    if (numbers.size() % 2 != 0) return false;
    for (size_t i = 0; i < numbers.size(); i += 2) out.push_back({numbers[i], numbers[i + 1]});
    return true;
}

IoResult<void> parse_pax(std::string_view text, Pax& pax) {
    auto bad = [] { return io_fail(IoKind::InvalidData, "invalid tar PAX header"); };
    while (!text.empty()) {
        size_t space = text.find(' ');
        if (space == std::string_view::npos) return bad();
        auto len = parse_decimal(text.substr(0, space));
        // The length has to reach past the space, stay inside the text and end on a newline;
        // without the first test the substr length below would wrap.
        if (!len || *len <= space + 1 || *len > text.size() || text[size_t(*len) - 1] != '\n') return bad();
        std::string_view record = text.substr(space + 1, size_t(*len) - space - 2);
        text.remove_prefix(size_t(*len));
        size_t eq = record.find('=');
        if (eq == std::string_view::npos) return bad();
        std::string_view key = record.substr(0, eq);
        std::string_view value = record.substr(eq + 1);
        if (key == "path") {
            pax.path = std::string(value);
        } else if (key == "linkpath") {
            pax.linkpath = std::string(value);
        } else if (key == "size") {
            if (!(pax.size = parse_decimal(value))) return bad();
        } else if (key == "mtime") {
            int64_t s = 0;
            uint32_t n = 0;
            // A time that does not parse is no error: pax.mtime stays as it was, and next() uses
            // the header's own field when it is unset.
            if (parse_pax_time(value, s, n)) pax.mtime = s, pax.mtime_nanos = n;
        } else if (key == "GNU.sparse.name") {
            pax.sparse_name = std::string(value);
        } else if (key == "GNU.sparse.size" || key == "GNU.sparse.realsize") {
            if (!(pax.sparse_size = parse_decimal(value))) return bad();
        } else if (key == "GNU.sparse.major") {
            pax.sparse_major = parse_decimal(value);
        } else if (key == "GNU.sparse.map") {
            pax.has_map = true;
            if (!parse_map_list(value, pax.sparse_map)) return bad();
        } else if (key == "GNU.sparse.offset") {
            if (!(pax.pending_offset = parse_decimal(value))) return bad();
        } else if (key == "GNU.sparse.numbytes") {
            auto n = parse_decimal(value);
            if (!n || !pax.pending_offset) return bad();
            pax.has_map = true;
            pax.sparse_map.push_back({*pax.pending_offset, *n});
            pax.pending_offset.reset();
        }
    }
    return {};
}

// The four (or 21, in an extension block) offset/length pairs of GNU old-style sparse headers.
bool read_old_sparse(const uint8_t* p, size_t pairs, std::vector<SparseSegment>& out) {
    for (size_t i = 0; i < pairs; ++i, p += 24) {
        // A slot starting with NUL is unused and ends the list; a base-256 number starts with its
        // high bit set, so it is not mistaken for one.
        if (p[0] == 0) return true;
        auto off = parse_number({p, 12});
        auto len = parse_number({p + 12, 12});
        if (!off || !len || *off < 0 || *len < 0) return false;
        out.push_back({uint64_t(*off), uint64_t(*len)});
    }
    return true;
}

}  // namespace

std::optional<int64_t> parse_number(std::span<const uint8_t> field) {
    if (field.empty()) return std::nullopt;
    // The high bit marks a base-256 number. In a 12-byte field the value is read from the last 8
    // bytes, so the marker lies outside it, and twelve 0xFF bytes give -1.
    if (field[0] & 0x80) {
        uint64_t v = 0;
        size_t start = field.size() > 8 ? field.size() - 8 : 0;
        for (size_t i = start; i < field.size(); ++i) v = (v << 8) | field[i];
        if (field.size() < 8 && (field[0] & 0x40) == 0) v &= (uint64_t(1) << (field.size() * 8 - 1)) - 1;
        return int64_t(v);
    }
    size_t i = 0;
    while (i < field.size() && field[i] == ' ') ++i;
    uint64_t v = 0;
    size_t digits = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '7'; ++i, ++digits) {
        // With v at 2^60 or more, three further bits would reach 2^63, beyond int64_t.
        if (v >> 60) return std::nullopt;
        v = (v << 3) | uint64_t(field[i] - '0');
    }
    if (digits == 0) return std::nullopt;
    if (i < field.size() && field[i] != ' ' && field[i] != 0) return std::nullopt;
    if (v > uint64_t(INT64_MAX)) return std::nullopt;
    return int64_t(v);
}

// Sums the block with the checksum field taken as spaces, as a writer does. Some old tar programs
// added the bytes as signed char, which differs once a byte is 0x80 or more, so either sum is
// accepted.
bool checksum_ok(std::span<const uint8_t, BLOCK> header) {
    auto stored = parse_number(header.subspan(148, 8));
    if (!stored) return false;
    int64_t unsigned_sum = 0, signed_sum = 0;
    for (size_t i = 0; i < BLOCK; ++i) {
        uint8_t b = (i >= 148 && i < 156) ? uint8_t(' ') : header[i];
        unsigned_sum += b;
        signed_sum += int8_t(b);
    }
    return *stored == unsigned_sum || *stored == signed_sum;
}

// The stored bytes of the current record, counted down so that the next header is found.
class RecordReader::StoredData final : public codecs::io::Reader {
public:
    explicit StoredData(RecordReader& owner) : owner_(owner) {}
    IoResult<size_t> read(std::span<uint8_t> out) override {
        // Returning 0 at the end of the record's bytes looks like end of stream to the caller,
        // though the archive goes on.
        if (owner_.stored_left_ == 0 || out.empty()) return 0;
        size_t want = size_t(std::min<uint64_t>(out.size(), owner_.stored_left_));
        auto got = owner_.read_some(out.first(want));
        if (!got) return got;
        if (*got == 0) return io_fail(IoKind::UnexpectedEof, "truncated tar archive");
        owner_.stored_left_ -= *got;
        return got;
    }

private:
    RecordReader& owner_;
};

// With seekable set, input must really be a SeekReader, since the cast is unchecked. That mode
// leaves buffer_ empty, which read_some takes as the sign to read directly.
RecordReader::RecordReader(std::unique_ptr<codecs::io::Reader> input, bool seekable) : input_(std::move(input)) {
    if (seekable) seek_ = static_cast<codecs::io::SeekReader*>(input_.get());
    else buffer_.resize(BUFFER_SIZE);
}

RecordReader::~RecordReader() = default;

// May return fewer bytes than asked; 0 for a non-empty out means the input has ended. Buffered
// bytes go first, so a direct read cannot overtake them.
IoResult<size_t> RecordReader::read_some(std::span<uint8_t> out) {
    if (buf_pos_ < buf_len_) {
        size_t n = std::min(out.size(), buf_len_ - buf_pos_);
        std::memcpy(out.data(), buffer_.data() + buf_pos_, n);
        buf_pos_ += n;
        position_ += n;
        return n;
    }
    // Large reads and unbuffered inputs go straight to the caller's buffer.
    if (buffer_.empty() || out.size() >= buffer_.size() / 2) {
        IoResult<size_t> got;
        do got = input_->read(out);
        while (!got && got.error().kind() == IoKind::Interrupted);
        if (got) position_ += *got;
        return got;
    }
    IoResult<size_t> got;
    do got = input_->read(buffer_);
    while (!got && got.error().kind() == IoKind::Interrupted);
    if (!got) return got;
    buf_pos_ = 0;
    buf_len_ = *got;
    if (*got == 0) return 0;
    return read_some(out);
}

// Loops over short reads. An end before the first byte sets at_end and is left to the caller to
// judge, while an end partway through is an error; an empty out also reports at_end.
IoResult<void> RecordReader::read_all(std::span<uint8_t> out, bool& at_end) {
    size_t done = 0;
    while (done < out.size()) {
        auto got = read_some(out.subspan(done));
        if (!got) return std::unexpected(got.error());
        if (*got == 0) break;
        done += *got;
    }
    at_end = done == 0;
    if (done != 0 && done < out.size()) return io_fail(IoKind::UnexpectedEof, "truncated tar archive");
    return {};
}

// Reads the rest of a stream input to its end and discards it, without moving position_.
// Cancellation is tested before each read, including retries after an interrupt.
IoResult<void> RecordReader::drain(const Control& control) {
    if (seek_) return {};
    buf_pos_ = buf_len_ = 0;
    for (;;) {
        if (control.is_cancelled()) return io_fail(IoKind::Other, "operation cancelled");
        auto got = input_->read(buffer_);
        if (!got) {
            if (got.error().kind() == IoKind::Interrupted) continue;
            return std::unexpected(got.error());
        }
        if (*got == 0) return {};
    }
}

IoResult<void> RecordReader::skip(uint64_t n) {
    if (n == 0) return {};
    if (seek_) {
        auto size = seek_->size();
        if (!size) return std::unexpected(size.error());
        if (position_ + n > *size) return io_fail(IoKind::UnexpectedEof, "truncated tar archive");
        auto r = seek_->seek(int64_t(position_ + n), codecs::io::Whence::Start);
        if (!r) return std::unexpected(r.error());
        position_ += n;
        return {};
    }
    // Skipped bytes are passed over in the buffer, never copied out of it.
    while (n > 0) {
        if (buf_pos_ == buf_len_) {
            IoResult<size_t> got;
            do got = input_->read(buffer_);
            while (!got && got.error().kind() == IoKind::Interrupted);
            if (!got) return std::unexpected(got.error());
            if (*got == 0) return io_fail(IoKind::UnexpectedEof, "truncated tar archive");
            buf_pos_ = 0;
            buf_len_ = *got;
        }
        size_t step = size_t(std::min<uint64_t>(n, buf_len_ - buf_pos_));
        buf_pos_ += step;
        position_ += step;
        n -= step;
    }
    return {};
}

// The limit is tested before the allocation, so a size field cannot ask for a larger buffer.
// Skipping the padding leaves the input at the next block.
IoResult<std::string> RecordReader::read_extension(uint64_t size, const char* what) {
    if (size > MAX_EXTENSION) return io_fail(IoKind::InvalidData, std::string("oversized tar ") + what);
    std::string text(size_t(size), '\0');
    bool at_end = false;
    if (auto r = read_all({reinterpret_cast<uint8_t*>(text.data()), text.size()}, at_end); !r)
        return std::unexpected(r.error());
    if (at_end && size > 0) return io_fail(IoKind::UnexpectedEof, "truncated tar archive");
    if (auto r = skip(padding_of(size)); !r) return std::unexpected(r.error());
    return text;
}

// Passes over whatever the caller left unread: after 300 of 1000 bytes, 700 plus 24 of padding are
// skipped. The sparse reader goes first because it was built on stored_.
IoResult<void> RecordReader::finish_current() {
    sparse_data_.reset();
    uint64_t rest = stored_left_ + padding_;
    stored_left_ = 0;
    padding_ = 0;
    return skip(rest);
}

// Returns a pointer to current_, which the next record overwrites, or null at the end of the
// archive; after that, further calls return null without reading.
IoResult<const Record*> RecordReader::next() {
    if (ended_) return nullptr;
    if (auto r = finish_current(); !r) return std::unexpected(r.error());

    std::optional<std::string> long_name, long_link;
    Pax pax;
    // Taken before the extension blocks, so it points at the first of them, which is where
    // read_stored_member has to start.
    const uint64_t header_offset = position_;
    for (;;) {
        std::array<uint8_t, BLOCK> header;
        bool at_end = false;
        if (auto r = read_all(header, at_end); !r) return std::unexpected(r.error());
        // One zero block is enough to end the archive, as is an input that stops cleanly between
        // blocks.
        if (at_end || std::all_of(header.begin(), header.end(), [](uint8_t b) { return b == 0; })) {
            ended_ = true;
            return nullptr;
        }
        if (!checksum_ok(header)) return io_fail(IoKind::InvalidData, "invalid tar header checksum");
        auto size_field = parse_number(std::span(header).subspan(124, 12));
        if (!size_field || *size_field < 0) return io_fail(IoKind::InvalidData, "invalid tar size field");
        uint64_t size = uint64_t(*size_field);
        char type = char(header[156]);

        if (type == 'L' || type == 'K') {
            auto text = read_extension(size, "long name");
            if (!text) return std::unexpected(text.error());
            if (!text->empty() && text->back() == '\0') text->pop_back();
            // A long name ends at its first NUL.
            text->resize(std::strlen(text->c_str()));
            (type == 'L' ? long_name : long_link) = std::move(*text);
            continue;
        }
        if (type == 'x' || type == 'X') {
            auto text = read_extension(size, "PAX header");
            if (!text) return std::unexpected(text.error());
            if (auto r = parse_pax(*text, pax); !r) return std::unexpected(r.error());
            continue;
        }

        Record rec;
        rec.type = type;
        rec.header = header;
        // The prefix field belongs to the POSIX layout; GNU headers use those bytes for other
        // fields, so magic and version must both match.
        bool posix = std::memcmp(header.data() + 257, "ustar\0" "00", 8) == 0;
        // Names in order of preference: GNU long name, sparse name, PAX path, header field. A
        // sparse file's name goes before path, which GNU tar fills with a made-up name for such
        // files.
        if (long_name) {
            rec.path = std::move(*long_name);
        } else if (pax.sparse_name) {
            rec.path = *pax.sparse_name;
        } else if (pax.path) {
            rec.path = *pax.path;
        } else {
            std::string_view name = field_text(header.data(), 100);
            std::string_view prefix = posix ? field_text(header.data() + 345, 155) : std::string_view{};
            rec.path = prefix.empty() ? std::string(name) : std::string(prefix) + "/" + std::string(name);
        }
        if (long_link) rec.link = std::move(*long_link);
        else if (pax.linkpath) rec.link = *pax.linkpath;
        else if (header[157] != 0) rec.link = std::string(field_text(header.data() + 157, 100));

        if (auto mode = parse_number(std::span(header).subspan(100, 8)); mode && *mode >= 0 && *mode <= 0xFFFFFFFF)
            rec.mode = uint32_t(*mode);
        if (pax.mtime) rec.mtime = pax.mtime, rec.mtime_nanos = pax.mtime_nanos;
        else rec.mtime = parse_number(std::span(header).subspan(136, 12));

        // Links, devices, folders and FIFOs carry no data whatever their size field says.
        bool dataless = type >= '1' && type <= '6';
        // A PAX size replaces the header field, whose octal form cannot hold large sizes. A
        // dataless member counts as 0, so the following header is looked for right after this one.
        rec.stored_size = dataless ? 0 : pax.size.value_or(size);
        rec.size = rec.stored_size;
        if (type == 'S') {
            SparseLayout layout;
            // The four pairs fill bytes 386 to 481, with the extension flag at 482 and the real
            // size at 483. An extension block has 21 pairs, 21 * 24 = 504 bytes, and its flag at
            // 504.
            if (!read_old_sparse(header.data() + 386, 4, layout.map))
                return io_fail(IoKind::InvalidData, "invalid tar sparse map");
            auto real = parse_number(std::span(header).subspan(483, 12));
            if (!real || *real < 0) return io_fail(IoKind::InvalidData, "invalid tar sparse map");
            bool extended = header[482] != 0;
            while (extended) {
                std::array<uint8_t, BLOCK> ext;
                if (auto r = read_all(ext, at_end); !r) return std::unexpected(r.error());
                if (at_end) return io_fail(IoKind::UnexpectedEof, "truncated tar archive");
                if (!read_old_sparse(ext.data(), 21, layout.map))
                    return io_fail(IoKind::InvalidData, "invalid tar sparse map");
                extended = ext[504] != 0;
            }
            layout.real_size = uint64_t(*real);
            if (auto r = check_sparse_map(layout.map, layout.real_size, rec.stored_size); !r)
                return std::unexpected(r.error());
            rec.size = layout.real_size;
            rec.sparse = std::move(layout);
        } else if (pax.sparse_size && (pax.has_map || pax.sparse_major == 1)) {
            SparseLayout layout;
            layout.real_size = *pax.sparse_size;
            layout.map_in_data = pax.sparse_major == 1;
            if (!layout.map_in_data) {
                layout.map = std::move(pax.sparse_map);
                if (auto r = check_sparse_map(layout.map, layout.real_size, rec.stored_size); !r)
                    return std::unexpected(r.error());
            }
            rec.size = layout.real_size;
            rec.sparse = std::move(layout);
        }
        rec.data_offset = position_;
        rec.header_offset = header_offset;
        stored_left_ = rec.stored_size;
        padding_ = padding_of(rec.stored_size);
        current_ = std::move(rec);
        if (!stored_) stored_ = std::make_unique<StoredData>(*this);
        if (current_.sparse) sparse_data_ = expand_sparse(*stored_, current_.stored_size, *current_.sparse);
        ++count_;
        return &current_;
    }
}

// Usable once next() has returned a record, since stored_ is created there.
codecs::io::Reader& RecordReader::data() { return sparse_data_ ? *sparse_data_ : *stored_; }

}  // namespace arkiv::backend::tar
