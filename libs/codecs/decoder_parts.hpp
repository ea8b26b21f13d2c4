// Internal: the decoder constructors behind make_decoder, one per library or in-house codec.
#pragma once

#include <memory>

#include "codecs/decoder.hpp"

namespace codecs::detail {

using ReaderPtr = std::unique_ptr<io::Reader>;

Result<ReaderPtr> make_inflate(ReaderPtr input);
Result<ReaderPtr> make_bzip2(ReaderPtr input, const DecoderOptions& options);
// Lzma, Lzma2, Xz, Lzip and the liblzma filters (BCJ except RISC-V, Delta).
Result<ReaderPtr> make_liblzma(Method method, ReaderPtr input, const DecoderOptions& options);
Result<uint64_t> liblzma_memory(Method method, const DecoderOptions& options);
Result<ReaderPtr> make_zstd(ReaderPtr input, const DecoderOptions& options);
Result<ReaderPtr> make_brotli(ReaderPtr input);
Result<ReaderPtr> make_lz4(ReaderPtr input);
Result<ReaderPtr> make_deflate64(ReaderPtr input);
Result<ReaderPtr> make_ppmd_h_decoder(ReaderPtr input, const DecoderOptions& options);
// The model size the properties declare plus the fixed tables; Corrupt for invalid properties.
Result<uint64_t> ppmd_h_memory(const DecoderOptions& options);
Result<ReaderPtr> make_ppmd_i_decoder(ReaderPtr input, const DecoderOptions& options);
// Variant I symbols without ZIP's 2-byte header, the parameters given.
Result<ReaderPtr> make_ppmd_i_raw_decoder(ReaderPtr input, unsigned order, uint32_t memory, unsigned restore);
Result<ReaderPtr> make_riscv(ReaderPtr input, const DecoderOptions& options);
// The start offset of a branch converter from its properties (none or 4 bytes LE).
Result<uint32_t> bcj_start_offset(Method method, const DecoderOptions& options);

}  // namespace codecs::detail
