// Streaming encoders for the archive writers: each is an io::Writer over an output writer that the
// caller keeps alive; finish() writes what is pending and the stream's end. Writing after finish()
// fails.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "codecs/decoder.hpp"
#include "codecs/error.hpp"
#include "codecs/io.hpp"

namespace codecs {

struct EncoderOptions {
    // Method's own scale: Deflate 0..9 (zlib levels), BZip2 1..9, LZMA/LZMA2/XZ presets 0..9, Zstd
    // 1..22, Brotli 0..11, LZ4 0..12.
    int level = 6;
    // LZMA, LZMA2 and XZ: override the preset.
    std::optional<uint32_t> dictionary;
    std::optional<uint32_t> nice_length;
    std::optional<bool> fast_mode;
    // PPMd H and I.
    uint32_t ppmd_order = 6;
    uint32_t ppmd_memory = 16u << 20;
    uint32_t ppmd_restore = 0;  // PpmdI: 0 restart, 1 cut off
    uint32_t threads = 1;       // XZ and LZMA2 (multi-threaded blocks)
    uint64_t block_size = 0;    // XZ / LZMA2 with threads > 1: bytes per block, 0 for the library's choice
};

class Encoder : public io::Writer {
public:
    virtual io::IoResult<void> finish() = 0;
    // The coder properties to store beside the stream (LZMA 5 bytes, LZMA2 1 byte, PPMd H 5 bytes),
    // empty for methods that have none.
    virtual std::vector<uint8_t> properties() const { return {}; }
};

// Methods: Copy, Deflate, BZip2, Lzma (raw, with end marker), Lzma2 (raw), Xz, Zstd, Brotli, Lz4,
// PpmdH, PpmdI (its 2-byte header first).
Result<std::unique_ptr<Encoder>> make_encoder(Method method, io::Writer& out, const EncoderOptions& options);

// What liblzma's raw LZMA or LZMA2 encoder with these options allocates, in bytes.
Result<uint64_t> lzma_encoder_memory(Method method, const EncoderOptions& options);
// The LZMA2 properties byte for these options' dictionary.
Result<std::vector<uint8_t>> lzma2_properties(const EncoderOptions& options);
// `input` as an LZMA2 stream of its own without the stream's end byte. Such a piece starts with a
// dictionary reset, so pieces laid end to end and followed by one 0x00 form a valid LZMA2 stream
// whose pieces can be decoded independently.
Result<std::vector<uint8_t>> encode_lzma2_piece(std::span<const uint8_t> input, const EncoderOptions& options);
// The most bytes encode_lzma2_piece gives for `input_size` bytes.
uint64_t lzma2_piece_bound(uint64_t input_size);

}  // namespace codecs
