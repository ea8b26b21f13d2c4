#include "containers/zip/archive.hpp"

#include <algorithm>
#include <cstring>

#include "codecs/bytes.hpp"
#include "codecs/large_vector.hpp"

namespace containers::zip {

using codecs::io::Whence;

namespace {

// A directory larger than this is refused before it is read: no real archive comes near it, and
// its size would otherwise drive the allocation.
constexpr uint64_t MAX_DIRECTORY_BYTES = uint64_t(1) << 30;

Result<bool> has_signature(Source& src, uint64_t pos, uint32_t sig) {
    if (pos > uint64_t(INT64_MAX)) return false;
    if (auto s = src.seek(int64_t(pos), Whence::Start); !s) return fail(Error::io(s.error()));
    uint8_t b[4];
    auto r = codecs::io::read_full(src, b);
    if (!r) return fail(Error::io(r.error()));
    return *r == 4 && codecs::le32(b) == sig;
}

// The directory read front to back through a window of at most 1 MiB, which always holds the
// whole header it hands out.
class DirectoryWindow {
public:
    DirectoryWindow(Source& source, uint64_t size)
        : source_(source), left_(size), buffer_(size_t(std::min<uint64_t>(size, WINDOW))) {}

    // Where the next header starts in bytes(), with its whole length in the window; Corrupt
    // "truncated central directory" when the directory ends inside it.
    Result<size_t> header() {
        if (auto r = have(CENTRAL_FIXED); !r) return fail(r.error());
        const uint8_t* h = buffer_.data() + at_;
        if (end_ - at_ >= CENTRAL_FIXED) {
            const size_t length = CENTRAL_FIXED + size_t(codecs::le16(h + 28)) + codecs::le16(h + 30) + codecs::le16(h + 32);
            if (auto r = have(length); !r) return fail(r.error());
        }
        return at_;
    }
    std::span<const uint8_t> bytes() const { return {buffer_.data(), end_}; }
    void consume(size_t n) { at_ += n; }

private:
    // The largest header (46 fixed bytes and three 16-bit lengths) fits with room to spare.
    static constexpr size_t WINDOW = size_t(1) << 20;

    // Makes n bytes from the current header on available when the directory holds them.
    Result<void> have(size_t n) {
        if (end_ - at_ >= n || left_ == 0) return {};
        std::memmove(buffer_.data(), buffer_.data() + at_, end_ - at_);
        end_ -= at_;
        at_ = 0;
        const size_t take = size_t(std::min<uint64_t>(left_, buffer_.size() - end_));
        if (auto r = codecs::io::read_exact(source_, std::span(buffer_).subspan(end_, take)); !r) {
            if (r.error().kind() == codecs::io::IoKind::UnexpectedEof) return fail(Error::corrupt("truncated central directory"));
            return fail(Error::io(r.error()));
        }
        end_ += take;
        left_ -= take;
        return {};
    }

    Source& source_;
    uint64_t left_;  // directory bytes not read yet
    std::vector<uint8_t> buffer_;
    size_t at_ = 0, end_ = 0;
};

// What decoding needs of a header: its fixed fields, with the lengths of the name and comment set
// to zero and only the ZIP64 and AES extra fields after them.
void keep_for_decoding(const uint8_t* h, const HeaderView& v, std::vector<uint8_t>& out) {
    const size_t start = out.size();
    out.insert(out.end(), h, h + CENTRAL_FIXED);
    for_each_extra(std::span(h + CENTRAL_FIXED + v.name_length, v.extra_length), [&](const ExtraField& f) {
        if (f.id != EXTRA_ZIP64 && f.id != EXTRA_AES) return;
        const uint8_t* field = f.data.data() - 4;
        out.insert(out.end(), field, field + 4 + f.data.size());
    });
    uint8_t* kept = out.data() + start;
    codecs::set_le16(kept + 28, 0);
    codecs::set_le16(kept + 30, uint16_t(out.size() - start - CENTRAL_FIXED));
    codecs::set_le16(kept + 32, 0);
}

}  // namespace

std::span<const uint8_t> FileHeader::name() const { return {h_ + CENTRAL_FIXED, v_.name_length}; }
std::span<const uint8_t> FileHeader::extra() const { return {h_ + CENTRAL_FIXED + v_.name_length, v_.extra_length}; }
std::span<const uint8_t> FileHeader::comment() const {
    const size_t before = CENTRAL_FIXED + v_.name_length + v_.extra_length;
    return {h_ + before, v_.length - before};
}
uint16_t FileHeader::method() const { return codecs::le16(h_ + 10); }
uint16_t FileHeader::dos_time() const { return codecs::le16(h_ + 12); }
uint16_t FileHeader::dos_date() const { return codecs::le16(h_ + 14); }
uint32_t FileHeader::crc32() const { return codecs::le32(h_ + 16); }
uint32_t FileHeader::external_attributes() const { return codecs::le32(h_ + 38); }

std::optional<AesField> FileHeader::aes() const {
    std::optional<AesField> out;
    for_each_extra(extra(), [&](const ExtraField& f) {
        if (f.id != EXTRA_AES || f.data.size() < 7 || out) return;
        out = AesField{codecs::le16(f.data.data()), f.data[4], codecs::le16(f.data.data() + 5)};
    });
    return out;
}

uint16_t FileHeader::data_method() const {
    if (method() == METHOD_AES) {
        if (auto a = aes()) return a->method;
    }
    return method();
}

std::optional<uint32_t> FileHeader::unix_mode() const {
    const uint32_t attrs = external_attributes();
    if (attrs == 0) return std::nullopt;
    if (host_system() == 0) {
        uint32_t mode = (attrs & 0x10) ? 040775 : 0100664;
        if (attrs & 0x01) mode &= 0140555;
        return mode;
    }
    const uint32_t m = (attrs >> 16) & 0xF1FF;
    if (host_system() == 3 || attrs > 0xFFFF) return m;
    return std::nullopt;
}

Result<Archive> Archive::open(std::unique_ptr<Source> source, DirectoryVisitor* visitor) {
    auto end = find_end_record(*source);
    if (!end) return fail(end.error());
    auto length = source->size();
    if (!length) return fail(Error::io(length.error()));

    const uint64_t size = end->directory_size;
    if (size > *length || size > MAX_DIRECTORY_BYTES) return fail(Error::corrupt("central directory size out of range"));
    if (end->entry_count > size / CENTRAL_FIXED) return fail(Error::corrupt("truncated central directory"));

    // The directory is where the end record says, or, for an archive behind a prefix such as a
    // self-extractor's stub, right before the end records; the difference shifts every offset.
    auto dir = std::make_shared<Directory>();
    dir->start = end->directory_offset;
    if (end->entry_count > 0) {
        auto here = has_signature(*source, end->directory_offset, SIG_CENTRAL);
        if (!here) return fail(here.error());
        if (!*here) {
            bool found = false;
            if (end->position >= size && end->directory_offset <= uint64_t(INT64_MAX)) {
                const uint64_t alt = end->position - size;
                auto there = has_signature(*source, alt, SIG_CENTRAL);
                if (!there) return fail(there.error());
                found = *there;
                dir->start = alt;
            }
            if (!found) return fail(Error::corrupt("central directory not found"));
        }
    }
    if (dir->start > *length || size > *length - dir->start) return fail(Error::corrupt("truncated central directory"));
    dir->shift = int64_t(dir->start) - int64_t(end->directory_offset);
    dir->source_size = *length;

    if (auto s = source->seek(int64_t(dir->start), Whence::Start); !s) return fail(Error::io(s.error()));
    // The count was checked against the directory's size above, so it bounds these allocations.
    const size_t count = size_t(end->entry_count);
    if (visitor) visitor->begin(count);
    dir->headers.reserve(count);
    // Room for the whole directory is reserved but only what is kept is ever touched.
    codecs::reserve_large(dir->bytes, size_t(size));
    DirectoryWindow window(*source, size);
    for (size_t i = 0; i < count; ++i) {
        auto at = window.header();
        if (!at) return fail(at.error());
        auto v = parse_central_header(window.bytes(), *at);
        if (!v) return fail(v.error());
        static_assert(MAX_DIRECTORY_BYTES <= UINT32_MAX, "header offsets are kept in 32 bits");
        dir->headers.push_back(uint32_t(dir->bytes.size()));
        const uint8_t* h = window.bytes().data() + *at;
        if (visitor) {
            visitor->file(i, FileHeader(h, *v));
            keep_for_decoding(h, *v, dir->bytes);
        } else {
            dir->bytes.insert(dir->bytes.end(), h, h + v->length);
        }
        window.consume(v->length);
    }
    dir->comment = std::move(end->comment);
    return Archive(std::move(source), std::move(dir));
}

Archive::Archive(const Archive& other) : source_(other.source_->clone()), dir_(other.dir_) {}

Archive& Archive::operator=(const Archive& other) {
    if (this != &other) {
        source_ = other.source_->clone();
        dir_ = other.dir_;
    }
    return *this;
}

}  // namespace containers::zip
