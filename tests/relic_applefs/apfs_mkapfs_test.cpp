// The APFS reader on containers mkapfs formats: a labelled, empty volume, and the refusals.
#include <gtest/gtest.h>

#include <fstream>

#include "../relic_disk/disk_support.hpp"

namespace {


// Formats a fresh 128 MiB sparse image for each test, in that test's own temporary directory, then
// opens it through disks::open_file and compares the volume info or the exact error text. The
// damage test alters copies, so the formatted image stays as mkapfs left it.
class MkapfsTest : public ::testing::Test {
protected:
    void SetUp() override {
        TESTKIT_REQUIRE_TOOL("mkapfs");
        testkit::run_ok("truncate -s 128M " + img.string() + " && mkapfs -L 'Empty Vol' " + img.string() + " >/dev/null");
    }
    testkit::TempDir tmp;
    // Initialised from tmp, so it must stay declared after it.
    const std::filesystem::path img = tmp / "c.img";
};

TEST_F(MkapfsTest, OpensWithItsLabelAndNoEntries) {
    auto archive = disks::open_file(relic::Kind::Apfs, img);
    ASSERT_TRUE(archive) << archive.error().display();
    EXPECT_EQ((*archive)->info().comment, "Empty Vol");
    EXPECT_EQ((*archive)->info().format_name, "APFS");
    EXPECT_EQ((*archive)->info().physical_size, std::filesystem::file_size(img));
    EXPECT_TRUE((*archive)->entries().empty());
}

TEST_F(MkapfsTest, DamageIsReported) {
    struct Case {
        const char* what;
        size_t at;
        // An XOR mask, not the byte to store: any nonzero value is sure to change the byte.
        uint8_t value;
        const char* error;
    };
    // Changing the magic also breaks the checksum over the block, so the first case also pins that
    // the magic is checked first.
    const Case cases[] = {
        {"no magic", 32, 'X', "corrupt data: not an APFS container"},
        {"superblock checksum", 0, 0x5A, "unsupported: APFS: bad container superblock checksum"},
    };
    for (const auto& c : cases) {
        const auto damaged = tmp / "damaged.img";
        // A new copy for each case, so damage does not add up.
        testkit::run_ok("cp --sparse=always " + img.string() + " " + damaged.string());
        {
            // Scoped so that closing the stream flushes the byte before the reader opens the copy.
            std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
            f.seekg(std::streamoff(c.at));
            const char old = char(f.get());
            // get() moved the shared file position on by one, so seek back.
            f.seekp(std::streamoff(c.at));
            f.put(char(old ^ c.value));
        }
        auto archive = disks::open_file(relic::Kind::Apfs, damaged);
        ASSERT_FALSE(archive) << c.what;
        EXPECT_EQ(archive.error().display(), c.error) << c.what;
    }
}

}  // namespace
