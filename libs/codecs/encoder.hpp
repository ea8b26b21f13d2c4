// Streaming encoders for the archive writers: each is an io::Writer over an output writer that the
// caller keeps alive; finish() writes what is pending and the stream's end. Writing after finish()
// fails.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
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
    // Lzip: bytes per member, 0 for one member; the dictionary is clamped to 4 KiB..512 MiB and the
    // nice length is the match length limit.
    uint64_t member_size = 0;
    uint32_t window_bits = 0;  // Brotli: 10..24, 0 for the library's default (22)
    // Zstd: the input's size, recorded in the frame header; writing another amount fails at finish.
    std::optional<uint64_t> pledged_size;
    // LZMA and LZMA2: about how many bytes will be written. The encoder then searches a dictionary no
    // larger than that (a small input does not pay for the tables of a large dictionary), while its
    // properties still name the configured dictionary. More input stays valid, only less compressed.
    std::optional<uint64_t> expected_size;
};

class Encoder : public io::Writer {
public:
    virtual io::IoResult<void> finish() = 0;
    // The coder properties to store beside the stream (LZMA 5 bytes, LZMA2 1 byte, PPMd H 5 bytes),
    // empty for methods that have none.
    virtual std::vector<uint8_t> properties() const { return {}; }
};

// Methods: Copy, Deflate, BZip2, Lzma (raw, with end marker), Lzma2 (raw), Xz, Lzip (one stream of
// members, sequential), Zstd, Brotli, Lz4, PpmdH, PpmdI (its 2-byte header first).
Result<std::unique_ptr<Encoder>> make_encoder(Method method, io::Writer& out, const EncoderOptions& options);

// The LZMA2 properties byte for these options' dictionary.
Result<std::vector<uint8_t>> lzma2_properties(const EncoderOptions& options);
// Encodes inputs as LZMA2 streams of their own without the stream's end byte. Such a piece starts
// with a dictionary reset, so pieces laid end to end and followed by one 0x00 form a valid LZMA2
// stream whose pieces can be decoded independently. One encoder is kept for all its pieces, so its
// tables are allocated (and their pages faulted in) once, not once per piece. Not thread-safe: one
// per thread.
class Lzma2PieceEncoder {
public:
    static Result<std::unique_ptr<Lzma2PieceEncoder>> make(const EncoderOptions& options);
    virtual ~Lzma2PieceEncoder() = default;
    // Replaces out with the piece of input; out grows only as far as the piece needs.
    virtual Result<void> encode(std::span<const uint8_t> input, std::vector<uint8_t>& out) = 0;
};
// The most bytes a piece of `input_size` bytes takes.
uint64_t lzma2_piece_bound(uint64_t input_size);
// What the encoder for these options would allocate, as its library estimates it: LZMA, LZMA2 and XZ
// (the multi-threaded XZ encoder with all its threads), Lzip (one member encoder) and Zstd (with all
// its workers). Unsupported for the other methods.
Result<uint64_t> encoder_memory(Method method, const EncoderOptions& options);

// `input` as one complete raw Deflate stream (zlib, levels 1..9) written to the front of
// `out`, which must hold deflate_buffer_bound(input.size()) bytes; gives the bytes written.
Result<size_t> deflate_buffer(std::span<const uint8_t> input, std::span<uint8_t> out, int level);
size_t deflate_buffer_bound(size_t input_size);

// The gzip member's header fields the writer chooses.
struct GzipHeader {
    std::optional<std::string> name;  // the file name, without its folder; no NUL inside
    uint32_t modified = 0;            // seconds since 1970, 0 when unknown
};

// One gzip member at a zlib level 0..9 (0 writes stored blocks). With threads > 1 and piece_size > 0
// the input is compressed in independent pieces of piece_size bytes on that many threads, each but
// the last ended with a sync flush, so the pieces join into one ordinary Deflate stream; the CRC-32
// is combined from the pieces' own.
Result<std::unique_ptr<Encoder>> make_gzip_encoder(io::Writer& out, int level, const GzipHeader& header,
                                                   uint32_t threads = 1, size_t piece_size = 0);

// Raw Deflate cut into pieces as the threaded gzip encoder does it.
Result<std::unique_ptr<Encoder>> make_parallel_deflate_encoder(io::Writer& out, int level, uint32_t threads,
                                                               size_t piece_size);

// Lzip members compressed on `threads` threads, options.member_size input bytes each (at least
// 1 MiB), written in order.
Result<std::unique_ptr<Encoder>> make_parallel_lzip_encoder(io::Writer& out, const EncoderOptions& options);

}  // namespace codecs
