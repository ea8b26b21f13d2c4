// Internal: the encoder constructors behind make_encoder.
#pragma once

#include <memory>

#include "codecs/encoder.hpp"

namespace codecs::detail {

using EncoderPtr = std::unique_ptr<Encoder>;

// make_encoder picks one of these by method. A constructor that cannot set up its encoder returns
// the reason as an Error instead of a null pointer.
Result<EncoderPtr> make_deflate_encoder(io::Writer& out, const EncoderOptions& options);
Result<EncoderPtr> make_bzip2_encoder(io::Writer& out, const EncoderOptions& options);
// Takes the method as well, because Lzma, Lzma2 and Xz all come here.
Result<EncoderPtr> make_liblzma_encoder(Method method, io::Writer& out, const EncoderOptions& options);
Result<EncoderPtr> make_lzip_encoder(io::Writer& out, const EncoderOptions& options);
Result<EncoderPtr> make_zstd_encoder(io::Writer& out, const EncoderOptions& options);
Result<EncoderPtr> make_brotli_encoder(io::Writer& out, const EncoderOptions& options);
Result<EncoderPtr> make_lz4_encoder(io::Writer& out, const EncoderOptions& options);
Result<EncoderPtr> make_ppmd_h_encoder(io::Writer& out, const EncoderOptions& options);
Result<EncoderPtr> make_ppmd_i_encoder(io::Writer& out, const EncoderOptions& options);

// The dictionary the lzip encoders use for these options (clamped to lzlib's range).
uint64_t lzip_dictionary(const EncoderOptions& options);
// The estimate for one context, multiplied when there are workers: one thread counts once, four
// threads count five times.
uint64_t zstd_encoder_memory(const EncoderOptions& options);

}  // namespace codecs::detail
