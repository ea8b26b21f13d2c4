#include "relic/util/send_chunks.hpp"

#include <vector>

namespace relic::util {

Result<void> send_chunks(codecs::io::Reader& stream, const ChunkSink& sink) {
    // One buffer per worker thread, kept between calls: a fresh 256 KiB buffer for each of many
    // small files costs more than copying them.
    thread_local std::vector<uint8_t> buffer(CHUNK_BYTES, 0);
    for (;;) {
        auto n = stream.read(buffer);
        if (!n) {
            if (n.error().kind() == codecs::io::IoKind::Interrupted) continue;
            return std::unexpected(Error::from_io(n.error()));
        }
        if (*n == 0) return {};
        if (!sink(std::span<const uint8_t>(buffer).first(*n))) return std::unexpected(Error::cancelled());
    }
}

}  // namespace relic::util
