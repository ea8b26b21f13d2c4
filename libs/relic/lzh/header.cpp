/*
 * Turns the bytes at one archive position into a Header or a reason why they are not one.
 * parse_header reads the common fields and picks a parser by the level byte: levels 0 and 1 verify
 * a one-byte sum, levels 2 and 3 a CRC-16 when the chain carries one. read_chain walks the
 * extended headers, letting each change the Header or leave its findings in an Extended, and
 * appends their raw bytes to the fixed ones for the CRC. finish_path comes last, since name,
 * folder and mode may arrive in any order.
 */
#include "relic/lzh/header.hpp"

#include <algorithm>
#include <vector>

#include "codecs/bytes.hpp"
#include "relic/listing.hpp"
#include "relic/lzh/crc16.hpp"

namespace relic::lzh {

std::string LzhError::fmt() const {
    switch (kind) {
        case Kind::Io: return text;
        case Kind::Header: return "while parsing LHA header: " + text;
    }
    return text;
}

namespace {

using Parsed = std::expected<std::optional<Header>, LzhError>;

constexpr size_t COMMON_BYTES = 22;  // every level's fixed fields up to the level byte and one more
constexpr uint32_t UNIX_TYPE_MASK = 0170000, UNIX_SYMLINK = 0120000;

std::unexpected<LzhError> reason(const char* text) { return std::unexpected(LzhError::header(text)); }

std::unexpected<LzhError> io_failure(const Error& e) {
    return std::unexpected(LzhError{LzhError::Kind::Io, e.display()});
}

std::expected<std::vector<uint8_t>, LzhError> read_exact(const SharedSource& source, uint64_t pos, uint64_t n) {
    auto bytes = source.read_exact_vec(pos, n);
    if (!bytes) return io_failure(bytes.error());
    return std::move(*bytes);
}

// Path parts in LHA names are separated by 0xFF (extended headers) or "\" (old MS-DOS names).
std::string decode_path(std::span<const uint8_t> raw) {
    std::vector<uint8_t> bytes(raw.begin(), raw.end());
    std::replace(bytes.begin(), bytes.end(), uint8_t(0xFF), uint8_t('/'));
    std::replace(bytes.begin(), bytes.end(), uint8_t('\\'), uint8_t('/'));
    return decode_name_bytes(bytes);
}

// Zero counts as "no time given", so callers that test the result keep a time found earlier.
std::optional<Time> unix_time(uint32_t seconds) {
    if (seconds == 0) return std::nullopt;
    return Time{int64_t(seconds), 0};
}

// What the extended headers add to the fixed fields.
struct Extended {
    std::optional<std::string> name, dir;
    bool saw_crc = false;
    size_t crc_at = 0;  // offset of the header CRC inside the collected header bytes
    uint16_t header_crc = 0;
};

// One extended header's content (without its type byte and next-size field).
std::expected<void, LzhError> apply_extended(uint8_t type, std::span<const uint8_t> data, size_t data_at,
                                             Header& h, Extended& ext) {
    auto need = [&](size_t n) { return data.size() >= n; };
    switch (type) {
        case 0x00:
            if (!need(2)) return reason("not enough bytes in the extended header");
            if (ext.saw_crc) return reason("duplicate CRC-16 header found");
            ext.saw_crc = true;
            // The position is kept because the field has to be zeroed before the CRC over the
            // whole header can be computed.
            ext.crc_at = data_at;
            ext.header_crc = codecs::le16(data.data());
            break;
        case 0x01: ext.name = decode_path(data); break;
        case 0x02: ext.dir = decode_path(data); break;
        case 0x40:
            if (!need(2)) return reason("not enough bytes in the extended header");
            h.attributes = codecs::le16(data.data());
            break;
        case 0x41: {
            if (!need(16)) return reason("not enough bytes in the extended header");
            // Windows times: creation, then last write, in 100 ns units since 1601.
            const uint64_t ticks = codecs::le64(data.data() + 8);
            constexpr uint64_t EPOCH_DIFF = 116444736000000000ull;
            // Times up to 1970 leave mtime as it was, which also keeps the unsigned subtraction
            // from wrapping. A value 15000000 ticks past the epoch becomes 1 second and 500000000
            // ns.
            if (ticks > EPOCH_DIFF)
                h.mtime = Time{int64_t((ticks - EPOCH_DIFF) / 10000000), uint32_t((ticks - EPOCH_DIFF) % 10000000) * 100};
            break;
        }
        case 0x42:
            if (!need(16)) return reason("not enough bytes in the extended header");
            // These 64-bit sizes replace the 32-bit ones that read_common took from the fixed
            // fields.
            h.compressed_size = codecs::le64(data.data());
            h.unpacked_size = codecs::le64(data.data() + 8);
            break;
        case 0x50:
            if (!need(2)) return reason("not enough bytes in the extended header");
            h.unix_mode = codecs::le16(data.data());
            break;
        case 0x54:
            if (!need(4)) return reason("not enough bytes in the extended header");
            if (auto t = unix_time(codecs::le32(data.data()))) h.mtime = t;
            break;
        // Unknown types are skipped without an error; their bytes still count in the header CRC,
        // because read_chain has already collected them.
        default: break;
    }
    return {};
}

// Walks the extended-header chain. Level 1 and 2 chains have 16-bit sizes, level 3 32-bit ones. For
// levels 0-2 (`whole` empty) each header is read from the source; level 3 passes its whole header.
// Gives the bytes the chain took.
std::expected<uint64_t, LzhError> read_chain(const SharedSource& source, uint64_t start, uint64_t first_size,
                                             unsigned size_width, std::vector<uint8_t>& header_bytes, Header& h,
                                             Extended& ext, std::optional<uint64_t> limit) {
    // A size covers the type byte, the content and the size field of the next header, which sits
    // at the very end. With 16-bit sizes, 10 means 1 type byte, 7 of content and 2 for the next
    // size; a next size of 0 ends the chain.
    uint64_t size = first_size, taken = 0;
    while (size != 0) {
        // Rejecting anything shorter than type byte plus size field keeps the body length below
        // from wrapping.
        if (size < 1 + size_width) return reason("not enough bytes in the extended header");
        if (size > MAX_EXTENDED_HEADER_BYTES) return reason("long size validation failed");
        // Levels 2 and 3 state their total length, so the chain must stay inside it; level 1 has
        // no such limit and is checked against the compressed size afterwards.
        if (limit && taken + size > *limit) return reason("size validation failed");
        auto bytes = read_exact(source, start + taken, size);
        if (!bytes) return std::unexpected(bytes.error());
        // Taken before the insert: the old end of the collected bytes is this header's type byte,
        // and its content starts one later.
        const size_t data_at = header_bytes.size() + 1;
        header_bytes.insert(header_bytes.end(), bytes->begin(), bytes->end());
        auto body = std::span<const uint8_t>(*bytes).subspan(1, size_t(size) - 1 - size_width);
        if (auto applied = apply_extended((*bytes)[0], body, data_at, h, ext); !applied)
            return std::unexpected(applied.error());
        const uint8_t* next = bytes->data() + size - size_width;
        size = size_width == 2 ? codecs::le16(next) : codecs::le32(next);
        taken += bytes->size();
    }
    return taken;
}

// Must run after all extended headers are in: an extended name replaces the one in the fixed
// fields, and the folder is then put in front of the result.
void finish_path(Header& h, const Extended& ext) {
    if (ext.name) h.path = *ext.name;
    // The folder part usually ends with its separator already.
    if (ext.dir) h.path = ext.dir->ends_with('/') ? *ext.dir + h.path : join_path(*ext.dir, h.path);
    h.is_dir = std::equal(h.method.begin(), h.method.end(), "-lhd-");
    // Symbolic links keep their target after a "|" in the name.
    if (h.unix_mode && (*h.unix_mode & UNIX_TYPE_MASK) == UNIX_SYMLINK) {
        if (auto bar = h.path.find('|'); bar != std::string::npos) {
            // The target is copied out before the path is cut: "a|b/c" becomes path "a" with
            // target "b/c".
            h.link_target = h.path.substr(bar + 1);
            h.path.resize(bar);
            // Links are stored with the folder method; they are no folders.
            h.is_dir = false;
        }
    }
}

// A header without a CRC field passes. Otherwise the field is zeroed in the caller's buffer, since
// the stored value was computed with zeros in its place.
std::expected<void, LzhError> check_header_crc(std::vector<uint8_t>& bytes, const Extended& ext) {
    if (!ext.saw_crc) return {};
    bytes[ext.crc_at] = bytes[ext.crc_at + 1] = 0;
    if (crc16_update(0, bytes) != ext.header_crc) return reason("CRC-16 checksum mismatch");
    return {};
}

void read_common(std::span<const uint8_t> b, Header& h) {
    std::copy_n(b.begin() + 2, 5, h.method.begin());
    h.compressed_size = codecs::le32(b.data() + 7);
    h.unpacked_size = codecs::le32(b.data() + 11);
}

Parsed parse_level01(const SharedSource& source, uint64_t pos, std::span<const uint8_t> common, unsigned level) {
    // The first byte leaves out itself and the checksum byte, hence the 2.
    const size_t total = size_t(common[0]) + 2;
    const size_t name_len = common[21];
    // With an 8-byte name, level 0 needs at least 32 bytes and level 1 at least 35. This check
    // keeps the fixed offsets used below inside the buffer.
    if (total < (level == 0 ? 24u : 27u) + name_len) return reason("size validation failed");
    auto read = read_exact(source, pos, total);
    if (!read) return std::unexpected(read.error());
    std::vector<uint8_t>& b = *read;
    uint8_t sum = 0;
    // The sum starts after the size and checksum bytes and wraps at 256.
    for (size_t i = 2; i < total; ++i) sum = uint8_t(sum + b[i]);
    if (sum != b[1]) return reason("wrapping checksum mismatch");
    Header h;
    read_common(b, h);
    h.mtime = dos_time_to_unix(codecs::le32(b.data() + 15));
    h.attributes = b[19];
    h.path = decode_path(std::span<const uint8_t>(b).subspan(22, name_len));
    h.crc16 = codecs::le16(b.data() + 22 + name_len);
    Extended ext;
    const size_t after_crc = 24 + name_len;
    if (level == 0) {
        // An optional Unix extension: 'U', a version byte, time, mode, user and group.
        if (total >= after_crc + 8 && b[after_crc] == 'U') {
            // The eight bytes asked for reach just to the end of the mode; user and group are not
            // read.
            if (auto t = unix_time(codecs::le32(b.data() + after_crc + 2))) h.mtime = t;
            h.unix_mode = codecs::le16(b.data() + after_crc + 6);
        }
        h.header_length = total;
    } else {
        // The last two bytes of the level 1 base header hold the size of its first extended
        // header.
        const uint64_t first = codecs::le16(b.data() + total - 2);
        auto chain = read_chain(source, pos + total, first, 2, b, h, ext, std::nullopt);
        if (!chain) return std::unexpected(chain.error());
        // The stored size counts the extended headers as part of the data.
        if (*chain > h.compressed_size) return reason("skip size validation failed");
        // With 1000 stored and a chain of 40, 960 bytes of data remain, and the 40 move into
        // header_length.
        h.compressed_size -= *chain;
        h.header_length = total + *chain;
    }
    finish_path(h, ext);
    return h;
}

Parsed parse_level23(const SharedSource& source, uint64_t pos, std::span<const uint8_t> common, unsigned level) {
    // Both lengths include the size of the first extended header, which closes the fixed part.
    const size_t base = level == 2 ? 26 : 32;
    auto fixed = read_exact(source, pos, base);
    if (!fixed) return std::unexpected(fixed.error());
    std::vector<uint8_t> b = std::move(*fixed);
    uint64_t total = 0, first = 0;
    if (level == 2) {
        total = codecs::le16(common.data());
        first = codecs::le16(b.data() + 24);
    } else {
        // In level 3 the first two bytes hold the constant 4, and the total length comes from the
        // 32-bit field at offset 24.
        if (codecs::le16(common.data()) != 4) return reason("level 3 signature mismatch");
        total = codecs::le32(b.data() + 24);
        first = codecs::le32(b.data() + 28);
    }
    // Besides capping what gets read, this guarantees that total - base below cannot wrap.
    if (total < base || total > MAX_HEADER_BYTES) return reason("size validation failed");
    Header h;
    read_common(b, h);
    h.mtime = unix_time(codecs::le32(b.data() + 15));
    h.crc16 = codecs::le16(b.data() + 21);
    Extended ext;
    auto chain = read_chain(source, pos + base, first, level == 2 ? 2 : 4, b, h, ext, total - base);
    if (!chain) return std::unexpected(chain.error());
    // Level 2 may pad its header by a byte; whatever lies between the chain and the stated length
    // belongs to the header and counts in its CRC.
    if (base + *chain < total) {
        auto pad = read_exact(source, pos + base + *chain, total - base - *chain);
        if (!pad) return std::unexpected(pad.error());
        b.insert(b.end(), pad->begin(), pad->end());
    }
    // Needs the fixed part, chain and padding all in b, in file order, so it cannot move above the
    // padding read.
    if (auto crc = check_header_crc(b, ext); !crc) return std::unexpected(crc.error());
    h.header_length = total;
    finish_path(h, ext);
    return h;
}

}  // namespace

Parsed parse_header(const SharedSource& source, uint64_t pos) {
    std::array<uint8_t, COMMON_BYTES> common{};
    auto got = source.read_at(pos, common);
    if (!got) return io_failure(Error::from_io(got.error()));
    // Fewer than 22 bytes left is treated as the end of the archive, not as an error; a failed
    // read is an error.
    if (*got == 0 || common[0] == 0 || *got < COMMON_BYTES) return std::optional<Header>{};
    // The level byte sits at offset 20 in every level, so it can be read before the layout is
    // known.
    const unsigned level = common[20];
    if (level <= 1) return parse_level01(source, pos, common, level);
    if (level <= 3) return parse_level23(source, pos, common, level);
    return reason("unknown header level");
}

}  // namespace relic::lzh
