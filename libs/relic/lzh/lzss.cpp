/*
 * Decodes two LZSS formats on demand into whatever buffer the caller passes. Each read first
 * drains the copy in progress, then takes the next token: a literal goes out at once, while a
 * match is only recorded in the window object for the next drain. A match longer than the buffer
 * therefore carries on in the following call.
 */
#include "relic/lzh/lzss.hpp"

#include "relic/error.hpp"

namespace relic::lzh {

namespace {

// Bytes already produced win over a failure; the decoder keeps its failed state, so a later call
// that yields nothing reports it. An empty output buffer gives 0.
codecs::io::IoResult<size_t> finish(size_t produced, const std::optional<codecs::io::IoError>& error, bool ended) {
    if (produced > 0) return produced;
    if (error) return std::unexpected(*error);
    if (ended) return std::unexpected(Error::corrupt("while decompressing: unexpected end of input").into_io());
    return produced;
}

}  // namespace

size_t LzssWindow::drain(std::span<uint8_t> out, size_t produced) {
    // Copies one byte at a time because source and target may overlap: a match starting one byte
    // behind pos with length 5 repeats that byte five times.
    while (match_left > 0 && produced < out.size()) {
        const uint8_t b = bytes[match_from];
        match_from = (match_from + 1) & mask;
        literal(b, out, produced);
        --match_left;
    }
    return produced;
}

codecs::io::IoResult<size_t> LzsDecoder::read(std::span<uint8_t> out) {
    size_t produced = 0;
    while (produced < out.size()) {
        produced = window_.drain(out, produced);
        if (produced == out.size() || bits_.failed()) break;
        if (bits_.bits(1)) {
            window_.literal(uint8_t(bits_.bits(8)), out, produced);
        } else {
            // The position is read in its own statement because C++ leaves the order of argument
            // evaluation open, and its 11 bits come before the length's 4.
            const size_t from = bits_.bits(11);
            window_.match(from, bits_.bits(4) + 2);
        }
    }
    return finish(produced, bits_.error(), bits_.ran_dry());
}

Lz5Decoder::Lz5Decoder(codecs::io::Reader& input) : input_(input), window_(4096, 4096 - 18) {
    // The window starts with runs a match can reach before any output: 13 copies of each byte value,
    // the values rising, then falling, 128 zeros, and spaces for the rest.
    auto& w = window_.bytes;
    // The fills take 3328 + 256 + 256 + 128 = 3968 bytes, which leaves 128 of the constructor's
    // spaces at the end.
    size_t i = 0;
    for (unsigned v = 0; v < 256; ++v)
        for (int k = 0; k < 13; ++k) w[i++] = uint8_t(v);
    for (unsigned v = 0; v < 256; ++v) w[i++] = uint8_t(v);
    for (unsigned v = 256; v-- > 0;) w[i++] = uint8_t(v);
    for (int k = 0; k < 128; ++k) w[i++] = 0;
}

std::optional<uint8_t> Lz5Decoder::next_byte() {
    if (at_ == end_) {
        if (ended_ || error_) return std::nullopt;
        for (;;) {
            auto n = input_.read(block_);
            if (!n && n.error().kind() == codecs::io::IoKind::Interrupted) continue;
            if (!n) error_ = n.error();
            else if (*n == 0) ended_ = true;
            else {
                at_ = 0;
                end_ = *n;
            }
            break;
        }
        if (at_ == end_) return std::nullopt;
    }
    return block_[at_++];
}

codecs::io::IoResult<size_t> Lz5Decoder::read(std::span<uint8_t> out) {
    size_t produced = 0;
    while (produced < out.size()) {
        produced = window_.drain(out, produced);
        if (produced == out.size()) break;
        // Bit 8 is a sentinel: flag byte 0x05 is held as 0x105 and is down to 1 after eight
        // shifts, which calls for a new byte, as does the initial 0.
        if (flags_ <= 1) {
            auto f = next_byte();
            if (!f) break;
            flags_ = 0x100u | *f;
        }
        const bool is_literal = flags_ & 1;
        flags_ >>= 1;
        auto first = next_byte();
        if (!first) break;
        if (is_literal) {
            window_.literal(*first, out, produced);
            continue;
        }
        auto second = next_byte();
        if (!second) break;
        // Bytes 0x34 0x12 give position 0x134 and length 2 + 3 = 5; lengths run from 3 to 18.
        window_.match(size_t(*first) | size_t(*second & 0xF0) << 4, size_t(*second & 0x0F) + 3);
    }
    return finish(produced, error_, ended_);
}

}  // namespace relic::lzh
