// The LRZIP decoder over hand-built files: version 0.6 chunks with stored blocks, so that each
// case shows one rule of the chunk layout or of match expansion.
#include <gtest/gtest.h>

#include <cstring>

#include "arkiv/backend/lrzip/reader.hpp"
#include "codecs/checksum.hpp"

namespace {

using arkiv::backend::lrzip::Header;
using arkiv::backend::lrzip::LrzipReader;

void put(std::vector<uint8_t>& out, uint64_t v, size_t width) {
    for (size_t i = 0; i < width; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

struct Rec {
    uint8_t type;
    uint16_t length;
    uint32_t distance;  // matches only
};

// Control stream bytes (width-4 distances), ending with the end record and the CRC of `expected`.
std::vector<uint8_t> control(const std::vector<Rec>& recs, const std::string& expected, bool end = true) {
    std::vector<uint8_t> c;
    for (const Rec& r : recs) {
        c.push_back(r.type);
        put(c, r.length, 2);
        if (r.type != 0) put(c, r.distance, 4);
    }
    if (end) {
        c.push_back(0);
        put(c, 0, 2);
        put(c, arkiv::backend::lrzip::chunk_checksum({reinterpret_cast<const uint8_t*>(expected.data()), expected.size()}), 4);
    }
    return c;
}

struct Layout {
    uint64_t expected_size = 0;
    uint64_t chunk_size = 0;
    bool cyclic = false;  // the literal block's next offset points back at itself
};

// One last chunk (width 4) holding a stored control block and a stored literal block.
std::vector<uint8_t> lrzip_file(const std::vector<uint8_t>& ctl, const std::string& literals, const Layout& layout = {}) {
    std::vector<uint8_t> f = {'L', 'R', 'Z', 'I', 0, 6};
    put(f, layout.expected_size, 8);
    f.insert(f.end(), {0, 0, 93});
    put(f, 1 << 16, 4);
    f.insert(f.end(), {0, 0, 0});
    f.push_back(4);  // offset width
    f.push_back(1);  // last chunk
    put(f, layout.chunk_size, 4);
    const uint64_t h = 13;
    const uint64_t ctl_at = 2 * h, lit_at = ctl_at + h + ctl.size();
    f.push_back(3), put(f, 0, 4), put(f, 0, 4), put(f, ctl_at, 4);
    f.push_back(3), put(f, 0, 4), put(f, 0, 4), put(f, lit_at, 4);
    f.push_back(3), put(f, ctl.size(), 4), put(f, ctl.size(), 4), put(f, 0, 4);
    f.insert(f.end(), ctl.begin(), ctl.end());
    f.push_back(3), put(f, literals.size(), 4), put(f, literals.size(), 4), put(f, layout.cyclic ? lit_at : 0, 4);
    f.insert(f.end(), literals.begin(), literals.end());
    return f;
}

struct Outcome {
    std::string bytes;
    std::string error;
    codecs::io::IoKind kind = codecs::io::IoKind::Other;
};

Outcome decode(std::vector<uint8_t> file, std::optional<uint64_t> memory_limit = std::nullopt) {
    auto header = arkiv::backend::lrzip::parse_header(file);
    EXPECT_TRUE(header.has_value());
    uint64_t end = file.size();
    LrzipReader reader(memory_limit, std::make_unique<codecs::io::OwnedMemoryReader>(std::move(file)), *header, end);
    Outcome out;
    std::vector<uint8_t> buf(4096);
    for (;;) {
        auto n = reader.read(buf);
        if (!n) {
            out.error = n.error().display();
            out.kind = n.error().kind();
            return out;
        }
        if (*n == 0) return out;
        out.bytes.append(reinterpret_cast<const char*>(buf.data()), *n);
    }
}

TEST(LrzipDecoder, ExpandsLiteralsAndMatches) {
    struct Case {
        const char* name;
        std::vector<Rec> recs;
        std::string literals;
        std::string expected;
    };
    const Case cases[] = {
        // Distance 1 repeats the last byte; distance equal to the output length copies from its start.
        {"repeat_last", {{0, 3, 0}, {1, 4, 1}}, "abc", "abccccc"},
        {"from_start", {{0, 3, 0}, {1, 5, 3}}, "xyz", "xyzxyzxy"},
        {"literal_after_match", {{0, 2, 0}, {1, 2, 2}, {0, 1, 0}}, "hi!", "hihi!"},
    };
    for (const Case& c : cases) {
        auto out = decode(lrzip_file(control(c.recs, c.expected), c.literals));
        EXPECT_EQ(out.error, "") << c.name;
        EXPECT_EQ(out.bytes, c.expected) << c.name;
    }
}

TEST(LrzipDecoder, RejectsBrokenChunks) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        const char* error;
    };
    auto crc_bad = control({{0, 3, 0}}, "abd");
    const Case cases[] = {
        {"no_end_record", lrzip_file(control({{0, 3, 0}}, "abc", false), "abc"), "failed to fill whole buffer"},
        {"crc", lrzip_file(crc_bad, "abc"), "LRZIP chunk CRC32 mismatch"},
        {"distance_past_output", lrzip_file(control({{0, 2, 0}, {1, 2, 3}}, "ab"), "ab"), "LRZIP match offset out of range"},
        {"distance_zero", lrzip_file(control({{0, 2, 0}, {1, 2, 0}}, "ab"), "ab"), "LRZIP match offset out of range"},
        {"literals_short", lrzip_file(control({{0, 9, 0}}, "abc"), "abc"), "failed to fill whole buffer"},
        {"cyclic", lrzip_file(control({{0, 3, 0}}, "abc"), "abc", {.cyclic = true}), "invalid or cyclic LRZIP block offset"},
    };
    for (const Case& c : cases) {
        auto out = decode(c.file);
        EXPECT_EQ(out.error, c.error) << c.name;
        // A damaged chunk yields none of its bytes.
        EXPECT_EQ(out.bytes, "") << c.name;
    }
}

TEST(LrzipDecoder, StoredBlockLengthsMustAgree) {
    auto file = lrzip_file(control({{0, 3, 0}}, "abc"), "abc");
    // The literal block's decoded length (after its type byte and compressed length) made 4.
    size_t lit_header = file.size() - 3 - 13;
    file[lit_header + 5] = 4;
    EXPECT_EQ(decode(file).error, "LRZIP stored block length mismatch");
}

// A few bytes of control records can claim gigabytes of matches; the chunk's output stops at what
// the file declares (its chunk size, the expected size) or at the memory limit.
TEST(LrzipDecoder, ChunkOutputIsCapped) {
    std::vector<Rec> flood = {{0, 1, 0}};
    for (int i = 0; i < 4000; ++i) flood.push_back({1, 65535, 1});
    auto ctl = control(flood, "");
    struct Case {
        const char* name;
        Layout layout;
        std::optional<uint64_t> memory_limit;
    };
    const Case cases[] = {
        {"expected_size", {.expected_size = 1000}, std::nullopt},
        {"chunk_size", {.chunk_size = 5000}, std::nullopt},
        {"memory_limit", {}, 1 << 20},
    };
    for (const Case& c : cases) {
        auto out = decode(lrzip_file(ctl, "a", c.layout), c.memory_limit);
        EXPECT_EQ(out.kind, codecs::io::IoKind::OutOfMemory) << c.name << ": " << out.error;
        EXPECT_EQ(out.bytes, "") << c.name;
    }
}

TEST(LrzipDecoder, Md5FileEndsBeforeItsDigestAndSkipsChunkCrc) {
    std::string expected = "abcabc";
    auto ctl = control({{0, 3, 0}, {1, 3, 3}}, "");  // a wrong CRC: it must not be read
    ctl.erase(ctl.end() - 4, ctl.end());
    auto file = lrzip_file(ctl, "abc", {.expected_size = 0});
    file[21] = 1;
    file.insert(file.end(), 16, 0xEE);
    auto header = arkiv::backend::lrzip::parse_header(file);
    uint64_t end = file.size() - 16;
    LrzipReader reader(std::nullopt, std::make_unique<codecs::io::OwnedMemoryReader>(file), *header, end);
    std::vector<uint8_t> buf(64);
    auto n = codecs::io::read_full(reader, buf);
    ASSERT_TRUE(n.has_value()) << n.error().display();
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + long(*n)), expected);
}

}  // namespace
