// The compressor of the single-stream formats (gzip, bzip2, XZ, LZMA, lzip, Zstandard, Brotli,
// LRZIP): a byte sink over the caller's buffered output that creation feeds one file or a whole tar
// stream, then finishes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "arkiv/context.hpp"
#include "arkiv/creation.hpp"
#include "arkiv/error.hpp"
#include "codecs/encoder.hpp"
#include "codecs/io.hpp"

namespace arkiv::create {

// What the writer knows of a single input; absent when a tar stream is written.
struct StreamInput {
    std::optional<std::string> name;  // the file's name without its folder
    uint32_t modified = 0;            // seconds since 1970, 0 when unknown
    uint64_t size = 0;
};

// The settings a stream's encoder is built with, chosen from the options and the context.
struct StreamPlan {
    codecs::EncoderOptions encoder;
    uint32_t threads = 1;   // encoder threads after the memory check
    size_t piece_size = 0;  // gzip: bytes per parallel piece, 0 for one sequential stream
};

// The thread count a create asks for: the options', else the context's, else the online processors.
uint32_t requested_threads(const CreateOptions& options, const OpContext& ctx);

// The encoder settings of the stream formats; Unsupported "creating archives" for other formats,
// LimitExceeded "LZMA encoder workspace" from lzma_options.
Result<StreamPlan> plan_stream(Format format, const CreateOptions& options, const OpContext& ctx,
                               const std::optional<StreamInput>& input);

class StreamWriter final : public codecs::io::Writer {
public:
    // The output must outlive the writer; it is written only through the writer.
    static Result<std::unique_ptr<StreamWriter>> create(codecs::io::Writer& output, const CreateOptions& options,
                                                        const OpContext& ctx, const std::optional<StreamInput>& input);

    // All of data, or the encoder's or output's I/O error.
    codecs::io::IoResult<void> write(std::span<const uint8_t> data) override { return encoder_->write(data); }
    // The stream's trailer; the caller flushes and commits the output.
    codecs::io::IoResult<void> finish() { return encoder_->finish(); }

private:
    explicit StreamWriter(std::unique_ptr<codecs::Encoder> encoder) : encoder_(std::move(encoder)) {}
    std::unique_ptr<codecs::Encoder> encoder_;
};

}  // namespace arkiv::create
