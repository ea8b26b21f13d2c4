// LZNT1 units from a test-side encoder and by hand, and compressed NTFS streams read from an
// in-memory volume.
#include <gtest/gtest.h>

#include <set>

#include "codecs/bytes.hpp"
#include "codecs/io.hpp"
#include "corpora.hpp"
#include "relic/codec/lznt1.hpp"
#include "relic/ntfs/compressed.hpp"
#include "relic/source.hpp"
#include "relic/util/writers.hpp"
#include "testkit.hpp"

using relic::codec::lznt1::decompress;

namespace {

// The length bits of a reference made when p bytes of the chunk are out.
uint32_t length_bits_at(size_t p) {
    uint32_t bits = 12;
    for (size_t q = p - 1; q >= 16; q >>= 1) --bits;
    return bits;
}

// A greedy LZNT1 encoder with a short hash chain; it records which length/distance splits its
// references used. Chunks that do not shrink are stored.
class Encoder {
public:
    std::vector<uint8_t> unit(std::span<const uint8_t> data) {
        std::vector<uint8_t> out;
        for (size_t at = 0; at < data.size(); at += 4096) chunk(data.subspan(at, std::min<size_t>(4096, data.size() - at)), out);
        return out;
    }
    std::set<uint32_t> splits;

private:
    void chunk(std::span<const uint8_t> c, std::vector<uint8_t>& out) {
        std::vector<uint8_t> body;
        std::vector<int> head(4096, -1), prev(c.size(), -1);
        auto hash = [&](size_t i) { return (c[i] * 33u * 33u + c[i + 1] * 33u + c[i + 2]) & 4095u; };
        size_t p = 0;
        while (p < c.size()) {
            size_t flag_at = body.size();
            body.push_back(0);
            for (int bit = 0; bit < 8 && p < c.size(); ++bit) {
                size_t best_len = 0, best_dist = 0;
                if (p > 0 && p + 3 <= c.size()) {
                    uint32_t lb = length_bits_at(p);
                    size_t max_len = std::min<size_t>((size_t(1) << lb) + 2, c.size() - p);
                    size_t max_dist = size_t(1) << (16 - lb);
                    int tries = 32;
                    for (int cand = head[hash(p)]; cand >= 0 && tries-- > 0; cand = prev[size_t(cand)]) {
                        size_t dist = p - size_t(cand);
                        if (dist > max_dist) break;
                        size_t len = 0;
                        while (len < max_len && c[size_t(cand) + len] == c[p + len]) ++len;
                        if (len > best_len) best_len = len, best_dist = dist;
                    }
                    // Runs of one byte: distance 1, which the hash chain finds only after the fact.
                    size_t len = 0;
                    while (len < max_len && c[p - 1 + len] == c[p + len]) ++len;
                    if (len > best_len) best_len = len, best_dist = 1;
                }
                size_t step = 1;
                if (best_len >= 3) {
                    uint32_t lb = length_bits_at(p);
                    splits.insert(lb);
                    body[flag_at] |= uint8_t(1 << bit);
                    codecs::put_le16(body, uint16_t((best_dist - 1) << lb | (best_len - 3)));
                    step = best_len;
                } else {
                    body.push_back(c[p]);
                }
                for (size_t k = 0; k < step; ++k, ++p) {
                    if (p + 3 <= c.size()) {
                        prev[p] = head[hash(p)];
                        head[hash(p)] = int(p);
                    }
                }
            }
        }
        if (body.size() < c.size()) {
            codecs::put_le16(out, uint16_t(0xB000 | (body.size() - 1)));
            out.insert(out.end(), body.begin(), body.end());
        } else {
            codecs::put_le16(out, uint16_t(0x3000 | (c.size() - 1)));
            out.insert(out.end(), c.begin(), c.end());
        }
    }
};

std::vector<uint8_t> compressed_chunk(std::vector<uint8_t> body) {
    std::vector<uint8_t> out;
    codecs::put_le16(out, uint16_t(0xB000 | (body.size() - 1)));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace

TEST(Lznt1, EncodedUnitsDecodeToTheirInput) {
    Encoder enc;
    for (const auto& corpus : relic_codec_test::corpora()) {
        for (size_t unit : {size_t(65536), size_t(8192), size_t(2048)}) {
            auto data = corpus.make(unit);
            auto r = decompress(enc.unit(data), unit);
            ASSERT_TRUE(r) << corpus.name << " " << r.error().display();
            EXPECT_TRUE(*r == data) << corpus.name << " " << unit;
        }
    }
    EXPECT_EQ(enc.splits, (std::set<uint32_t>{4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST(Lznt1, ShortChunksAndEndsAreZeroFilled) {
    // A chunk of 100 bytes is followed by 3,996 zeros, then the next chunk's output.
    auto text = testkit::text_bytes(100, 3);
    Encoder enc;
    auto raw = enc.unit(text);
    auto second = enc.unit(std::vector<uint8_t>(50, 'z'));
    raw.insert(raw.end(), second.begin(), second.end());
    auto r = decompress(raw, 16384);
    ASSERT_TRUE(r) << r.error().display();
    std::vector<uint8_t> expected(16384, 0);
    std::copy(text.begin(), text.end(), expected.begin());
    std::fill_n(expected.begin() + 4096, 50, 'z');
    EXPECT_TRUE(*r == expected);

    // A zero header ends the unit: everything after it is zero, whatever follows.
    auto stop = enc.unit(text);
    stop.insert(stop.end(), {0, 0});
    stop.insert(stop.end(), second.begin(), second.end());
    r = decompress(stop, 8192);
    ASSERT_TRUE(r);
    expected.resize(8192);
    std::fill_n(expected.begin() + 4096, 50, 0);
    EXPECT_TRUE(*r == expected);
}

TEST(Lznt1, ReferenceSplitChangesAfterSixteenBytes) {
    // 16 literals, then a reference with 12 length bits (distance 16, length 3 + 0x10): one past the
    // 4-bit split a length of 19 needs the wider field. After 17 bytes the field has 11 bits.
    std::vector<uint8_t> body = {0x00};
    for (int i = 0; i < 8; ++i) body.push_back(uint8_t('a' + i));
    body.push_back(0x00);
    for (int i = 8; i < 16; ++i) body.push_back(uint8_t('a' + i));
    body.push_back(0x01);
    codecs::put_le16(body, uint16_t((16 - 1) << 12 | (19 - 3)));
    auto r = decompress(compressed_chunk(body), 4096);
    ASSERT_TRUE(r) << r.error().display();
    std::string expected = "abcdefghijklmnop" "abcdefghijklmnopabc";
    EXPECT_EQ(std::string(r->begin(), r->begin() + 35), expected);

    body = {0x00};
    for (int i = 0; i < 8; ++i) body.push_back(uint8_t('a' + i));
    body.push_back(0x00);
    for (int i = 8; i < 16; ++i) body.push_back(uint8_t('a' + i));
    body.push_back(0x02);
    body.push_back('q');
    codecs::put_le16(body, uint16_t((17 - 1) << 11 | (4 - 3)));
    r = decompress(compressed_chunk(body), 4096);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(std::string(r->begin(), r->begin() + 21), "abcdefghijklmnopqabcd");
}

TEST(Lznt1, MalformedChunksFail) {
    std::vector<std::pair<const char*, std::vector<uint8_t>>> cases;
    cases.push_back({"reference first", compressed_chunk({0x01, 0x00, 0x00})});
    cases.push_back({"truncated reference", compressed_chunk({0x02, 'a', 0x00})});
    cases.push_back({"distance before the chunk", compressed_chunk({0x02, 'a', 0x00, 0x10})});
    // 'a' then a reference of length 4098 at distance 1 runs past the chunk's 4,096 bytes.
    cases.push_back({"chunk over 4096 bytes", compressed_chunk({0x02, 'a', 0xFF, 0x0F})});
    std::vector<uint8_t> past = {0x10, 0xB0, 0x00};  // 17 bytes promised, 1 present
    cases.push_back({"data past the raw bytes", past});
    for (const auto& [name, raw] : cases) {
        auto r = decompress(raw, 65536);
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().display(), "corrupt data: bad LZNT1 data") << name;
    }
}

namespace {

using relic::ntfs::DataRun;
using relic::ntfs::read_compressed;

// A volume of 512-byte clusters (units of 8 KiB) with a stream laid out in runs.
struct Volume {
    static constexpr uint32_t CLUSTER = 512;
    static constexpr size_t UNIT = 16 * CLUSTER;
    std::vector<uint8_t> bytes;
    std::vector<DataRun> runs;

    // Places bytes at the volume's end as an allocated run (whole clusters).
    void allocated(std::span<const uint8_t> data) {
        size_t at = bytes.size();
        size_t clusters = (data.size() + CLUSTER - 1) / CLUSTER;
        bytes.resize(at + clusters * CLUSTER, 0);
        std::copy(data.begin(), data.end(), bytes.begin() + ptrdiff_t(at));
        runs.push_back({1, at, clusters * CLUSTER});
    }
    void sparse(uint64_t clusters) { runs.push_back({0, 0, clusters * CLUSTER}); }
};

// Stops the work at the first write.
class StopAtOnce final : public relic::Progress {
public:
    bool keep_going() override { return false; }
    bool advance(uint64_t) override { return false; }
};

relic::Result<std::vector<uint8_t>> read_stream(const Volume& v, uint64_t size, uint32_t cluster = Volume::CLUSTER,
                                                relic::Progress* progress = nullptr) {
    auto source = relic::SharedSource::create(std::make_unique<codecs::io::OwnedMemoryReader>(v.bytes));
    if (!source) return std::unexpected(relic::Error::from_io(source.error()));
    codecs::io::VectorWriter sink;
    relic::GoOn go_on;
    relic::util::ProgressWriter out(sink, progress ? *progress : go_on);
    auto r = read_compressed(*source, v.runs, cluster, size, out);
    if (!r) return std::unexpected(r.error());
    return sink.bytes;
}

}  // namespace

TEST(NtfsCompressed, StoredCompressedAndSparseUnits) {
    Encoder enc;
    auto text = testkit::text_bytes(Volume::UNIT, 1);
    // Unit 0: fully allocated bytes that look like LZNT1 headers, passed through untouched.
    std::vector<uint8_t> stored(Volume::UNIT);
    for (size_t i = 0; i < stored.size(); i += 2) codecs::set_le16(&stored[i], 0xB123);
    // Unit 1: compressed text, its remaining clusters sparse. Unit 2: all sparse. Unit 3: a short
    // last unit, compressed, whose clusters end with the runs (the rest counts as sparse).
    auto packed = enc.unit(text);
    ASSERT_LT(packed.size(), 15 * Volume::CLUSTER);
    auto tail = testkit::text_bytes(3000, 2);
    auto packed_tail = enc.unit(tail);

    Volume v;
    v.allocated(stored);
    v.allocated(packed);
    uint64_t packed_clusters = v.runs.back().length / Volume::CLUSTER;
    v.sparse(16 - packed_clusters + 16);
    v.allocated(packed_tail);

    std::vector<uint8_t> expected = stored;
    expected.insert(expected.end(), text.begin(), text.end());
    expected.insert(expected.end(), Volume::UNIT, 0);
    expected.insert(expected.end(), tail.begin(), tail.end());
    auto r = read_stream(v, expected.size());
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_TRUE(*r == expected);

    // A run spanning two units: stored unit 0 and the start of unit 1 in one piece.
    Volume joined;
    std::vector<uint8_t> both = stored;
    both.insert(both.end(), packed.begin(), packed.end());
    joined.allocated(both);
    joined.sparse(16 - packed_clusters);
    r = read_stream(joined, 2 * Volume::UNIT);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_TRUE(std::equal(r->begin(), r->end(), expected.begin()));

    // Past the runs everything is zero; a size of 0 writes nothing.
    r = read_stream(Volume{}, 100);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, std::vector<uint8_t>(100, 0));
    r = read_stream(v, 0);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
}

TEST(NtfsCompressed, RefusedClusterSizesShortVolumesAndStops) {
    Volume v;
    v.allocated(std::vector<uint8_t>(Volume::UNIT, 7));
    for (uint32_t cluster : {0u, 3u, 8192u}) {
        auto r = read_stream(v, 10, cluster);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), "unsupported: LZNT1 cluster size " + std::to_string(cluster));
    }
    // The volume ends inside an allocated run.
    Volume cut = v;
    cut.bytes.resize(cut.bytes.size() - 100);
    auto r = read_stream(cut, Volume::UNIT);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "corrupt data: unexpected end of data");
    // A progress that says stop.
    StopAtOnce stop;
    r = read_stream(v, Volume::UNIT, Volume::CLUSTER, &stop);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tag(), relic::Error::Tag::Cancelled);
    // A run placed beyond any readable position.
    Volume far;
    far.runs.push_back({1, UINT64_MAX - 100, 16 * Volume::CLUSTER});
    r = read_stream(far, Volume::UNIT);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "corrupt data: unexpected end of data");
}
