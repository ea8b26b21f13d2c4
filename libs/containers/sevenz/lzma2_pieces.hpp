// Multi-threaded LZMA2 for 7z blocks: the input is cut into chunks, each chunk is encoded on its own
// as a raw LZMA2 stream (so it starts with a dictionary reset), its end byte is dropped, and the
// pieces are written in order followed by one end byte. The result is one valid LZMA2 stream whose
// pieces a reader may decode in parallel.
#pragma once

#include <functional>
#include <memory>

#include "codecs/encoder.hpp"
#include "containers/sevenz/writer.hpp"

namespace containers::sevenz {

// The encoding threads and the queue of chunks in stream order, which several blocks written one
// after another may share: the next block's chunks are queued while the last ones of the block
// before are still encoding. Everything written out (pieces, and what runs after a block's last
// piece) is written on the thread that feeds the encoders.
class Lzma2Chunks;
// config.kind is LZMA2 with a chunk size above 0.
Result<std::shared_ptr<Lzma2Chunks>> make_lzma2_chunks(const CoderConfig& config);

// An LZMA2 encoder over shared chunks (a fresh set of its own without them).
class Lzma2PiecesEncoder : public codecs::Encoder {
public:
    // Queues the rest of the input and returns at once; once the block's pieces and end byte are
    // written, `then` runs, and its failure is the failure of a later write to these chunks (or of
    // their drain). finish() has nothing left to do afterwards.
    virtual codecs::io::IoResult<void> finish_later(std::function<codecs::io::IoResult<void>()> then) = 0;
};
Result<std::unique_ptr<Lzma2PiecesEncoder>> make_lzma2_pieces(codecs::io::Writer& out, const CoderConfig& config,
                                                              std::shared_ptr<Lzma2Chunks> chunks = nullptr);
// Writes all that is queued, waiting for the chunks still encoding.
codecs::io::IoResult<void> drain(Lzma2Chunks& chunks);

// What encoding with this configuration holds at once: per thread, an encoder and a chunk with its
// output.
Result<uint64_t> lzma2_pieces_memory(const codecs::EncoderOptions& options, uint64_t chunk_size, uint32_t threads);

}  // namespace containers::sevenz
