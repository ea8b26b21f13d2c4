// Quantum: a test-side encoder (the arithmetic coder of the format, sharing our models' update
// rules) makes cabinets that cabextract must extract to the original before our decoder runs on
// the same blocks; plus the models' rescaling and the decoder's window rules.
#include <gtest/gtest.h>

#include <optional>

#include "codecs/bytes.hpp"
#include "corpora.hpp"
#include "one_file_cabinet.hpp"
#include "relic/codec/quantum.hpp"
#include "relic/open.hpp"
#include "relic_fakes.hpp"
#include "testkit.hpp"

namespace quantum = relic::codec::quantum;

namespace {

constexpr size_t BLOCK = 32768;

class QuantumEncoder {
public:
    explicit QuantumEncoder(uint32_t window_bits) : window_bits_(window_bits) {
        selector_ = quantum::Model(0, 7);
        for (uint32_t i = 0; i < 4; ++i) literal_[i] = quantum::Model(i * 64, 64);
        const uint32_t n = window_bits == 0 ? 1 : 2 * window_bits;
        positions_[0] = quantum::Model(0, std::min(24u, n));
        positions_[1] = quantum::Model(0, std::min(36u, n));
        positions_[2] = quantum::Model(0, std::min(42u, n));
        length_ = quantum::Model(5, 27);
    }

    // Encodes one block's bytes; history holds every byte before them (the window's content).
    std::vector<uint8_t> block(const std::vector<uint8_t>& data, size_t begin, size_t end) {
        start_block();
        const size_t window = size_t(1) << std::max(window_bits_, 15u);
        for (size_t p = begin; p < end;) {
            auto [len, dist] = find_match(data, p, end, window);
            if (len == 0) {
                uint8_t b = data[p];
                symbol(selector_, b >> 6);
                symbol(literal_[b >> 6], b);
                ++p;
                continue;
            }
            uint32_t offset = uint32_t(dist - 1);
            if (len == 3) {
                symbol(selector_, 4);
            } else if (len == 4) {
                symbol(selector_, 5);
            } else {
                symbol(selector_, 6);
                auto [m, extra_bits, base] = length_slot(len);
                symbol(length_, m);
                raw(uint32_t(len - base), extra_bits);
            }
            auto [slot, extra_bits, base] = offset_slot(offset);
            symbol(positions_[len == 3 ? 0 : len == 4 ? 1 : 2], slot);
            raw(offset - base, extra_bits);
            p += len;
        }
        return finish_block();
    }

    // A block whose first item is a 3-byte match from 5 bytes back.
    std::vector<uint8_t> first_item_far_match() {
        start_block();
        symbol(selector_, 4);
        symbol(positions_[0], 4);
        raw(0, 1);
        return finish_block();
    }

private:
    struct Slot {
        uint32_t symbol, extra, base;
    };
    static Slot length_slot(size_t len) {
        if (len <= 10) return {uint32_t(len), 0, uint32_t(len)};
        for (uint32_t m = 11; m <= 31; ++m) {
            uint32_t k = m - 7;
            uint32_t base = ((4 + (k & 3)) << (k >> 2)) + 3;
            uint32_t extra = m <= 30 ? k >> 2 : 0;
            if (len >= base && len < base + (1u << extra)) return {m, extra, base};
        }
        return {31, 0, 259};
    }
    static Slot offset_slot(uint32_t offset) {
        if (offset < 4) return {offset, 0, offset};
        for (uint32_t p = 4; p < 42; ++p) {
            uint32_t extra = (p >> 1) - 1;
            uint32_t base = (2 + (p & 1)) << extra;
            if (offset >= base && offset < base + (1u << extra)) return {p, extra, base};
        }
        return {0, 0, 0};
    }
    // Longest match the models can code: lengths 3-259, not past the block; offsets within the
    // window and within the slots of the position model the length chooses.
    std::pair<size_t, size_t> find_match(const std::vector<uint8_t>& d, size_t p, size_t end, size_t window) const {
        size_t best_len = 0, best_dist = 0;
        const size_t max_len = std::min<size_t>(259, end - p);
        for (size_t dist : {size_t(1), size_t(2), size_t(4), size_t(8), size_t(40), size_t(5000), size_t(70000)}) {
            if (dist > p || dist > window) continue;
            size_t len = 0;
            while (len < max_len && d[p + len] == d[p + len - dist]) ++len;
            if (len < 3) continue;
            const auto& model = positions_[len == 3 ? 0 : len == 4 ? 1 : 2];
            if (offset_slot(uint32_t(dist - 1)).symbol >= model.count()) continue;
            if (len > best_len) best_len = len, best_dist = dist;
        }
        return {best_len, best_dist};
    }

    void symbol(quantum::Model& m, uint32_t value) {
        m.prepare();
        uint32_t rank = 0;
        while (m.symbol(rank) != value) ++rank;
        const uint32_t total = m.cumulative(0), lo = m.cumulative(rank + 1), hi = m.cumulative(rank);
        m.take(rank);
        const uint32_t range = high_ - low_ + 1;
        high_ = low_ + uint32_t(uint64_t(range) * hi / total) - 1;
        low_ = low_ + uint32_t(uint64_t(range) * lo / total);
        while (true) {
            if ((high_ & 0x8000) == (low_ & 0x8000)) {
                emit(low_ >> 15);
            } else if ((low_ & 0x4000) && !(high_ & 0x4000)) {
                ++pending_;
                low_ -= 0x4000;
                high_ -= 0x4000;
            } else {
                break;
            }
            low_ = (low_ << 1) & 0xFFFF;
            high_ = ((high_ << 1) | 1) & 0xFFFF;
            ++shifts_;
        }
    }
    void emit(uint32_t bit) {
        code_.push_back(bit != 0);
        for (; pending_ > 0; --pending_) code_.push_back(bit == 0);
    }
    // Raw bits are read by the decoder right after the code bits it has taken so far.
    void raw(uint32_t value, uint32_t bits) {
        std::vector<bool> v;
        for (uint32_t b = bits; b-- > 0;) v.push_back((value >> b) & 1);
        if (bits) raws_.push_back({16 + shifts_, v});
    }
    void start_block() {
        low_ = 0, high_ = 0xFFFF, pending_ = 0, shifts_ = 0;
        code_.clear();
        raws_.clear();
    }
    std::vector<uint8_t> finish_block() {
        ++pending_;
        emit(low_ >= 0x4000);
        size_t need = 16 + shifts_;
        if (code_.size() < need) code_.resize(need, false);
        std::vector<bool> all;
        size_t r = 0;
        for (size_t i = 0; i <= code_.size(); ++i) {
            for (; r < raws_.size() && raws_[r].first == i; ++r) all.insert(all.end(), raws_[r].second.begin(), raws_[r].second.end());
            if (i < code_.size()) all.push_back(code_[i]);
        }
        std::vector<uint8_t> out((all.size() + 7) / 8 + 2, 0);
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i]) out[i / 8] |= uint8_t(0x80 >> (i % 8));
        }
        return out;
    }

    uint32_t window_bits_;
    quantum::Model selector_, length_;
    std::array<quantum::Model, 4> literal_;
    std::array<quantum::Model, 3> positions_;
    uint32_t low_ = 0, high_ = 0xFFFF, pending_ = 0;
    size_t shifts_ = 0;
    std::vector<bool> code_;
    std::vector<std::pair<size_t, std::vector<bool>>> raws_;
};

relic_codec_test::Encoded encode(const std::vector<uint8_t>& data, uint32_t window_bits) {
    QuantumEncoder enc(window_bits);
    relic_codec_test::Encoded e;
    for (size_t at = 0; at < data.size(); at += BLOCK) {
        size_t end = std::min(data.size(), at + BLOCK);
        e.blocks.push_back(enc.block(data, at, end));
        e.sizes.push_back(uint32_t(end - at));
    }
    return e;
}

// A one-folder, one-file cabinet of Quantum data blocks (checksums 0: not checked).
relic::Result<std::vector<uint8_t>> decode(const relic_codec_test::Encoded& e, uint32_t window_bits) {
    auto d = quantum::Decoder::create(window_bits);
    if (!d) return std::unexpected(d.error());
    std::vector<uint8_t> out;
    for (size_t i = 0; i < e.blocks.size(); ++i) {
        auto r = d->decode_block(e.blocks[i], e.sizes[i], i == 0);
        if (!r) return std::unexpected(r.error());
        out.insert(out.end(), r->begin(), r->end());
    }
    return out;
}

}  // namespace

TEST(Quantum, CabinetsThatCabextractAccepts) {
    TESTKIT_REQUIRE_TOOL("cabextract");
    testkit::TempDir dir;
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        uint32_t window_bits;
    };
    std::vector<Case> cases = {
        {"text 2^15", testkit::text_bytes(200000, 1), 15},
        {"x86 2^21", relic_codec_test::x86_code(300000), 21},
        {"pcm 2^16", relic_codec_test::pcm_samples(150000), 16},
        {"random 2^17", testkit::random_bytes(70000, 2), 17},
        {"short 2^10", testkit::text_bytes(5000, 3), 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = encode(c.data, c.window_bits);
        auto cab = dir / "q.cab";
        testkit::write_file(cab, relic_codec_test::one_file_cabinet(e, uint16_t(2 | (4 << 4) | (c.window_bits << 8)), uint32_t(c.data.size())));
        auto r = testkit::run("cabextract -q -p " + testkit::sh_quote(cab.string()));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        ASSERT_TRUE(std::vector<uint8_t>(r.out.begin(), r.out.end()) == c.data) << "cabextract differs";
        auto ours = decode(e, c.window_bits);
        ASSERT_TRUE(ours) << ours.error().display();
        EXPECT_TRUE(*ours == c.data);

        // The same cabinet through the cabinet reader, block by block from its folder stream.
        auto archive =
            relic::open(relic::Kind::Cab, std::make_unique<codecs::io::OwnedMemoryReader>(testkit::read_file(cab)));
        ASSERT_TRUE(archive) << archive.error().display();
        EXPECT_EQ((*archive)->entries()[0].method, "Quantum:" + std::to_string(c.window_bits));
        std::vector<uint8_t> extracted;
        testkit::RecordingSink::SharedBytes writer(extracted);
        relic::GoOn go;
        auto n = (*archive)->extract(0, std::nullopt, writer, go);
        ASSERT_TRUE(n) << n.error().display();
        EXPECT_TRUE(extracted == c.data);
    }
}

TEST(Quantum, ModelRescales) {
    // Every symbol decoded adds 8 to the total: 3800 is passed after a few hundred, and the last
    // rank keeps a frequency of at least 1 through the halvings.
    quantum::Model m(0, 7);
    uint32_t rescales = 0, previous = m.cumulative(0);
    for (int i = 0; i < 5000; ++i) {
        m.prepare();
        if (m.cumulative(0) < previous) ++rescales;
        EXPECT_GE(m.cumulative(m.count() - 1), 1u);
        EXPECT_LE(m.cumulative(0), 3800u + 8);
        previous = m.cumulative(0) + 8;
        m.take(m.count() - 1);  // always the last rank: it climbs to the front at the 4th rescale
    }
    EXPECT_GT(rescales, 8u);
    EXPECT_EQ(m.symbol(0), 6);
}

TEST(Quantum, WindowRules) {
    // 32 KiB blocks in a 32 KiB window: the second block restarts at 0 and copies from the end of
    // the first, its source wrapping at the window end.
    std::vector<uint8_t> data = testkit::random_bytes(BLOCK, 9);
    data.insert(data.end(), data.begin(), data.begin() + BLOCK);
    auto e = encode(data, 15);
    auto ours = decode(e, 15);
    ASSERT_TRUE(ours) << ours.error().display();
    EXPECT_TRUE(*ours == data);

    auto d = quantum::Decoder::create(15);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->decode_block(std::vector<uint8_t>{0}, 1, true).error().display(), "corrupt data: bad Quantum data");
    EXPECT_EQ(d->decode_block(std::vector<uint8_t>(100, 0), 32769, true).error().display(),
              "corrupt data: bad Quantum data");
    EXPECT_EQ(quantum::Decoder::create(22).error().display(), "unsupported: Quantum window 2^22");

    // The first match of a folder reaching before its first byte.
    auto far = d->decode_block(QuantumEncoder(15).first_item_far_match(), 3, true);
    ASSERT_FALSE(far);
    EXPECT_EQ(far.error().display(), "corrupt data: bad Quantum data");
}
