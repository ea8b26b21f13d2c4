// Transparent file compression shared by HFS+ and APFS: a "com.apple.decmpfs" attribute whose
// 16-byte header names the method and the uncompressed size, the compressed bytes following that
// header (inline types) or lying in the file's resource fork as a table of independently coded
// 64 KiB chunks (fork types). Zlib (3, 4), LZVN (7, 8), stored chunks (9, 10) and LZFSE (11, 12).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "codecs/io.hpp"
#include "relic/error.hpp"

namespace relic::decmpfs {

inline constexpr uint64_t CHUNK_SIZE = 65536;

struct Header {
    uint32_t type = 0;
    uint64_t size = 0;  // of the uncompressed file
};

// The header of an attribute; none unless it is at least 16 bytes long and starts with "fpmc".
std::optional<Header> parse_header(std::span<const uint8_t> attribute);

// Whether the type's data lies in the resource fork rather than in the attribute.
bool in_resource_fork(uint32_t type);

// Random access to a resource fork, whatever the file system keeps it in.
class Fork {
public:
    virtual ~Fork() = default;
    virtual uint64_t size() const = 0;
    // Exactly out.size() bytes at pos; a fork that ends first is an error.
    virtual Result<void> read(uint64_t pos, std::span<uint8_t> out) const = 0;
};

// Decodes the file into out, at most one chunk per write, and gives the bytes written (always the
// header's size on success). Damaged or unknown data fails with Unsupported "{fs}: {text}"; a write
// error comes back through Error::from_io. An inline type never allocates more than its stored
// bytes could expand to, and a fork type is bounded by its chunk table, so a header claiming a huge
// size fails before anything of that size exists. fork is null when the file has none.
Result<uint64_t> decode(std::span<const uint8_t> attribute, const Fork* fork, std::string_view fs,
                        codecs::io::Writer& out);

}  // namespace relic::decmpfs
