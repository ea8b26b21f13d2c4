// Intel HEX texts: regions joined and split as the records place them, every record rule, and
// binutils' objcopy as the oracle for what a region holds.
#include <gtest/gtest.h>

#include <filesystem>

#include "testkit.hpp"
#include "text_support.hpp"

namespace {

namespace fs = std::filesystem;

// One record with its checksum: ":" count, address, type, data, checksum in upper-case hex.
std::string record(uint8_t type, uint16_t address, const std::vector<uint8_t>& data, int checksum_error = 0) {
    std::vector<uint8_t> bytes = {uint8_t(data.size()), uint8_t(address >> 8), uint8_t(address), type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t b : bytes) sum = uint8_t(sum + b);
    bytes.push_back(uint8_t(-sum + checksum_error));
    std::string out = ":";
    for (uint8_t b : bytes) {
        const char* digits = "0123456789ABCDEF";
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out + "\r\n";
}

std::vector<uint8_t> sixteen(uint8_t first) {
    std::vector<uint8_t> v(16);
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(first + i);
    return v;
}

const std::string END = record(1, 0, {});

TEST(IntelHex, RecordsBecomeRegionsInFileOrder) {
    struct Case {
        std::string text;
        std::vector<std::string> names;
        std::vector<uint64_t> sizes;
    };
    const Case cases[] = {
        // Two adjacent records join; a jump starts a second region and the names become numbers.
        {record(0, 0x0000, sixteen(0)) + record(0, 0x0010, sixteen(16)) + END, {""}, {32}},
        {record(0, 0x0000, sixteen(0)) + record(0, 0x0010, sixteen(16)) + record(0, 0x0100, sixteen(0)) + END,
         {"0", "1"}, {32, 16}},
        // A record before the last one's start is a new region, never merged back.
        {record(0, 0x0010, sixteen(0)) + record(0, 0x0000, sixteen(0)) + END, {"0", "1"}, {16, 16}},
        // No data at all: an empty archive.
        {END, {}, {}},
    };
    for (const auto& c : cases) {
        auto archive = relic_test::open_bytes(relic::Kind::Ihex, testkit::bytes_of(c.text));
        ASSERT_TRUE(archive) << archive.error().display();
        auto entries = (*archive)->entries();
        ASSERT_EQ(entries.size(), c.names.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].name, c.names[i]);
            EXPECT_EQ(entries[i].size, c.sizes[i]);
        }
        EXPECT_EQ((*archive)->info().physical_size, c.text.size());
    }
}

TEST(IntelHex, BrokenRulesFailTheOpen) {
    const std::string data = record(0, 0, sixteen(0));
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"", "corrupt data: not an Intel HEX file"},
        {" " + data + END, "corrupt data: not an Intel HEX file"},
        {data, "corrupt data: Intel HEX file without end record"},
        {record(0, 0, sixteen(0), 1) + END, "CRC mismatch"},
        {data + std::string(20, ' ') + END, "corrupt data: bad Intel HEX record"},
        {data + "x" + END, "corrupt data: bad Intel HEX record"},
        {record(0, 0, {}) + END, "corrupt data: bad Intel HEX record"},
        {record(4, 1, {0, 1}) + END, "corrupt data: bad Intel HEX record"},
        {record(2, 0, {1}) + END, "corrupt data: bad Intel HEX record"},
        {record(6, 0, {}) + END, "corrupt data: bad Intel HEX record"},
        {record(1, 0, {1}), "corrupt data: bad Intel HEX record"},
        {":10000000", "corrupt data: bad Intel HEX record"},
        {":1G" + data.substr(3) + END, "corrupt data: bad Intel HEX record"},
    };
    for (const auto& c : cases) {
        auto archive = relic_test::open_bytes(relic::Kind::Ihex, testkit::bytes_of(c.text));
        ASSERT_FALSE(archive) << c.text;
        EXPECT_EQ(archive.error().display(), c.error) << c.text;
    }
}

TEST(IntelHex, TextAfterTheEndRecordIsNotCounted) {
    const std::string text = record(0, 0, sixteen(0)) + END;
    auto archive = relic_test::open_bytes(relic::Kind::Ihex, testkit::bytes_of(text + "trailing words\n"));
    ASSERT_TRUE(archive) << archive.error().display();
    EXPECT_EQ((*archive)->info().physical_size, text.size());
}

// objcopy writes the records; the regions hold the bytes it was given, placed past the 64 KiB
// boundary through extended linear address records and, for a second section, in a second region.
TEST(IntelHex, RegionsHoldWhatObjcopyWrote) {
    TESTKIT_REQUIRE_TOOL("objcopy");
    testkit::TempDir dir;
    auto payload = testkit::random_bytes(70000, 7);
    testkit::write_file(dir / "payload.bin", payload);
    auto made = testkit::run("cd " + testkit::sh_quote(dir.path().string()) +
                             " && objcopy -I binary -O ihex --change-addresses 0x0800fff0 payload.bin payload.hex");
    ASSERT_EQ(made.exit_code, 0) << made.err;
    auto archive = relic_test::open_bytes(relic::Kind::Ihex, testkit::read_file(dir / "payload.hex"));
    ASSERT_TRUE(archive) << archive.error().display();
    ASSERT_EQ((*archive)->entries().size(), 1u);
    auto out = relic_test::extract(**archive, 0);
    ASSERT_TRUE(out.result) << out.result.error().display();
    EXPECT_TRUE(out.bytes == payload);
}

}  // namespace
