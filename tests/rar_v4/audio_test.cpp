// The RAR 2.0 audio mode, which no archive at hand uses: bitstreams assembled here, decoded, and
// compared with samples worked out from the predictor's definition. Each channel predicts
// (8 * previous sample + K1 * D1 + K2 * D2 + K3 * D3 + K4 * D4 + K5 * previous channel's delta) / 8,
// where D1 is the last sample difference and D2..D4 its successive differences; the stream codes
// prediction minus sample. Every 32 samples a channel moves the one K whose change would have
// cut its summed error the most.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "codecs/io.hpp"
#include "containers/rar/v4/unpacker.hpp"

namespace {

using containers::rar::v4::UnpackOutput;
using containers::rar::v4::Unpacker;

class BitWriter {
public:
    void put(uint32_t value, unsigned bits) {
        for (unsigned i = bits; i-- > 0;) {
            if (used_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> (used_ % 8));
            ++used_;
        }
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    size_t used_ = 0;
};

// A table in which a handful of symbols have 2-bit codes (a complete code needs four). Codes go
// to the symbols in ascending order: 00, 01, 10, 11.
struct Table {
    std::vector<unsigned> symbols;
    unsigned code(unsigned symbol) const {
        return static_cast<unsigned>(std::find(symbols.begin(), symbols.end(), symbol) - symbols.begin());
    }
};

// Writes the code lengths of `tables`, laid end to end over `sizes` entries each, through the
// bit-length code: symbol 0 and 2 are those lengths, 17 a run of 3-10 zeros, 18 of 11-138; each
// gets a 2-bit code (00, 01, 10, 11).
void put_lengths(BitWriter& w, const std::vector<Table>& tables, unsigned size) {
    for (unsigned s = 0; s < 19; ++s) w.put(s == 0 || s == 2 || s == 17 || s == 18 ? 2 : 0, 4);
    std::vector<uint8_t> lengths;
    for (const Table& t : tables)
        for (unsigned s = 0; s < size; ++s) lengths.push_back(t.code(s) < t.symbols.size() ? 2 : 0);
    for (size_t i = 0; i < lengths.size();) {
        if (lengths[i] == 2) {
            w.put(1, 2);
            ++i;
            continue;
        }
        size_t run = 0;
        while (i + run < lengths.size() && lengths[i + run] == 0 && run < 138) ++run;
        if (run >= 11) {
            w.put(3, 2), w.put(static_cast<uint32_t>(run - 11), 7);
        } else if (run >= 3) {
            run = std::min<size_t>(run, 10);
            w.put(2, 2), w.put(static_cast<uint32_t>(run - 3), 3);
        } else {
            run = 1;
            w.put(0, 2);
        }
        i += run;
    }
}

void audio_header(BitWriter& w, const std::vector<Table>& channels) {
    w.put(1, 1);  // audio
    w.put(0, 1);  // fresh lengths
    w.put(static_cast<uint32_t>(channels.size() - 1), 2);
    put_lengths(w, channels, 257);
}

// The LZ tables: literals 'A' and 'B', a short match (261) and the table switch (269); the
// distance and repeat tables stay empty.
const Table kLz{{'A', 'B', 261, 269}};

void lz_header(BitWriter& w) {
    w.put(0, 2);  // LZ, fresh lengths
    put_lengths(w, {kLz}, 298 + 48 + 28);
}

std::vector<uint8_t> decode(const std::vector<uint8_t>& packed, size_t size) {
    Unpacker unpacker;
    codecs::io::MemoryReader in(packed);
    codecs::io::VectorWriter sink;
    UnpackOutput out(sink, size);
    auto r = unpacker.unpack(20, false, in, out);
    EXPECT_TRUE(r.ok()) << r.message;
    return sink.bytes;
}

// One channel, a steady ramp: each symbol 240 says the sample lies 16 above the prediction. With
// every K at zero the prediction is the previous sample, so samples climb by 16. Over those 32
// samples |d + D1| (d = -128, D1 = 16) is the smallest error sum, so K1 becomes 1: from then on the
// prediction is previous + D1 / 8, two more, and the samples climb by 18.
TEST(Rar20Audio, OneChannelAdaptsItsPredictor) {
    const Table channel{{0, 1, 240, 256}};
    BitWriter w;
    audio_header(w, {channel});
    for (int i = 0; i < 40; ++i) w.put(channel.code(240), 2);
    std::vector<uint8_t> want;
    for (unsigned n = 1; n <= 32; ++n) want.push_back(static_cast<uint8_t>(16 * n));
    for (unsigned j = 1; j <= 8; ++j) want.push_back(static_cast<uint8_t>(18 * j));
    EXPECT_EQ(decode(w.bytes(), want.size()), want);
}

// LZ, then two interleaved channels with tables of their own, then back to LZ whose match reaches
// into the audio samples. Each channel starts from 0 and subtracts its deltas: channel 0 gets 5,
// 250, 0 (251, 1, 1); channel 1 gets 1, 2, 3 (255, 253, 250).
TEST(Rar20Audio, ChannelsInterleaveAndLzResumes) {
    const Table left{{0, 5, 250, 256}}, right{{1, 2, 3, 256}};
    BitWriter w;
    lz_header(w);
    w.put(kLz.code('A'), 2);
    w.put(kLz.code(269), 2);
    audio_header(w, {left, right});
    for (auto [l, r] : {std::pair{5u, 1u}, {250u, 2u}, {0u, 3u}}) {
        w.put(left.code(l), 2);
        w.put(right.code(r), 2);
    }
    w.put(left.code(256), 2);
    lz_header(w);
    w.put(kLz.code('A'), 2);
    w.put(kLz.code('B'), 2);
    w.put(kLz.code(261), 2);
    w.put(3, 2);  // distance 1 + 3: the last two audio samples again
    const std::vector<uint8_t> want = {'A', 251, 255, 1, 253, 1, 250, 'A', 'B', 1, 250};
    EXPECT_EQ(decode(w.bytes(), want.size()), want);
}

}  // namespace
