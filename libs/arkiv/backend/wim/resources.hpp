// Writing the data streams of an image: each distinct content once, stored as it is or cut into
// 32 KiB chunks that are XPRESS-compressed on the data-parallel pool and written in order behind
// their chunk table, while the sources' next chunks are read. Every file is hashed again as it is read, so what is stored always matches the
// digest the lookup table gives for it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "arkiv/backend/wim/structures.hpp"
#include "arkiv/context.hpp"
#include "arkiv/create/counting.hpp"
#include "arkiv/create/sink.hpp"
#include "arkiv/error.hpp"

namespace arkiv::backend::wim {

inline constexpr size_t CHUNK_SIZE = 32768;

// One distinct data stream, in the order contents were first met.
struct WimStream {
    uint64_t size = 0;  // bytes in the file, chunk table included; set when written
    uint64_t offset = 0;
    uint64_t uncompressed_size = 0;
    uint8_t flags = 0;
    uint32_t refcount = 1;
    Sha1 hash{};
    // A file's stream is read from source (named `name` in errors); a link's lives in bytes.
    std::filesystem::path source;
    std::string name;
    std::vector<uint8_t> bytes;
    bool in_memory = false;
};

// A sink that knows its position without asking the writer below, which would drain its buffer.
class PositionedOutput {
public:
    explicit PositionedOutput(create::SeekWriter& inner) : inner_(inner) {}
    codecs::io::IoResult<void> write(std::span<const uint8_t> data);
    codecs::io::IoResult<void> seek_to(uint64_t position);
    uint64_t position() const { return position_; }

private:
    create::SeekWriter& inner_;
    uint64_t position_ = 0;
};

// Writes every stream at the output's position in turn and fills in its offset, size and flags.
// Store mode copies files as they are; compress mode uses `threads` workers. A file shorter than
// recorded fails with UnexpectedEnd (store) or Io "failed to fill whole buffer" (compress); one
// whose bytes no longer give its digest fails with Backend "{name} changed while compressing".
Result<void> write_streams(PositionedOutput& out, std::span<WimStream> streams, bool compress, uint32_t threads,
                           const create::ReadCounting& counting, const OpContext& ctx);

}  // namespace arkiv::backend::wim
