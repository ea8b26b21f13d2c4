#include <gtest/gtest.h>

#include "arkiv/backend/sfx/zip_offsets.hpp"
#include "codecs/bytes.hpp"
#include "testkit.hpp"

using namespace arkiv;
using backend::sfx::shift_zip_offsets;
namespace fs = std::filesystem;
using testkit::sh_quote;

namespace {

// What the shifted archive is checked against.
enum class Oracle {
    ZipAdjust,      // `zip -A` of stub and payload joined, byte for byte, and unzip
    Unzip,          // unzip alone: `zip -A` gives up on ZIP64 records and on a comment holding PK\5\6
    EndRecordOnly,  // no entries: only the end record's offset may change (unzip rejects any such archive)
};

// Shifts a copy of the payload, joins it to a stub and checks the result by the oracle; unzip must find
// nothing to complain about ("extra bytes" is what it says of offsets that were not shifted).
void expect_adjusted(const fs::path& payload, const testkit::TempDir& dir, Oracle oracle) {
    const auto stub = testkit::random_bytes(3001, 9);
    testkit::write_file(dir / "stub", stub);
    const auto original = testkit::read_file(payload);
    fs::copy_file(payload, dir / "shifted.zip", fs::copy_options::overwrite_existing);
    auto shifted = shift_zip_offsets(dir / "shifted.zip", stub.size());
    ASSERT_TRUE(shifted) << shifted.error().display();
    auto joined = stub;
    auto body = testkit::read_file(dir / "shifted.zip");
    joined.insert(joined.end(), body.begin(), body.end());
    testkit::write_file(dir / "mine.zip", joined);

    if (oracle == Oracle::EndRecordOnly) {
        auto expected = original;
        codecs::set_le32(&expected[expected.size() - 6], uint32_t(stub.size()));
        EXPECT_EQ(body, expected);
        return;
    }
    if (oracle == Oracle::ZipAdjust) {
        auto reference = testkit::run("cat " + sh_quote((dir / "stub").string()) + " " + sh_quote(payload.string()) +
                                      " > " + sh_quote((dir / "r.zip").string()) + " && zip -qA " +
                                      sh_quote((dir / "r.zip").string()));
        ASSERT_EQ(reference.exit_code, 0) << reference.err;
        EXPECT_EQ(joined, testkit::read_file(dir / "r.zip"));
    }
    auto test = testkit::run("unzip -t " + sh_quote((dir / "mine.zip").string()));
    EXPECT_EQ(test.exit_code, 0) << test.out << test.err;
    EXPECT_EQ((test.out + test.err).find("extra bytes"), std::string::npos) << test.out << test.err;
}

void make_small_tree(const fs::path& src) {
    testkit::write_file(src / "a.txt", testkit::text_bytes(5000, 1));
    testkit::write_file(src / "sub" / "b.bin", testkit::random_bytes(700, 2));
    testkit::write_file(src / "sub" / "empty", std::string());
}

}  // namespace

TEST(ShiftZipOffsets, MatchesZipAdjustOnArchivesOfOtherTools) {
    TESTKIT_REQUIRE_TOOL("zip");
    TESTKIT_REQUIRE_TOOL("unzip");
    TESTKIT_REQUIRE_TOOL("python3");
    struct Case {
        const char* what;
        std::string make;  // run in the folder holding src/, writes p.zip
        Oracle oracle;
    };
    const Case cases[] = {
        {"zip -r", "zip -qr p.zip src", Oracle::ZipAdjust},
        {"zip -fz", "zip -qr -fz p.zip src", Oracle::Unzip},
        {"zip -z", "zip -qr p.zip src && printf 'a comment\\n' | zip -qz p.zip", Oracle::ZipAdjust},
        // A comment holding the end record's signature: only the real record reaches the file's end.
        {"zip -z PK56", "zip -qr p.zip src && printf 'see PK\\005\\006 here\\n' | zip -qz p.zip", Oracle::Unzip},
        {"no entries", "python3 -c 'import zipfile; zipfile.ZipFile(\"p.zip\", \"w\").close()'",
         Oracle::EndRecordOnly},
        // A tiny ZIP64 limit makes every size and offset go to ZIP64 fields and records.
        {"ZIP64",
         "python3 -c 'import zipfile, os\nzipfile.ZIP64_LIMIT = 10\nwith zipfile.ZipFile(\"p.zip\", \"w\") as z:\n"
         "    [z.write(os.path.join(r, f), os.path.join(r, f))\n"
         "     for r, _, fs in os.walk(\"src\") for f in sorted(fs)]'",
         Oracle::Unzip},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::TempDir dir;
        make_small_tree(dir / "src");
        auto made = testkit::run("cd " + sh_quote(dir.path().string()) + " && " + c.make);
        ASSERT_EQ(made.exit_code, 0) << made.err;
        expect_adjusted(dir / "p.zip", dir, c.oracle);
    }
}

namespace {

std::vector<uint8_t> end_record(uint16_t entries, uint32_t directory_size, uint32_t directory_offset) {
    std::vector<uint8_t> r = {'P', 'K', 5, 6, 0, 0, 0, 0};
    codecs::put_le16(r, entries);
    codecs::put_le16(r, entries);
    codecs::put_le32(r, directory_size);
    codecs::put_le32(r, directory_offset);
    codecs::put_le16(r, 0);
    return r;
}

// A central header without a name or comment.
std::vector<uint8_t> central_header(uint32_t local_offset, const std::vector<uint8_t>& extra,
                                    uint16_t name_length = 0) {
    std::vector<uint8_t> h(46, 0);
    h[0] = 'P', h[1] = 'K', h[2] = 1, h[3] = 2;
    codecs::set_le16(&h[28], name_length);
    codecs::set_le16(&h[30], uint16_t(extra.size()));
    codecs::set_le32(&h[42], local_offset);
    h.insert(h.end(), extra.begin(), extra.end());
    return h;
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(ShiftZipOffsets, ThirtyTwoBitOffsetsStopBelow4GiB) {
    testkit::TempDir dir;
    const auto payload = dir / "p.zip";
    testkit::write_file(payload, end_record(0, 0, 0));
    ASSERT_TRUE(shift_zip_offsets(payload, 0xFFFFFFFE));
    EXPECT_EQ(codecs::le32(testkit::read_file(payload).data() + 16), 0xFFFFFFFEu);

    testkit::write_file(payload, end_record(0, 0, 0));
    auto over = shift_zip_offsets(payload, 0xFFFFFFFF);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().display(), "limit exceeded: ZIP offsets past 4 GiB need ZIP64 records");

    const auto one = central_header(0xFFFFFFFE, {});
    testkit::write_file(payload, concat(one, end_record(1, uint32_t(one.size()), 0)));
    auto entry_over = shift_zip_offsets(payload, 1);
    ASSERT_FALSE(entry_over);
    EXPECT_EQ(entry_over.error().tag(), Error::Tag::LimitExceeded);
}

TEST(ShiftZipOffsets, DamagedPayloads) {
    std::vector<uint8_t> zip64_field = {1, 0, 8, 0};
    codecs::put_le64(zip64_field, 100);
    std::vector<uint8_t> other_then_short = {9, 9, 1, 0, 0};  // a field whose successor would not fit
    const auto offset_in_extra = central_header(0xFFFFFFFF, zip64_field);
    std::vector<uint8_t> bad_locator = {'P', 'K', 6, 7, 0, 0, 0, 0};
    codecs::put_le64(bad_locator, 0);
    codecs::put_le32(bad_locator, 1);
    struct Case {
        const char* what;
        std::vector<uint8_t> payload;
        const char* message;
    };
    const auto entry = [](const std::vector<uint8_t>& h) { return concat(h, end_record(1, uint32_t(h.size()), 0)); };
    const Case cases[] = {
        {"no end record", testkit::random_bytes(300, 3), "end of central directory not found"},
        {"directory past the end", end_record(1, 46, 40), "central directory out of range"},
        {"entry missing", end_record(1, 0, 0), "bad central directory entry"},
        {"name past the directory", entry(central_header(0, {}, 200)), "truncated central directory entry"},
        {"no ZIP64 field", entry(central_header(0xFFFFFFFF, {})), "missing ZIP64 local header offset"},
        {"no room after a field", entry(central_header(0xFFFFFFFF, other_then_short)),
         "missing ZIP64 local header offset"},
        {"ZIP64 field too short", entry(central_header(0xFFFFFFFF, {1, 0, 0, 0})), "short ZIP64 extra field"},
        {"ZIP64 record missing", concat(concat(std::vector<uint8_t>(60, 0), bad_locator), end_record(0, 0, 0)),
         "bad ZIP64 end record"},
    };
    testkit::TempDir dir;
    for (const auto& c : cases) {
        testkit::write_file(dir / "p.zip", c.payload);
        auto result = shift_zip_offsets(dir / "p.zip", 10);
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error().display(), std::string("archive is corrupt: ZIP payload: ") + c.message) << c.what;
    }

    // The same header with its field intact: the 64-bit offset moves, the 32-bit one stays.
    testkit::write_file(dir / "p.zip", entry(offset_in_extra));
    ASSERT_TRUE(shift_zip_offsets(dir / "p.zip", 10));
    auto shifted = testkit::read_file(dir / "p.zip");
    EXPECT_EQ(codecs::le32(&shifted[42]), 0xFFFFFFFFu);
    EXPECT_EQ(codecs::le64(&shifted[50]), 110u);
    EXPECT_EQ(codecs::le32(&shifted[shifted.size() - 6]), 10u);
}
