#include "relic/vdisk/stream_decode.hpp"

#include <memory>

#include "codecs/decoder.hpp"
#include "codecs/io.hpp"
#include "codecs/wrapped_inflate.hpp"

namespace relic::vdisk {

Result<size_t> decode_stream(StreamKind kind, std::span<const uint8_t> stored, std::span<uint8_t> out,
                             const char* failure_text) {
    // A Deflate cluster, grain or chunk nearly always fills its buffer exactly: one whole-buffer
    // inflate then spares building a streaming decoder (and its input buffer) per piece. A stream
    // that ends early or runs on past the buffer takes the streaming road, which says how far it got.
    if (kind == StreamKind::RawDeflate && codecs::inflate_buffer(stored, out)) return out.size();
    if (kind == StreamKind::Zlib && codecs::inflate_zlib_buffer(stored, out)) return out.size();
    auto input = std::make_unique<codecs::io::MemoryReader>(stored);
    std::unique_ptr<codecs::io::Reader> decoder;
    if (kind == StreamKind::Zlib) {
        decoder = codecs::WrappedInflater::open(std::move(input), codecs::InflateWrapper::Zlib);
    } else {
        const codecs::Method method = kind == StreamKind::RawDeflate ? codecs::Method::Deflate
                                      : kind == StreamKind::Zstd     ? codecs::Method::Zstd
                                      : kind == StreamKind::Bzip2    ? codecs::Method::BZip2
                                                                     : codecs::Method::Xz;
        codecs::DecoderOptions options;
        options.multi_stream = false;
        auto made = codecs::make_decoder(method, std::move(input), options);
        if (!made) return std::unexpected(Error::corrupt(failure_text));
        decoder = std::move(*made);
    }
    auto got = codecs::io::read_full(*decoder, out);
    if (!got) return std::unexpected(Error::corrupt(failure_text));
    return *got;
}

}  // namespace relic::vdisk
