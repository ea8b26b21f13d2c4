// Streaming encoders for the archive writers: each is an io::Writer over an output writer that the
// caller keeps alive; finish() writes what is pending and the stream's end. Writing after finish()
// fails.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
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

}  // namespace codecs
