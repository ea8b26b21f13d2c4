// A buffered reader that hands out a text's lines in bounded pieces, so that a line without end
// never grows a buffer past one piece.
#pragma once

#include <cstdint>
#include <vector>

#include "codecs/io.hpp"
#include "relic/archive.hpp"
#include "relic/source.hpp"

namespace relic::uue {

// One piece of a line: at most PIECE_BYTES bytes, without the ending LF.
struct Piece {
    std::vector<uint8_t> bytes;
    bool first = true;  // begins a line
    bool last = true;   // ends it (at an LF or at the end of input)
};

class LineReader {
public:
    static constexpr size_t BUFFER_BYTES = 8192;
    static constexpr size_t PIECE_BYTES = 65536;

    explicit LineReader(ReadSeek& input) : input_(input), buffer_(BUFFER_BYTES) {}

    // Moves to offset and drops what is buffered.
    Result<void> seek(uint64_t offset);
    // The next piece; false at the end of input.
    Result<bool> next(Piece& piece);
    // The offset of the first byte not yet handed out.
    uint64_t offset() const { return offset_; }

private:
    ReadSeek& input_;
    std::vector<uint8_t> buffer_;
    size_t pos_ = 0;
    size_t len_ = 0;
    uint64_t offset_ = 0;
    bool at_line_start_ = true;
};

// Trailing CR and LF bytes removed.
void strip_line_end(std::vector<uint8_t>& bytes);

}  // namespace relic::uue
