/*
 * Unpacks a zisofs file block by block. The fixed header gives the unpacked size and the block
 * size, and a table of file positions follows it; neighbouring pointers bracket one block's zlib
 * data. Reads go through a helper that treats the extents as one continuous run, so positions in
 * the table are relative to the file and not to the image. Blocks are written as they are decoded,
 * so an error in a later one leaves the earlier output with the writer.
 */
#include <algorithm>
#include <array>
#include <vector>

#include "codecs/bytes.hpp"
#include "codecs/try.hpp"
#include "relic/codec/blocks.hpp"
#include "relic/iso/internal.hpp"

namespace relic::iso {

namespace {

constexpr std::array<uint8_t, 8> MAGIC = {0x37, 0xE4, 0x53, 0x96, 0xC9, 0xDB, 0xD6, 0x07};

// The bytes at a position of the file's extents taken end to end.
Result<std::vector<uint8_t>> read_extents_at(const SharedSource& source, const std::vector<Extent>& extents,
                                             uint64_t offset, uint64_t length) {
    uint64_t total = 0;
    for (const auto& e : extents) total += e.length;
    // Testing the offset first keeps the subtraction from wrapping. The check also comes before
    // the reserve, so an oversized length is refused before memory is claimed for it.
    if (offset > total || length > total - offset) return std::unexpected(Error::corrupt("zisofs data truncated"));
    std::vector<uint8_t> out;
    out.reserve(size_t(length));
    for (const auto& e : extents) {
        if (out.size() == length) break;
        // Whole extents before the position are used up first. With extents of 2048 and 1000
        // bytes, 100 bytes at 2000 are 48 from the first and 52 from the start of the second.
        if (offset >= e.length) {
            offset -= e.length;
            continue;
        }
        const uint64_t n = std::min(e.length - offset, length - out.size());
        ZK_TRY(piece, source.read_exact_vec(e.offset + offset, n));
        out.insert(out.end(), piece.begin(), piece.end());
        offset = 0;
    }
    return out;
}

}  // namespace

Result<uint64_t> extract_zisofs(const SharedSource& source, const std::vector<Extent>& extents,
                                util::ProgressWriter& out) {
    ZK_TRY(header, read_extents_at(source, extents, 0, 16));
    if (!std::equal(MAGIC.begin(), MAGIC.end(), header.begin())) return std::unexpected(Error::corrupt("bad zisofs header"));
    const uint64_t size = codecs::le32(&header[8]);
    const uint32_t header_bytes = uint32_t(header[12]) * 4, block_log = header[13];
    if (block_log < 15 || block_log > 17)
        return std::unexpected(Error::unsupported("zisofs block size 2^" + std::to_string(block_log)));
    const uint64_t block = uint64_t(1) << block_log;
    // Rounded up: 100000 bytes in 32768-byte blocks make 4 blocks, so the table has 5 pointers in
    // 20 bytes and the last block holds 1696 bytes.
    const uint64_t blocks = (size + block - 1) / block;
    if (blocks == 0) return 0;
    // The pointer table must lie inside the extents, which bounds it by the image.
    ZK_TRY(table, read_extents_at(source, extents, header_bytes, (blocks + 1) * 4));

    std::vector<uint8_t> buffer(static_cast<size_t>(block));
    uint64_t written = 0;
    for (uint64_t i = 0; i < blocks; ++i) {
        const uint32_t start = codecs::le32(&table[size_t(i) * 4]), end = codecs::le32(&table[size_t(i) * 4 + 4]);
        // Allows for data that grew when packed, yet bounds what one block may make us read: 65600
        // bytes for a 32768-byte block.
        if (end < start || end - start > 2 * block + 64) return std::unexpected(Error::corrupt("bad zisofs block table"));
        const size_t expected = size_t(std::min(block, size - written));
        auto piece = std::span<uint8_t>(buffer).first(expected);
        // Equal pointers mean a block of zeros with nothing stored. The buffer is reused, so it
        // has to be cleared of the previous block's bytes.
        if (end == start) {
            std::fill(piece.begin(), piece.end(), 0);
        } else {
            ZK_TRY(packed, read_extents_at(source, extents, start, end - start));
            ZK_TRY(produced, codec::inflate_zlib(packed, piece));
            if (produced < expected) return std::unexpected(Error::corrupt("short zisofs block"));
        }
        if (auto w = out.write(piece); !w) return std::unexpected(Error::from_io(w.error()));
        written += expected;
    }
    return written;
}

}  // namespace relic::iso
