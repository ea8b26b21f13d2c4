/*
 * Reads a few bytes at known places in a compressed file (header, footer or trailers) to learn the
 * size it states for its content, and for gzip also the name and time. The functions do not depend
 * on each other. All but gzip_info seek to where they need to be; that one reads its header from
 * the reader's current position. They leave the reader wherever the last read ended. Where an
 * optional is returned, a failed read and a field that makes no sense both give an absent value,
 * while gzip_info reports a failed header read or a bad header as an error.
 */
#include "arkiv/backend/stream/probe.hpp"

#include <array>
#include <cstring>
#include <vector>

#include "arkiv/backend/tar/names.hpp"
#include "codecs/bytes.hpp"
#include "codecs/utf8.hpp"

namespace arkiv::backend::stream {

using codecs::io::Whence;

namespace {

// Little-endian, for n up to 8, built from the last byte down: 10 02 (hex) gives 0x0210, or 528.
uint64_t le(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = n; i-- > 0;) v = (v << 8) | p[i];
    return v;
}

// An XZ variable-length integer (7 bits a byte, at most 9 bytes).
std::optional<uint64_t> xz_number(codecs::ByteCursor& in) {
    uint64_t value = 0;
    for (unsigned i = 0; i < 9; ++i) {
        auto b = in.u8();
        if (!b) return std::nullopt;
        // The lowest group comes first: AC 02 (hex) gives 44 + (2 << 7) = 300. Nine groups fill 63
        // bits, so the shift never overflows.
        value |= uint64_t(*b & 0x7F) << (7 * i);
        if ((*b & 0x80) == 0) return value;
    }
    return std::nullopt;
}

// The largest XZ index read: 2 MiB holds some 200,000 blocks.
constexpr uint64_t MAX_XZ_INDEX = 2u << 20;

}  // namespace

std::optional<uint64_t> xz_index_size(codecs::io::SeekReader& raw) {
    auto length = raw.seek(0, Whence::End);
    // The smallest stream: a 12-byte header, an 8-byte index and a 12-byte footer.
    if (!length || *length < 32) return std::nullopt;
    uint8_t footer[12];
    if (!raw.seek(int64_t(*length - 12), Whence::Start) || !codecs::io::read_exact(raw, footer)) return std::nullopt;
    if (footer[10] != 'Y' || footer[11] != 'Z') return std::nullopt;
    // The footer stores the index size in 4-byte units, less one: a stored 1 means 8 bytes.
    // Widening to 64 bits first keeps the sum from wrapping.
    const uint64_t index_size = (uint64_t(codecs::le32(footer + 4)) + 1) * 4;
    // Bounds the allocation below, and leaves room for header and footer so that the seek offset
    // cannot go below zero.
    if (index_size > MAX_XZ_INDEX || index_size + 24 > *length) return std::nullopt;
    std::vector<uint8_t> index(static_cast<size_t>(index_size));
    if (!raw.seek(int64_t(*length - 12 - index_size), Whence::Start) || !codecs::io::read_exact(raw, index))
        return std::nullopt;
    codecs::ByteCursor in(index);
    if (auto indicator = in.u8(); !indicator || *indicator != 0) return std::nullopt;
    auto records = xz_number(in);
    // Each record takes two bytes at least.
    if (!records || *records > index_size / 2) return std::nullopt;
    uint64_t total = 0;
    for (uint64_t i = 0; i < *records; ++i) {
        // Not used in the total, but it has to be read to reach the uncompressed size behind it.
        auto unpadded = xz_number(in);
        auto uncompressed = xz_number(in);
        if (!unpadded || !uncompressed || *uncompressed > UINT64_MAX - total) return std::nullopt;
        total += *uncompressed;
    }
    return total;
}

std::optional<uint64_t> zstd_frame_size(codecs::io::SeekReader& raw) {
    uint8_t head[18];
    if (!raw.seek(0, Whence::Start)) return std::nullopt;
    auto got = codecs::io::read_full(raw, head);
    if (!got || *got < 6 || codecs::le32(head) != 0xFD2FB528) return std::nullopt;
    const uint8_t descriptor = head[4];
    const unsigned size_flag = descriptor >> 6;
    const bool single_segment = descriptor & 0x20;
    // With this combination the frame header has no content size field.
    if (size_flag == 0 && !single_segment) return std::nullopt;
    const size_t dict_bytes = std::array<size_t, 4>{0, 1, 2, 4}[descriptor & 3];
    // Magic and descriptor take 5 bytes; the window byte is left out for a single segment.
    const size_t at = 5 + (single_segment ? 0 : 1) + dict_bytes;
    const size_t bytes = std::array<size_t, 4>{1, 2, 4, 8}[size_flag];
    if (at + bytes > *got) return std::nullopt;
    uint64_t size = le(head + at, bytes);
    // The two-byte form stores the size less 256: 2C 00 (hex) is 44, so 300.
    if (bytes == 2) size += 256;
    return size;
}

Result<GzipInfo> gzip_info(codecs::io::SeekReader& raw) {
    std::vector<uint8_t> head(4096);
    auto got = codecs::io::read_full(raw, head);
    if (!got) return fail(Error::io(got.error()));
    head.resize(*got);
    if (head.size() < 10 || head[0] != 0x1F || head[1] != 0x8B) return fail(Error::corrupt("invalid gzip header"));
    GzipInfo info;
    uint8_t flags = head[3];
    uint32_t mtime = uint32_t(le(head.data() + 4, 4));
    size_t name_at = 10;
    // The extra field comes before the name: its two-byte length at offset 10, then its data. A
    // length of 6 puts the name at 18.
    if ((flags & 0x04) && head.size() >= 12) name_at = 12 + size_t(le(head.data() + 10, 2));
    if ((flags & 0x08) && name_at < head.size()) {
        const void* nul = std::memchr(head.data() + name_at, 0, head.size() - name_at);
        // A name that is empty, or whose closing zero is not within the first 4096 bytes, stays
        // absent.
        if (nul && nul != head.data() + name_at) {
            std::string_view bytes(reinterpret_cast<const char*>(head.data() + name_at),
                                   size_t(static_cast<const uint8_t*>(nul) - (head.data() + name_at)));
            info.name = codecs::utf8_lossy(bytes);
        }
    }
    auto length = raw.seek(0, Whence::End);
    if (!length) return fail(Error::io(length.error()));
    if (*length >= 18) {
        uint8_t tail[4];
        if (raw.seek(int64_t(*length - 4), Whence::Start) && codecs::io::read_exact(raw, tail)) {
            uint32_t isize = uint32_t(le(tail, 4));
            // Zero is left as unknown, since it fits both empty data and an exact multiple of 4
            // GiB.
            if (isize != 0) info.size = isize;
        }
    }
    if (mtime != 0) info.modified = Timestamp{int64_t(mtime), 0};
    return info;
}

std::optional<uint64_t> probe_lzma(codecs::io::SeekReader& raw) {
    uint8_t h[13];
    if (!raw.seek(0, Whence::Start) || !codecs::io::read_exact(raw, h)) return std::nullopt;
    uint64_t size = le(h + 5, 8);
    // All ones is the format's mark for a size not known in advance.
    if (size == UINT64_MAX) return std::nullopt;
    return size;
}

std::optional<uint64_t> lzip_members(codecs::io::SeekReader& raw) {
    auto end = raw.seek(0, Whence::End);
    if (!end) return std::nullopt;
    uint64_t p = *end;
    uint64_t total = 0;
    // Walks from the last member to the first. With members of 100 and 60 bytes, p goes from 160
    // to 100 to 0.
    while (p > 25) {
        uint8_t trailer[20];
        if (!raw.seek(int64_t(p - 20), Whence::Start) || !codecs::io::read_exact(raw, trailer)) return std::nullopt;
        uint64_t data_size = le(trailer + 4, 8);
        uint64_t member_size = le(trailer + 12, 8);
        // 26 bytes is a 6-byte header plus the 20-byte trailer. The lower bound makes p shrink on
        // each pass, the upper one keeps it from wrapping.
        if (member_size < 26 || member_size > p) return std::nullopt;
        total += data_size;
        p -= member_size;
    }
    if (p != 0) return std::nullopt;
    return total;
}

}  // namespace arkiv::backend::stream
