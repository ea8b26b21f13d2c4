// The archive database of a 7z file: its blocks (7z "folders"), their coders and packed streams, and
// the entries in archive order with the block that holds each entry's data.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace containers::sevenz {

struct Coder {
    std::vector<uint8_t> method;  // the method ID, at most 15 bytes
    std::vector<uint8_t> properties;
    uint32_t packed_streams = 1;    // the coder's inputs when decoding
    uint32_t unpacked_streams = 1;  // its outputs when decoding
};

// Connects the decoded output `unpacked` (a global output index) to the input `packed` (a global
// input index) of another coder.
struct BindPair {
    uint32_t packed = 0;
    uint32_t unpacked = 0;
};

struct Block {
    std::vector<Coder> coders;       // in stored order
    std::vector<BindPair> bindings;  // unpacked outputs feeding other coders
    std::vector<uint32_t> inputs;    // the global input index fed by each packed stream, in order
    std::vector<uint64_t> unpack_sizes;  // one per global output index
    std::optional<uint32_t> crc;     // of the block's final output
    uint32_t first_pack_stream = 0;  // index into Database::pack_sizes
    uint32_t entry_count = 0;        // substreams: entries whose data the block holds
    uint32_t first_entry = 0;        // index of the first of those entries (when entry_count > 0)

    // The global output index no binding consumes: the block's decoded data.
    uint32_t main_output() const;
    uint64_t unpack_size() const { return unpack_sizes.empty() ? 0 : unpack_sizes[main_output()]; }
    bool encrypted() const;
};

struct Entry {
    std::string name;  // UTF-8 as stored (backslashes kept)
    bool has_data = false;
    bool folder = false;
    bool anti = false;
    std::optional<uint64_t> created, modified, accessed;  // Windows FILETIME
    std::optional<uint32_t> attributes;                   // Windows attributes
    std::optional<uint32_t> crc;
    uint64_t size = 0;
    uint64_t packed_size = 0;  // the block's packed bytes on its first entry, else 0
};

struct Database {
    uint64_t data_offset = 32;             // archive offset of the first packed stream
    std::vector<uint64_t> pack_sizes;      // packed streams in order
    std::vector<uint64_t> pack_offsets;    // archive offset of each packed stream
    std::vector<Block> blocks;
    std::vector<Entry> entries;
    std::vector<std::optional<uint32_t>> entry_block;  // per entry: the block holding its data
    bool solid = false;                    // some block holds two or more entries
};

inline constexpr uint8_t SIGNATURE[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
inline constexpr size_t SIGNATURE_HEADER_SIZE = 32;

}  // namespace containers::sevenz
