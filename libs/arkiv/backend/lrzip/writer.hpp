// Writing LRZIP 0.6 files without long-range matching: every chunk is stored as literals, its
// control and literal streams compressed with raw LZMA when that is shorter.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codecs/encoder.hpp"
#include "codecs/io.hpp"

namespace arkiv::backend::lrzip {

inline constexpr size_t WRITER_BLOCK = 4194304;

enum class StreamType : uint8_t { Stored = 3, Lzma = 6 };

struct EncodedStream {
    StreamType type = StreamType::Stored;
    std::vector<uint8_t> bytes;
};

// Raw LZMA when the bytes number more than 63, compress is set and the encoding is shorter; else the
// bytes themselves. The dictionary is min(the declared one, the stream's size): a 4 MiB chunk never
// needs more, whatever the header declares.
codecs::Result<EncodedStream> compress_stream(std::span<const uint8_t> bytes, const codecs::EncoderOptions& lzma,
                                              bool compress);

// The 25-byte stream header.
void write_stream_header(std::vector<uint8_t>& out, StreamType type, uint64_t stored, uint64_t uncompressed,
                         uint64_t next);

class LrzipWriter final : public codecs::Encoder {
public:
    // lzma: the preset's options (level = preset, dictionary set); compress clear stores every stream.
    // expected_size goes into the header, 0 when unknown.
    LrzipWriter(codecs::io::Writer& out, codecs::EncoderOptions lzma, bool compress, uint64_t expected_size);

    // Buffers the bytes; while more than one block is buffered, writes a block that is not the last.
    codecs::io::IoResult<void> write(std::span<const uint8_t> data) override;
    // The remaining blocks, the last one (possibly empty) marked as the end.
    codecs::io::IoResult<void> finish() override;
    codecs::io::IoResult<void> flush() override;

private:
    codecs::io::IoResult<void> emit_block(size_t n, bool end);
    codecs::io::IoResult<void> write_header();

    codecs::io::Writer* out_;  // null once finished
    codecs::EncoderOptions lzma_;
    bool compress_;
    uint64_t expected_size_;
    bool header_written_ = false;
    std::vector<uint8_t> block_;
};

}  // namespace arkiv::backend::lrzip
