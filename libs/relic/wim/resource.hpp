// The lower half of the WIM reader: the 208-byte header, the stream table, the solid resources and
// their streams, and the byte readers that give any resource's uncompressed bytes (stored, cut into
// independently compressed chunks, or packed with other streams into a solid resource).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "codecs/io.hpp"
#include "relic/error.hpp"
#include "relic/source.hpp"

namespace relic::wim {

// Corrupt with the text, as the failure of any Result.
inline std::unexpected<Error> corrupt(const char* text) { return std::unexpected(Error::corrupt(text)); }

inline constexpr uint8_t FLAG_METADATA = 0x02;
inline constexpr uint8_t FLAG_COMPRESSED = 0x04;
inline constexpr uint8_t FLAG_SOLID = 0x10;
// The unpacked size a solid resource's own table entry carries.
inline constexpr uint64_t SOLID_RESOURCE_MARKER = 0x100000000;
// The largest resource read whole into memory (metadata, stream table, reparse data).
inline constexpr uint64_t WHOLE_RESOURCE_LIMIT = 0x40000000;
// The largest chunk size accepted; no writer uses more than 64 MiB, and one decoded chunk is held
// in memory per reader.
inline constexpr uint32_t MAX_CHUNK_BITS = 30;

using Sha1 = std::array<uint8_t, 20>;

struct StreamRecord {
    std::optional<size_t> solid_block;  // set only for a stream inside a solid resource
    uint64_t stored_size = 0;
    uint64_t offset = 0;
    uint64_t unpacked_size = 0;
    uint8_t flags = 0;
    Sha1 sha1{};
    uint16_t part = 0;

    // The stream's uncompressed length: a stream inside a solid resource keeps it in its stored size.
    uint64_t size() const { return flags & FLAG_SOLID ? stored_size : unpacked_size; }
};

struct SolidBlock {
    std::vector<uint64_t> chunk_offsets;  // n + 1 values from the resource's offset
    uint64_t stored_size = 0;
    uint64_t offset = 0;
    uint64_t unpacked_marker = 0;
    uint8_t flags = 0;
    uint64_t start = 0;  // where the block begins in the uncompressed space of its run
    uint64_t uncompressed_size = 0;
    uint32_t chunk_bits = 0;
    uint32_t format = 0;
};

// What every resource operation reads from; filled before any resource is read.
struct ResourceContext {
    explicit ResourceContext(SharedSource input) : source(std::move(input)) {}
    SharedSource source;
    uint32_t method = 0;  // 0 none, 1 XPRESS, 2 LZX, 3 LZMS
    uint32_t chunk_bits = 15;
    uint16_t part = 1;
    std::vector<StreamRecord> streams;
    std::vector<std::shared_ptr<const SolidBlock>> blocks;
};

struct Header {
    uint32_t method = 0;
    uint32_t chunk_bits = 15;
    uint16_t part = 1;
    uint16_t total_parts = 1;
    // The number of images, in headers of the current layout.
    std::optional<uint32_t> image_count;
    // Where the header's resources (stream table, XML data, boot metadata, integrity table) end:
    // a file shorter than that was cut.
    uint64_t resources_end = 0;
    StreamRecord stream_table;
};

// Reads and checks the header at the start of the source.
Result<Header> check_header(const SharedSource& source);

struct StreamTable {
    std::vector<StreamRecord> streams;   // every entry but the metadata ones, in table order
    std::vector<StreamRecord> metadata;  // the images' metadata of part 1 still referenced
    std::vector<std::shared_ptr<const SolidBlock>> blocks;
};

// Reads the stream table (context's streams and blocks are not used) and discovers the solid
// resources of this part, assigning each stream inside one to its block.
Result<StreamTable> read_stream_table(const ResourceContext& context, const StreamRecord& table);

struct OpenedResource {
    std::unique_ptr<codecs::io::Reader> reader;
    uint64_t size = 0;  // the uncompressed size the reader reports; a cut-off file may give less
};

Result<OpenedResource> open_resource(const ResourceContext& context, const StreamRecord& record);
// The whole uncompressed resource, at most WHOLE_RESOURCE_LIMIT bytes.
Result<std::vector<uint8_t>> read_resource(const ResourceContext& context, const StreamRecord& record);
// A forward reader over the whole uncompressed data of a solid block, from its first chunk.
Result<std::unique_ptr<codecs::io::Reader>> open_block(const ResourceContext& context, size_t block);

struct Sha1Hasher {
    size_t operator()(const Sha1& h) const noexcept {
        size_t v = 0;
        for (size_t i = 0; i < sizeof v; ++i) v = v << 8 | h[i];
        return v;
    }
};
using HashIndex = std::unordered_map<Sha1, size_t, Sha1Hasher>;

HashIndex index_streams(std::span<const StreamRecord> streams);
std::optional<size_t> lookup_hash(const HashIndex& index, const Sha1& sha1);

// How many chunks the readers of this process have decoded; lets a test see that a batch decodes
// each chunk of a solid resource once.
uint64_t decoded_chunk_count();

}  // namespace relic::wim
