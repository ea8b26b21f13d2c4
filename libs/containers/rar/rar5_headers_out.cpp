/*
 * Serialises RAR 5 headers into byte vectors, without I/O or state kept between calls. The
 * builders encode a header's own fields, plus extra records where it has them, and hand both to
 * assemble, which puts the type, flags and sizes in front and passes the result to frame for the
 * size and CRC-32. The flags announcing an extra or data area are derived in assemble, so builders
 * leave them alone. Cached header copies go through frame directly.
 */
#include "containers/rar/rar5_headers_out.hpp"

#include "codecs/bytes.hpp"
#include "codecs/checksum.hpp"
#include "containers/rar/rar5_format.hpp"

namespace containers::rar::out {

namespace {

// These bits go into the main header's own flags field, and the FHFL_ bits into the file header's.
// Both are separate from the general HFL_ flags, so equal values do not clash.
constexpr uint64_t MHFL_VOLUME = 0x0001;
constexpr uint64_t MHFL_VOLNUMBER = 0x0002;
constexpr uint64_t MHFL_SOLID = 0x0004;
constexpr uint64_t MHFL_LOCK = 0x0010;

constexpr uint64_t FHFL_DIRECTORY = 0x0001;
constexpr uint64_t FHFL_UTIME = 0x0002;
constexpr uint64_t FHFL_CRC32 = 0x0004;

constexpr uint64_t EXTRA_CRYPT = 0x01;
constexpr uint64_t EXTRA_HASH = 0x02;
constexpr uint64_t EXTRA_REDIRECTION = 0x05;
constexpr uint64_t LOCATOR = 0x01;

// Crypt record flags: a password check value follows; checksums are keyed with the password.
constexpr uint64_t CRYPT_CHECK = 0x0001;
constexpr uint64_t CRYPT_MAC = 0x0002;

// The size counts the type and body but not itself: a BLAKE2 record has a 33-byte body and a
// one-byte type, so its size is 34.
void put_record(std::vector<uint8_t>& extra, uint64_t type, std::span<const uint8_t> body) {
    put_vint(extra, vint_size(type) + body.size());
    put_vint(extra, type);
    extra.insert(extra.end(), body.begin(), body.end());
}

// Adds the first four bytes of the check value's SHA-256, by which a reader can tell a damaged
// check value from a wrong password.
void put_check(std::vector<uint8_t>& out, const std::array<uint8_t, 8>& check) {
    out.insert(out.end(), check.begin(), check.end());
    auto sum = codecs::sha256(check);
    out.insert(out.end(), sum.begin(), sum.begin() + 4);
}

// Type, flags, the extra and data sizes, then fields and extra area.
std::vector<uint8_t> assemble(uint64_t type, uint64_t flags, std::span<const uint8_t> fields,
                              std::span<const uint8_t> extra, std::optional<uint64_t> data_size) {
    std::vector<uint8_t> h;
    put_vint(h, type);
    if (!extra.empty()) flags |= format::HFL_EXTRA;
    // Presence decides, not the value: a data size of 0 still sets the flag and is written.
    if (data_size) flags |= format::HFL_DATA;
    put_vint(h, flags);
    if (!extra.empty()) put_vint(h, extra.size());
    if (data_size) put_vint(h, *data_size);
    h.insert(h.end(), fields.begin(), fields.end());
    h.insert(h.end(), extra.begin(), extra.end());
    return frame(h);
}

}  // namespace

// Low seven bits go first, and the top bit marks that more bytes follow: 300 becomes 0xAC 0x02.
void put_vint(std::vector<uint8_t>& out, uint64_t v) {
    while (v >= 0x80) {
        out.push_back(uint8_t(v | 0x80));
        v >>= 7;
    }
    out.push_back(uint8_t(v));
}

// Has to agree with put_vint, because put_record writes the size before the type is encoded.
size_t vint_size(uint64_t v) {
    size_t n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}

// Here v must fit in 7 * width bits, as higher bits are dropped. For example, 5 in width 3 gives
// 0x85 0x80 0x00.
std::vector<uint8_t> padded_vint(uint64_t v, size_t width) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < width; ++i) {
        out.push_back(uint8_t((v & 0x7F) | 0x80));
        v >>= 7;
    }
    out.push_back(uint8_t(v & 0x7F));
    return out;
}

std::vector<uint8_t> frame(std::span<const uint8_t> fields) {
    // Room for the CRC-32, which is filled in last because it covers the size and everything after
    // it.
    std::vector<uint8_t> out(4);
    put_vint(out, fields.size());
    out.insert(out.end(), fields.begin(), fields.end());
    codecs::set_le32(out.data(), codecs::crc32_update(0, std::span<const uint8_t>(out).subspan(4)));
    return out;
}

std::vector<uint8_t> file_header(const FileFields& f) {
    std::vector<uint8_t> fields;
    uint64_t flags = 0;
    if (f.folder) flags |= FHFL_DIRECTORY;
    if (f.modified) flags |= FHFL_UTIME;
    if (f.crc32) flags |= FHFL_CRC32;
    put_vint(fields, flags);
    put_vint(fields, f.unpacked_size);
    put_vint(fields, f.attributes);
    // Optional fields carry no tag; a reader finds them by the flags alone, so this order is
    // fixed.
    if (f.modified) codecs::put_le32(fields, *f.modified);
    if (f.crc32) codecs::put_le32(fields, *f.crc32);
    put_vint(fields, f.compression_info);
    put_vint(fields, f.host);
    put_vint(fields, f.name.size());
    fields.insert(fields.end(), f.name.begin(), f.name.end());

    std::vector<uint8_t> extra;
    if (f.encryption) {
        std::vector<uint8_t> r;
        put_vint(r, 0);  // AES-256
        // CRC-32 and BLAKE2 values are written as given, so with encryption the caller must pass
        // the keyed ones.
        put_vint(r, CRYPT_CHECK | CRYPT_MAC);
        r.push_back(f.encryption->log2_rounds);
        r.insert(r.end(), f.encryption->salt.begin(), f.encryption->salt.end());
        r.insert(r.end(), f.encryption->iv.begin(), f.encryption->iv.end());
        put_check(r, f.encryption->check);
        put_record(extra, EXTRA_CRYPT, r);
    }
    if (f.blake2) {
        std::vector<uint8_t> r;
        put_vint(r, 0);  // BLAKE2sp
        r.insert(r.end(), f.blake2->begin(), f.blake2->end());
        put_record(extra, EXTRA_HASH, r);
    }
    if (f.redirection) {
        std::vector<uint8_t> r;
        put_vint(r, f.redirection->type);
        put_vint(r, f.redirection->target_is_directory ? 1 : 0);
        put_vint(r, f.redirection->target.size());
        r.insert(r.end(), f.redirection->target.begin(), f.redirection->target.end());
        put_record(extra, EXTRA_REDIRECTION, r);
    }
    uint64_t hflags = 0;
    if (f.split_before) hflags |= format::HFL_SPLIT_BEFORE;
    if (f.split_after) hflags |= format::HFL_SPLIT_AFTER;
    if (f.skip_if_unknown) hflags |= format::HFL_SKIP_IF_UNKNOWN;
    return assemble(f.service ? format::SERVICE : format::FILE, hflags, fields, extra, f.data_size);
}

std::vector<uint8_t> main_header(const MainFields& m) {
    std::vector<uint8_t> fields;
    uint64_t flags = 0;
    if (m.volume) flags |= MHFL_VOLUME;
    // The first volume, number 0, goes without a number field.
    if (m.volume && m.volume_number > 0) flags |= MHFL_VOLNUMBER;
    if (m.solid) flags |= MHFL_SOLID;
    if (m.locked) flags |= MHFL_LOCK;
    put_vint(fields, flags);
    if (flags & MHFL_VOLNUMBER) put_vint(fields, m.volume_number);
    std::vector<uint8_t> extra;
    if (m.quick_open_width) {
        std::vector<uint8_t> r;
        put_vint(r, 0x0001);  // quick-open offset present
        // The CRC-32 covers this offset, so filling it in later means building the whole header
        // again with the same width.
        auto offset = padded_vint(m.quick_open_offset, m.quick_open_width);
        r.insert(r.end(), offset.begin(), offset.end());
        put_record(extra, LOCATOR, r);
    }
    return assemble(format::MAIN, 0, fields, extra, std::nullopt);
}

// Unlike a file's crypt record, this writes no IV and ignores e.iv.
std::vector<uint8_t> encryption_header(const Encryption& e) {
    std::vector<uint8_t> fields;
    put_vint(fields, 0);  // AES-256
    put_vint(fields, CRYPT_CHECK);
    fields.push_back(e.log2_rounds);
    fields.insert(fields.end(), e.salt.begin(), e.salt.end());
    put_check(fields, e.check);
    return assemble(format::CRYPT, 0, fields, {}, std::nullopt);
}

void put_cached_header(std::vector<uint8_t>& out, uint64_t distance, std::span<const uint8_t> header) {
    // CRC-32 and size frame the record like a header: flags (none defined), distance, size, bytes.
    std::vector<uint8_t> body;
    put_vint(body, 0);
    put_vint(body, distance);
    put_vint(body, header.size());
    body.insert(body.end(), header.begin(), header.end());
    auto record = frame(body);
    out.insert(out.end(), record.begin(), record.end());
}

std::vector<uint8_t> quick_open_header(uint64_t data_size) {
    static constexpr std::string_view NAME = "QO";
    FileFields f;
    f.service = true;
    f.name = NAME;
    // Both sizes are equal and compression_info stays 0, since the records are stored
    // uncompressed.
    f.unpacked_size = data_size;
    f.data_size = data_size;
    f.skip_if_unknown = true;
    return file_header(f);
}

std::vector<uint8_t> end_header(bool more_volumes) {
    std::vector<uint8_t> fields;
    put_vint(fields, more_volumes ? 1 : 0);
    return assemble(format::END, 0, fields, {}, std::nullopt);
}

}  // namespace containers::rar::out
