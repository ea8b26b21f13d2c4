// Copying a byte stream to a callback in chunks of at most 256 KiB: how the file-system servers on
// their worker threads hand file data to the caller's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "codecs/io.hpp"
#include "relic/error.hpp"

namespace relic::util {

// Takes one chunk (borrowed for the call); false when the receiving side is gone.
using ChunkSink = std::function<bool(std::span<const uint8_t>)>;

inline constexpr size_t CHUNK_BYTES = 262144;

// Each chunk is what one read gave. A refusing sink ends the copy with Cancelled.
Result<void> send_chunks(codecs::io::Reader& stream, const ChunkSink& sink);

}  // namespace relic::util
