// Hand-built LZX streams (the cabinet/CHM flavour, and the WIM flag's block sizes): padding of
// odd uncompressed blocks, alignment, state kept across calls and the E8 translation.
#include <gtest/gtest.h>

#include "canonical_codes.hpp"
#include "codecs/bytes.hpp"
#include "relic/codec/lzx.hpp"

using relic::codec::lzx::Decoder;
using relic_codec_test::canonical_codes;

namespace {

// Writes 16-bit little-endian words filled from their top bit, with raw bytes between blocks.
class LzxWriter {
public:
    explicit LzxWriter(uint32_t slots = 30) : slots_(slots) {}

    void put(uint32_t value, uint32_t bits) {
        for (uint32_t b = bits; b-- > 0;) {
            word_ = uint16_t(word_ << 1 | ((value >> b) & 1));
            if (++used_ == 16) flush();
        }
    }
    uint64_t bit_count() const { return bytes_.size() * 8 + used_; }
    // Pads to the next word boundary; a whole zero word when already on one.
    void align() {
        put(0, used_ == 0 ? 16 : 16 - used_);
    }
    void raw(std::initializer_list<uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes); }
    void raw(const std::string& s) { bytes_.insert(bytes_.end(), s.begin(), s.end()); }

    void e8_header(bool on, uint32_t size = 0) {
        put(on, 1);
        if (on) put(size, 32);
    }
    // An uncompressed block's header up to its repeated offsets (the data follows with raw()).
    void uncompressed_header(uint32_t size) {
        put(3, 3);
        put(size, 24);
        align();
        repeats();
    }
    void uncompressed(const std::string& data) {
        uncompressed_header(uint32_t(data.size()));
        raw(data);
    }
    void repeats(std::array<uint32_t, 3> r = {1, 1, 1}) {
        for (uint32_t v : r) codecs::put_le32(bytes_, v);
    }
    // A verbatim block (type 1) or an aligned one with the given aligned lengths (type 2). Every
    // length is sent through a pre-tree of twenty 5-bit codes, pre-tree symbol x having the code x.
    void compressed(uint32_t size, const std::vector<uint8_t>& main, const std::vector<uint8_t>& length,
                    const std::vector<uint8_t>* aligned = nullptr) {
        put(aligned ? 2 : 1, 3);
        put(size, 24);
        if (aligned) {
            for (uint8_t len : *aligned) put(len, 3);
        }
        std::vector<uint8_t> full_main(256 + 8 * slots_, 0);
        std::copy(main.begin(), main.end(), full_main.begin());
        std::vector<uint8_t> full_length(249, 0);
        std::copy(length.begin(), length.end(), full_length.begin());
        lengths(full_main, 0, 256, main_prev_);
        lengths(full_main, 256, full_main.size(), main_prev_);
        lengths(full_length, 0, 249, length_prev_);
        main_codes_ = canonical_codes(full_main);
    }
    void symbol(uint32_t s) { put(main_codes_[s].first, main_codes_[s].second); }

    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out = bytes_;
        if (used_) codecs::put_le16(out, uint16_t(word_ << (16 - used_)));
        return out;
    }
    // Ends a piece on a word boundary and hands it over; the next piece starts empty.
    std::vector<uint8_t> take_piece() {
        if (used_) put(0, 16 - used_);
        return std::exchange(bytes_, {});
    }

private:
    void flush() {
        codecs::put_le16(bytes_, word_);
        word_ = 0;
        used_ = 0;
    }
    void lengths(const std::vector<uint8_t>& target, size_t from, size_t to, std::vector<uint8_t>& prev) {
        if (prev.size() < target.size()) prev.resize(target.size(), 0);
        for (int i = 0; i < 20; ++i) put(5, 4);
        for (size_t i = from; i < to; ++i) {
            put((prev[i] + 17u - target[i]) % 17u, 5);
            prev[i] = target[i];
        }
    }

    uint32_t slots_;
    std::vector<uint8_t> bytes_;
    uint16_t word_ = 0;
    uint32_t used_ = 0;
    std::vector<uint8_t> main_prev_, length_prev_;
    std::vector<std::pair<uint32_t, uint32_t>> main_codes_;
};

// Literals of 9 bits and the repeat-R0 match of 2 bytes (symbol 256) of 1 bit: a complete code.
std::vector<uint8_t> literals_and_repeat() {
    std::vector<uint8_t> main(257, 9);
    main[256] = 1;
    return main;
}

std::string decode(Decoder& d, const std::vector<uint8_t>& input, uint32_t n, bool keep = false) {
    auto r = d.decode(input, n, keep);
    if (!r) return "error: " + r.error().display();
    return std::string(r->begin(), r->end());
}

Decoder make(uint32_t bits = 15, bool wim = false) { return std::move(*Decoder::create(bits, wim)); }

}  // namespace

TEST(Lzx, OddUncompressedBlocksArePadded) {
    auto stream = [](uint8_t padding) {
        LzxWriter w;
        w.e8_header(false);
        w.uncompressed("hello");
        w.raw({padding});
        w.uncompressed("abc");
        w.raw({0});
        return w.bytes();
    };
    auto d = make();
    EXPECT_EQ(decode(d, stream(0), 8), "helloabc");
    EXPECT_EQ(decode(d, stream(7), 8), "error: corrupt data: bad LZX data");
}

TEST(Lzx, UncompressedHeaderOnAWordBoundarySkipsAWord) {
    // 1 + 27 header bits, three pre-trees and 745 lengths of 5 bits make 3993 bits; one 9-bit
    // literal and fourteen 1-bit matches bring the stream to 4016, a word boundary.
    LzxWriter w;
    w.e8_header(false);
    w.compressed(29, literals_and_repeat(), {});
    w.symbol('x');
    for (int i = 0; i < 14; ++i) w.symbol(256);
    ASSERT_EQ(w.bit_count() % 16, 0u);
    w.uncompressed("hi");
    auto d = make();
    EXPECT_EQ(decode(d, w.bytes(), 31), std::string(29, 'x') + "hi");
}

TEST(Lzx, StateCarriesAcrossCalls) {
    // One verbatim block of 10 bytes split over two calls; the second call's first match reaches
    // back into the first call's output. Then an uncompressed block split over two calls.
    LzxWriter w;
    w.e8_header(false);
    w.compressed(10, literals_and_repeat(), {});
    w.symbol('x');
    w.symbol(256);
    w.symbol(256);
    auto first = w.take_piece();
    w.symbol(256);
    w.symbol('y');
    w.symbol(256);
    w.uncompressed_header(10);
    w.raw("012");
    auto second = w.take_piece();
    w.raw("3456789");
    auto third = w.take_piece();

    auto d = make();
    EXPECT_EQ(decode(d, first, 5), "xxxxx");
    EXPECT_EQ(decode(d, second, 8, true), "xxyyy012");
    EXPECT_EQ(decode(d, third, 7, true), "3456789");
    // Without keep state the same piece starts a new stream and is no longer valid.
    EXPECT_EQ(decode(d, second, 8, false), "error: corrupt data: bad LZX block header");
}

TEST(Lzx, E8TranslationOfReturnedBytes) {
    LzxWriter w;
    w.e8_header(true, 12000000);
    std::string block(30, '\0');
    auto e8 = [&](size_t at, uint32_t v) {
        block[at] = char(0xE8);
        for (int i = 0; i < 4; ++i) block[at + 1 + i] = char(v >> (8 * i));
    };
    e8(0, 100);          // below the size: absolute to relative, minus position 0
    e8(5, 3);            // 3 - 5 wraps to 0xFFFFFFFE
    e8(10, 0xFFFFFFFE);  // -2, within 10 bytes before: plus the size
    e8(15, 20000000);    // beyond the size: unchanged
    e8(21, 100);         // in the last 10 bytes: never examined
    w.uncompressed(block);
    auto d = make();
    auto out = decode(d, w.bytes(), 30);
    ASSERT_EQ(out.size(), 30u);
    auto at = [&](size_t i) { return codecs::le32(reinterpret_cast<const uint8_t*>(out.data()) + i + 1); };
    EXPECT_EQ(at(0), 100u);
    EXPECT_EQ(at(5), 0xFFFFFFFEu);
    EXPECT_EQ(at(10), 12000000u - 2u);
    EXPECT_EQ(at(15), 20000000u);
    EXPECT_EQ(at(21), 100u);
}

TEST(Lzx, WimFlagBlockSizes) {
    // With the WIM flag no translation header is read, a size bit of 1 means 32768, and windows of
    // 2^16 and more read 8 more bits after a sent size.
    LzxWriter small;
    small.put(3, 3);
    small.put(0, 1);
    small.put(4, 16);
    small.align();
    small.repeats();
    small.raw("abcd");
    auto d15 = make(15, true);
    EXPECT_EQ(decode(d15, small.bytes(), 4), "abcd");

    LzxWriter wide;
    wide.put(3, 3);
    wide.put(0, 1);
    wide.put(0, 16);
    wide.put(4, 8);
    wide.align();
    wide.repeats();
    wide.raw("wxyz");
    auto d16 = make(16, true);
    EXPECT_EQ(decode(d16, wide.bytes(), 4), "wxyz");

    LzxWriter full;
    full.put(3, 3);
    full.put(1, 1);
    full.align();
    full.repeats();
    full.raw(std::string(32768, 'q'));
    EXPECT_EQ(decode(d15, full.bytes(), 32768), std::string(32768, 'q'));
}

TEST(Lzx, MalformedStreams) {
    struct Case {
        const char* name;
        std::vector<uint8_t> input;
        uint32_t n;
        const char* error;
    };
    std::vector<Case> cases;
    LzxWriter type0;
    type0.e8_header(false);
    type0.put(0, 3);
    cases.push_back({"block type 0", type0.bytes(), 10, "corrupt data: bad LZX block header"});

    LzxWriter r0;
    r0.e8_header(false);
    r0.put(3, 3);
    r0.put(4, 24);
    r0.align();
    r0.repeats({32766, 1, 1});  // above the window size - 3
    r0.raw("abcd");
    cases.push_back({"repeated offset too far", r0.bytes(), 4, "corrupt data: bad LZX data"});

    LzxWriter missing;
    missing.e8_header(false);
    missing.uncompressed_header(10);
    missing.raw("abc");
    cases.push_back({"missing uncompressed bytes", missing.bytes(), 10, "corrupt data: bad LZX data"});

    LzxWriter early;
    early.e8_header(false);
    early.compressed(4, literals_and_repeat(), {});
    early.symbol(256);  // a match before any byte
    cases.push_back({"match before the start", early.bytes(), 4, "corrupt data: bad LZX data"});

    LzxWriter over;
    over.e8_header(false);
    std::vector<uint8_t> oversubscribed(256, 1);
    over.compressed(4, oversubscribed, {});
    cases.push_back({"over-subscribed main tree", over.bytes(), 4, "corrupt data: bad LZX block header"});

    // Pre-tree lengths that over-subscribe (all 20 codes 1 bit long).
    LzxWriter pre;
    pre.e8_header(false);
    pre.put(1, 3);
    pre.put(4, 24);
    for (int i = 0; i < 20; ++i) pre.put(1, 4);
    cases.push_back({"bad pre-tree", pre.bytes(), 4, "corrupt data: bad LZX tree"});

    // A stream that ends in the middle of a tree reads zeros until it is past the end.
    LzxWriter cut;
    cut.e8_header(false);
    cut.put(1, 3);
    cut.put(4, 24);
    cases.push_back({"truncated", cut.bytes(), 4, "corrupt data: bad LZX tree"});

    cases.push_back({"chunk larger than the window", {}, 32769, "corrupt data: LZX chunk larger than window"});

    for (const auto& c : cases) {
        auto d = make();
        EXPECT_EQ(decode(d, c.input, c.n), std::string("error: ") + c.error) << c.name;
    }
    EXPECT_EQ(Decoder::create(14, false).error().display(), "unsupported: LZX window 2^14");
}
