// decmpfs decoding on its own: every supported type against the test-side writer, the markers of
// units kept uncompressed, and headers that claim more than their data holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "decmpfs_writer.hpp"
#include "relic/decmpfs/decmpfs.hpp"
#include "testkit.hpp"

namespace {

class BytesFork final : public relic::decmpfs::Fork {
public:
    explicit BytesFork(std::vector<uint8_t> b) : bytes_(std::move(b)) {}
    uint64_t size() const override { return bytes_.size(); }
    relic::Result<void> read(uint64_t pos, std::span<uint8_t> out) const override {
        if (pos > bytes_.size() || out.size() > bytes_.size() - pos) return std::unexpected(relic::Error::corrupt("short fork"));
        std::memcpy(out.data(), bytes_.data() + pos, out.size());
        return {};
    }

private:
    std::vector<uint8_t> bytes_;
};

// Keeps the bytes and the largest single write.
struct Recorder final : codecs::io::Writer {
    std::vector<uint8_t> bytes;
    size_t largest = 0;
    codecs::io::IoResult<void> write(std::span<const uint8_t> data) override {
        bytes.insert(bytes.end(), data.begin(), data.end());
        largest = std::max(largest, data.size());
        return {};
    }
};

relic::Result<uint64_t> decode(const decmpfs_writer::Compressed& c, Recorder& out, bool with_fork = true) {
    BytesFork fork(c.fork);
    return relic::decmpfs::decode(c.attribute, with_fork ? &fork : nullptr, "HFS+", out);
}

TEST(Decmpfs, EveryTypeDecodesToTheOriginal) {
    const auto small = testkit::text_bytes(3000, 4);
    const auto large = testkit::text_bytes(200000, 5);  // four chunks, the last one short
    for (uint32_t type : {3u, 4u, 7u, 8u, 11u, 12u}) {
        const auto& data = type % 2 ? small : large;
        Recorder out;
        auto n = decode(decmpfs_writer::compress(type, data), out);
        ASSERT_TRUE(n) << type << ": " << n.error().display();
        EXPECT_EQ(*n, data.size()) << type;
        EXPECT_EQ(out.bytes, data) << type;
        // Fork types go out chunk by chunk, never as one buffer of the whole file.
        if (type % 2 == 0) {
            EXPECT_LE(out.largest, decmpfs_writer::CHUNK) << type;
        }
    }
}

TEST(Decmpfs, UnitsKeptUncompressedAreCopied) {
    const std::vector<uint8_t> data = {'p', 'l', 'a', 'i', 'n'};
    // Zlib marks them with a first byte whose low nibble is 0xF, LZVN with its end opcode 0x06.
    for (auto [type, marker] : {std::pair{3u, uint8_t(0xFF)}, std::pair{7u, uint8_t(0x06)}}) {
        auto attribute = decmpfs_writer::header(type, data.size());
        attribute.push_back(marker);
        attribute.insert(attribute.end(), data.begin(), data.end());
        Recorder out;
        ASSERT_TRUE(decode({attribute, {}}, out)) << type;
        EXPECT_EQ(out.bytes, data) << type;
    }
}

TEST(Decmpfs, DamagedOrOverclaimingDataIsRefused) {
    const auto data = testkit::text_bytes(100000, 6);
    auto overclaim = [](decmpfs_writer::Compressed c) {
        codecs::set_le64(c.attribute.data() + 8, uint64_t(1) << 40);
        return c;
    };
    auto garbled = decmpfs_writer::compress(3, testkit::text_bytes(3000, 7));
    garbled.attribute[20] ^= 0x55;
    struct Case {
        const char* what;
        decmpfs_writer::Compressed c;
        bool with_fork;
        const char* error;
    };
    const Case cases[] = {
        {"inline 2^40", overclaim(decmpfs_writer::compress(7, testkit::text_bytes(3000, 7))), true,
         "unsupported: HFS+: decmpfs size 1099511627776 exceeds what its "},
        {"zlib fork 2^40", overclaim(decmpfs_writer::compress(4, data)), true,
         "unsupported: HFS+: decmpfs chunk count does not match the size"},
        {"LZVN fork 2^40", overclaim(decmpfs_writer::compress(8, data)), true,
         "unsupported: HFS+: decmpfs chunk count does not match the size"},
        {"no fork", decmpfs_writer::compress(12, data), false,
         "unsupported: HFS+: compressed into its resource fork, but has none"},
        {"bad zlib", garbled, true, "unsupported: HFS+: bad decmpfs zlib data"},
        {"type 5", {decmpfs_writer::header(5, 10), {}}, true, "unsupported: HFS+: decmpfs type 5"},
        {"not decmpfs", {std::vector<uint8_t>(16, 0), {}}, true, "unsupported: HFS+: bad decmpfs attribute"},
    };
    for (const auto& c : cases) {
        Recorder out;
        auto n = decode(c.c, out, c.with_fork);
        ASSERT_FALSE(n) << c.what;
        EXPECT_EQ(n.error().display().substr(0, std::strlen(c.error)), c.error) << c.what;
        EXPECT_TRUE(out.bytes.empty()) << c.what;
    }
    // A chunk that decodes to less than its share of the size.
    auto c = decmpfs_writer::compress(8, data);
    codecs::set_le64(c.attribute.data() + 8, data.size() + 10);
    Recorder out;
    EXPECT_FALSE(decode(c, out));
}

}  // namespace
