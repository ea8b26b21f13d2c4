// The one place that picks the decoder for a single-stream file (gzip, bzip2, XZ, .lzma, lzip,
// Zstandard, Brotli, LRZIP, .Z), and the reopenable decoded stream the readers above it keep.
#pragma once

#include <cstdint>
#include <memory>

#include "arkiv/backend.hpp"
#include "arkiv/context.hpp"
#include "arkiv/format.hpp"
#include "arkiv/source.hpp"

namespace codecs {
class InflateIndex;
}

namespace arkiv::backend::stream {

// raw is positioned at 0 and consumed either way. gzip_index: where a gzip decoding leaves its
// checkpoints.
Result<EntryStream> decoder_chain(Format format, std::unique_ptr<codecs::io::SeekReader> raw, uint32_t threads,
                                  const OpContext& ctx, std::shared_ptr<codecs::InflateIndex> gzip_index = nullptr);

// Decodes the archive again from its first byte at every call. Copies share what one decoding
// learns for the next (a gzip file's checkpoints).
class StreamSource {
public:
    StreamSource(OpContext ctx, ArchiveSource source, uint32_t threads, Format format);
    Result<EntryStream> open() const;
    // The same stream decoded ahead on a thread of its own through an entry pipe, so that decoding
    // overlaps with what the reader does with the bytes; decoder errors reach the reader with their
    // kind, after the bytes decoded before them. A gzip file already decoded once is decoded in
    // parallel pieces between the checkpoints that decoding left. A plain open() when only one
    // thread is allowed.
    Result<EntryStream> open_ahead() const;
    // The decoded size as the stream's own fields give it, for progress before anything is decoded:
    // an XZ index, a gzip trailer's size (modulo 2^32, so taken as at least the packed size), a
    // Zstandard frame header. Absent when the stream does not say.
    std::optional<uint64_t> decoded_size_hint() const;
    const OpContext& context() const { return ctx_; }
    const ArchiveSource& source() const { return source_; }
    uint32_t threads() const { return threads_; }
    Format format() const { return format_; }

private:
    OpContext ctx_;
    ArchiveSource source_;
    uint32_t threads_;
    Format format_;
    std::shared_ptr<codecs::InflateIndex> gzip_index_;
};

}  // namespace arkiv::backend::stream
