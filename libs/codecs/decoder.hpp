// Streaming decoders for every compression method and filter the containers read. A decoder is an
// io::Reader pulling from an input reader it owns; its failures come out of read() as I/O errors
// carrying a codec::Error (Error::carried_by gets it back; out of memory has IoKind::OutOfMemory).
//
// Memory: before anything is allocated, the memory the method needs is worked out from its
// properties (dictionary, PPMd model size, window) and compared with the limit, or with half of the
// physical memory when no limit is set; above it, building the decoder fails with LimitExceeded
// "codec memory". Dictionaries are allocated at min(declared size, unpacked size) when the unpacked
// size is known.
//
// Output is bounded: with an unpacked size the decoder gives exactly that many bytes (a stream that
// ends sooner fails with UnexpectedEnd), and decoders without a size stop at the stream's own end.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "codecs/error.hpp"
#include "codecs/io.hpp"

namespace codecs {

enum class Method : uint8_t {
    Copy,
    Deflate,     // raw Deflate (no zlib or gzip wrapper)
    Deflate64,
    BZip2,       // DecoderOptions::multi_stream decodes concatenated streams
    Lzma,        // raw LZMA1; properties: the 5 bytes (lc/lp/pb byte, dictionary u32 LE). With an
                 // unpacked size the end marker is optional, without one it is required. The
                 // 13-byte .lzma header is the caller's to parse.
    Lzma2,       // raw LZMA2; properties: the 1 dictionary byte
    Xz,          // a whole .xz file (concatenated streams and padding); threads > 1 decodes in parallel;
                 // without multi_stream exactly one stream, whatever follows its footer left undecoded
    Lzip,        // a whole .lz file, members in turn
    Zstd,        // frames, concatenated and skippable ones included
    Brotli,
    Lz4,         // LZ4 frame format
    PpmdH,       // 7z PPMd; properties: order byte, model size u32 LE
    PpmdI,       // ZIP method 98: the stream starts with its 2-byte header (order, memory, restore)
    BcjX86,      // branch converters; properties: none or a 4-byte start offset (LE)
    BcjPpc,
    BcjIa64,
    BcjArm,
    BcjArmThumb,
    BcjArm64,
    BcjSparc,
    BcjRiscv,
    Delta,       // properties: 1 byte, distance - 1
};

// "Deflate64", "PPMd H", ...: for messages.
const char* method_name(Method m);

struct DecoderOptions {
    std::vector<uint8_t> properties;
    std::optional<uint64_t> unpacked_size;
    // Bytes; absent means the default ceiling (half of the physical memory).
    std::optional<uint64_t> memory_limit;
    uint32_t threads = 1;
    bool multi_stream = true;  // BZip2 and single-threaded Xz: decode streams that follow the first one
};

// Half of the physical memory: the ceiling when no limit is configured.
uint64_t default_memory_ceiling();
// The limit a decoder applies for these options.
uint64_t effective_memory_limit(const DecoderOptions& options);

// The memory the decoder would allocate for these options (before any input is read), or Corrupt /
// Unsupported when the properties are invalid. PpmdI reads its memory from the stream, so only its
// fixed part is counted here and the model size is checked when the header is read.
Result<uint64_t> decoder_memory(Method method, const DecoderOptions& options);

Result<std::unique_ptr<io::Reader>> make_decoder(Method method, std::unique_ptr<io::Reader> input,
                                                 const DecoderOptions& options);

// One piece of an LZMA2 stream decoded by itself: chunks that begin with a reset of the dictionary,
// the state and the properties, without the stream's end byte. Such a piece needs nothing before it,
// so the pieces of one stream can be decoded at the same time. One decoder is kept for many pieces
// (its dictionary is allocated once); not thread-safe.
class Lzma2PieceDecoder {
public:
    // properties: the stream's one LZMA2 properties byte (its dictionary size).
    static Result<std::unique_ptr<Lzma2PieceDecoder>> make(std::span<const uint8_t> properties);
    virtual ~Lzma2PieceDecoder() = default;
    // Decodes `packed` into exactly out.size() bytes, front to back; after each step of at most
    // `step` bytes, written(bytes so far) is called, and decoding stops when it returns false.
    // Any other outcome (bad data, a piece longer or shorter than out) is an error.
    virtual Result<void> decode(std::span<const uint8_t> packed, std::span<uint8_t> out, size_t step,
                                const std::function<bool(size_t)>& written) = 0;
};
// What a piece decoder allocates for a piece of `unpacked` bytes of a stream with these properties.
Result<uint64_t> lzma2_piece_decoder_memory(std::span<const uint8_t> properties, uint64_t unpacked);

// BCJ2 (7z): the main stream, the CALL stream, the JUMP stream and the range-coded selector
// stream, in the 7z coder's input order. Gives the unpacked_size bytes when it is set.
Result<std::unique_ptr<io::Reader>> make_bcj2_decoder(std::array<std::unique_ptr<io::Reader>, 4> inputs,
                                                      const DecoderOptions& options);

// Whole-buffer raw inflate when both sizes are known (libdeflate): out must be exactly the size.
Result<void> inflate_buffer(std::span<const uint8_t> packed, std::span<uint8_t> out);
// The same for one whole zlib stream (RFC 1950), its Adler-32 checked.
Result<void> inflate_zlib_buffer(std::span<const uint8_t> packed, std::span<uint8_t> out);

// One raw Deflate stream whose matches may reach back into `history` (a preset dictionary of at most
// 32 KiB), decoded into out until its final block ends, its input runs out or out is full. Returns
// the bytes produced; a call that neither consumes nor produces ends the decoding instead of looping.
Result<size_t> inflate_with_history(std::span<const uint8_t> history, std::span<const uint8_t> packed,
                                    std::span<uint8_t> out);

}  // namespace codecs
