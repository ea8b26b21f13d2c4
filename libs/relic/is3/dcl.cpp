/*
 * Decodes one PKWARE DCL stream into a sink and checks the size it yields. decode_dcl pulls bits
 * through DclBitReader, turns them into symbols with DclHuffman::decode and three code tables, and
 * sends literal and copied bytes through one lambda that fills both the history window and the
 * output piece. The tables are expanded from runs on first use and then shared. The two header
 * bytes must be taken with next_byte before bits is first called, because next_byte ignores bits
 * already held.
 */
#include "relic/is3/dcl.hpp"

#include <algorithm>
#include <vector>

namespace relic::is3 {

namespace {

constexpr unsigned MAX_CODE_BITS = 13;
// The farthest match possible: 64 distance symbols with six low bits make 64 << 6 = 4096
// positions, so this ring serves every dictionary size accepted below.
constexpr size_t WINDOW = 4096;
constexpr size_t OUTPUT_PIECE = 4096;
// The highest length symbol with its extra bits all set: 264 + 255 = 519. The longest real match
// is therefore 518.
constexpr uint32_t END_OF_STREAM = 519;
// A length-2 match always sends two low distance bits, whatever the dictionary size.
constexpr unsigned SHORT_MATCH_LOW_BITS = 2;

constexpr std::array<uint16_t, 16> LENGTH_BASE = {3, 2, 4, 5, 6, 7, 8, 9, 10, 12, 16, 24, 40, 72, 136, 264};
constexpr std::array<uint8_t, 16> LENGTH_EXTRA = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};

// The code lengths by symbol, as runs: each byte is (run length - 1) << 4 | code length.
constexpr uint8_t LITERAL_RUNS[] = {
    11, 124, 8,   7,   28,  7,   188, 13,  76,  4,  10, 8,  12, 10, 12, 10, 8,  23, 8,  9,  7,  6,  7,  8,  7,
    6,  55,  8,   23,  24,  12,  11,  7,   9,   11, 12, 6,  7,  22, 5,  7,  24, 6,  11, 9,  6,  7,  22, 7,  11,
    38, 7,   9,   8,   25,  11,  8,   11,  9,   12, 8,  12, 5,  38, 5,  38, 5,  11, 7,  5,  6,  21, 6,  10, 53,
    8,  7,   24,  10,  27,  44,  253, 253, 253, 252, 252, 252, 13, 12, 45, 12, 45, 12, 61, 12, 45, 44, 173};
constexpr uint8_t LENGTH_RUNS[] = {2, 35, 36, 53, 38, 23};
constexpr uint8_t DISTANCE_RUNS[] = {2, 20, 53, 230, 247, 151, 248};

template <size_t Symbols>
struct BuiltCode {
    std::array<uint16_t, Symbols> symbols{};
    DclCode code;
};

// Expands the runs into per-symbol lengths and orders the symbols canonically.
template <size_t Symbols>
BuiltCode<Symbols> build(std::span<const uint8_t> runs) {
    std::array<uint8_t, Symbols> lengths{};
    size_t n = 0;
    for (uint8_t run : runs)
        for (unsigned i = 0; i <= unsigned(run >> 4) && n < Symbols; ++i) lengths[n++] = run & 15;
    BuiltCode<Symbols> built;
    for (uint8_t len : lengths) ++built.code.counts[len];
    std::array<uint16_t, MAX_CODE_BITS + 2> next{};
    // next[len] is where the symbols of that length begin in the ordered list. With one code of
    // length 2 and three of length 3, next[2] is 0, next[3] is 1 and next[4] is 4.
    for (unsigned len = 1; len <= MAX_CODE_BITS; ++len) next[len + 1] = uint16_t(next[len] + built.code.counts[len]);
    for (size_t symbol = 0; symbol < Symbols; ++symbol)
        if (lengths[symbol]) built.symbols[next[lengths[symbol]]++] = uint16_t(symbol);
    return built;
}

template <size_t Symbols>
const DclCode& finished(BuiltCode<Symbols>& built) {
    // The span is set only now that the table sits in its static home; set inside build, it could
    // point into an object that has since been copied and destroyed.
    built.code.symbols = built.symbols;
    return built.code;
}

Error truncated() { return Error::corrupt("truncated PKWARE DCL stream"); }
Error size_mismatch() { return Error::corrupt("IS3 decompressed size mismatch"); }

}  // namespace

const DclCode& dcl_literal_code() {
    static BuiltCode<256> built = build<256>(LITERAL_RUNS);
    static const DclCode& code = finished(built);
    return code;
}

const DclCode& dcl_length_code() {
    static BuiltCode<16> built = build<16>(LENGTH_RUNS);
    static const DclCode& code = finished(built);
    return code;
}

const DclCode& dcl_distance_code() {
    static BuiltCode<64> built = build<64>(DISTANCE_RUNS);
    static const DclCode& code = finished(built);
    return code;
}

Result<std::optional<uint8_t>> DclBitReader::next_byte() {
    if (pos_ == len_) {
        auto got = input_.read(buffer_);
        if (!got) return std::unexpected(Error::from_io(got.error()));
        if (*got == 0) return std::optional<uint8_t>();
        pos_ = 0;
        len_ = *got;
    }
    return std::optional<uint8_t>(buffer_[pos_++]);
}

// New bytes join above the held bits and values leave from below. With count at most 16, a refill
// starts with at most 15 held bits, so acc_ never holds more than 23. A count of 0 reads nothing
// and gives 0, as length symbols without extra bits need.
Result<uint32_t> DclBitReader::bits(unsigned count) {
    while (held_ < count) {
        auto byte = next_byte();
        if (!byte) return std::unexpected(byte.error());
        if (!*byte) return std::unexpected(truncated());
        acc_ |= uint32_t(**byte) << held_;
        held_ += 8;
    }
    const uint32_t value = acc_ & ((1u << count) - 1);
    acc_ >>= count;
    held_ -= count;
    return value;
}

// Takes one bit per length until the value falls among that length's codes. With one code of
// length 2 and three of length 3, the stream bits 1, 0, 1 invert to 0, 1, 0: at length 2 the value
// 1 is not below 0 + 1, so index becomes 1 and first 2; at length 3 the value is 2, which gives
// symbols[1].
Result<uint16_t> DclHuffman::decode(DclBitReader& bits, const DclCode& code) {
    // Canonical decoding: code holds the bits so far, first the first code of the current length.
    uint32_t value = 0, first = 0, index = 0;
    for (unsigned len = 1; len < code.counts.size(); ++len) {
        auto bit = bits.bits(1);
        if (!bit) return std::unexpected(bit.error());
        value |= *bit ^ 1;
        const uint32_t count = code.counts[len];
        // value is never below first: a failed test leaves it at first + count or more, and both
        // are then doubled, so the subtraction cannot wrap.
        if (value < first + count) return code.symbols[index + (value - first)];
        index += count;
        first = (first + count) << 1;
        value <<= 1;
    }
    return std::unexpected(Error::corrupt("bad PKWARE DCL Huffman code"));
}

Result<void> flush_output(std::span<const uint8_t> pending, util::ProgressWriter& sink) {
    if (auto w = sink.write(pending); !w) return std::unexpected(Error::from_io(w.error()));
    return {};
}

Result<uint64_t> decode_dcl(codecs::io::Reader& input, uint64_t expected_size, codecs::io::Writer& sink,
                            Progress& progress) {
    DclBitReader bits(input);
    uint8_t header[2];
    for (auto& b : header) {
        auto byte = bits.next_byte();
        if (!byte) return std::unexpected(byte.error());
        if (!*byte) return std::unexpected(Error::corrupt("truncated PKWARE DCL header"));
        b = **byte;
    }
    const uint8_t literal_mode = header[0];
    const unsigned dictionary_bits = header[1];
    if (literal_mode > 1) return std::unexpected(Error::corrupt("bad PKWARE DCL literal flag"));
    if (dictionary_bits < 4 || dictionary_bits > 6)
        return std::unexpected(Error::corrupt("bad PKWARE DCL dictionary size"));

    util::ProgressWriter out(sink, progress);
    std::vector<uint8_t> window(WINDOW);
    std::vector<uint8_t> pending;
    pending.reserve(OUTPUT_PIECE);
    uint64_t total = 0;
    bool overrun = false;
    // Gives false once the output would pass the expected size, so that a hostile stream cannot
    // run on for long past what the entry declares.
    auto put = [&](uint8_t byte) -> Result<bool> {
        if (total == expected_size) {
            overrun = true;
            return false;
        }
        window[total % WINDOW] = byte;
        ++total;
        pending.push_back(byte);
        if (pending.size() == OUTPUT_PIECE) {
            if (auto f = flush_output(pending, out); !f) return std::unexpected(f.error());
            pending.clear();
        }
        return true;
    };

    for (;;) {
        auto is_match = bits.bits(1);
        if (!is_match) return std::unexpected(is_match.error());
        if (!*is_match) {
            uint8_t literal = 0;
            if (literal_mode) {
                auto symbol = DclHuffman::decode(bits, dcl_literal_code());
                if (!symbol) return std::unexpected(symbol.error());
                literal = uint8_t(*symbol);
            } else {
                auto raw = bits.bits(8);
                if (!raw) return std::unexpected(raw.error());
                literal = uint8_t(*raw);
            }
            auto kept = put(literal);
            if (!kept) return std::unexpected(kept.error());
            if (!*kept) break;
            continue;
        }
        auto symbol = DclHuffman::decode(bits, dcl_length_code());
        if (!symbol) return std::unexpected(symbol.error());
        auto extra = bits.bits(LENGTH_EXTRA[*symbol]);
        if (!extra) return std::unexpected(extra.error());
        const uint32_t length = LENGTH_BASE[*symbol] + *extra;
        // The end marker has no distance after it, so it must be caught before one is decoded.
        if (length == END_OF_STREAM) break;
        auto high = DclHuffman::decode(bits, dcl_distance_code());
        if (!high) return std::unexpected(high.error());
        const unsigned low_bits = length == 2 ? SHORT_MATCH_LOW_BITS : dictionary_bits;
        auto low = bits.bits(low_bits);
        if (!low) return std::unexpected(low.error());
        // Distances count from zero, 0 being the byte just written. A high part of 3 with six low
        // bits holding 5 gives 3 * 64 + 5 = 197, so the copy starts 198 bytes back.
        const uint64_t distance = (uint64_t(*high) << low_bits) + *low;
        // Keeps the match start within bytes already produced and still in the ring, so the index
        // total - distance - 1 cannot wrap.
        if (distance >= std::min<uint64_t>(total, WINDOW))
            return std::unexpected(Error::corrupt("bad PKWARE DCL match distance"));
        bool kept = true;
        // Copied byte by byte because a match may overlap its own output: distance 0 with length 5
        // repeats the last byte five times.
        for (uint32_t i = 0; i < length && kept; ++i) {
            auto k = put(window[(total - distance - 1) % WINDOW]);
            if (!k) return std::unexpected(k.error());
            kept = *k;
        }
        if (!kept) break;
    }
    // Both the end marker and an overrun lead here, so the sink may have received expected_size
    // bytes when the size check then fails.
    if (auto f = flush_output(pending, out); !f) return std::unexpected(f.error());
    if (overrun || total != expected_size) return std::unexpected(size_mismatch());
    return total;
}

}  // namespace relic::is3
