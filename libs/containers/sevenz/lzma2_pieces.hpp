// Multi-threaded LZMA2 for 7z blocks: the input is cut into chunks, each chunk is encoded on its own
// as a raw LZMA2 stream (so it starts with a dictionary reset), its end byte is dropped, and the
// pieces are written in order followed by one end byte. The result is one valid LZMA2 stream whose
// pieces a reader may decode in parallel.
#pragma once

#include <memory>

#include "codecs/encoder.hpp"
#include "containers/sevenz/writer.hpp"

namespace containers::sevenz {

// config.kind is LZMA2 with a chunk size above 0.
Result<std::unique_ptr<codecs::Encoder>> make_lzma2_pieces(codecs::io::Writer& out, const CoderConfig& config);

// What encoding with this configuration holds at once: per thread, an encoder and a chunk with its
// output.
Result<uint64_t> lzma2_pieces_memory(const codecs::EncoderOptions& options, uint64_t chunk_size, uint32_t threads);

}  // namespace containers::sevenz
