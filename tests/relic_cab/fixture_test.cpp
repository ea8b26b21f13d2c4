// libarchive's cabinet fixtures (MSZIP, LZX with E8 translation, 16-bit and literal-control data)
// against cabextract, and its damaged ones, which must fail cleanly.
#include <gtest/gtest.h>

#include <numeric>

#include "relic/open.hpp"
#include "relic_fakes.hpp"
#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;

// Returns null on failure and copies the open error into *error only when the caller passed one.
// On success *error stays untouched.
std::unique_ptr<relic::Archive> open_fixture(const std::string& name, relic::Result<void>* error = nullptr) {
    auto archive = relic::open(relic::Kind::Cab, std::make_unique<codecs::io::OwnedMemoryReader>(
                                                     testkit::read_file(testkit::repo_fixture("libarchive/" + name))));
    if (!archive) {
        if (error) *error = std::unexpected(archive.error());
        return nullptr;
    }
    return std::move(*archive);
}

class SoundFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(SoundFixture, ExtractsLikeCabextract) {
    TESTKIT_REQUIRE_TOOL("cabextract");
    testkit::TempDir tmp;
    const auto path = testkit::repo_fixture(std::string("libarchive/") + GetParam());
    ASSERT_EQ(testkit::run("cabextract -q -d " + testkit::sh_quote((tmp / "theirs").string()) + " " +
                           testkit::sh_quote(path.string()))
                  .exit_code,
              0);
    auto archive = open_fixture(GetParam());
    ASSERT_TRUE(archive);
    // Entry indices double as positions in the batch and as keys into sink.data, so the list runs
    // over every entry from 0 up, directories included.
    std::vector<size_t> all(archive->entries().size());
    std::iota(all.begin(), all.end(), size_t(0));
    testkit::RecordingSink sink;
    auto done = archive->extract_batch(all, std::nullopt, sink);
    ASSERT_TRUE(done) << done.error().display();
    size_t files = 0;
    for (size_t i : all) {
        const auto& e = archive->entries()[i];
        // Directories hold no bytes to compare, and leaving them out of the count keeps it
        // comparable with the regular files counted below.
        if (e.is_dir) continue;
        ++files;
        EXPECT_EQ(sink.data[i], testkit::read_file(tmp / "theirs" / e.name)) << e.name;
        EXPECT_EQ(e.size, sink.data[i].size());
    }
    // The loop above sees just the entries our reader lists, so a file it left out would go
    // unnoticed there. Counting what cabextract wrote catches that.
    size_t theirs = 0;
    for (const auto& f : fs::recursive_directory_iterator(tmp / "theirs")) theirs += f.is_regular_file();
    EXPECT_EQ(files, theirs);
}

INSTANTIATE_TEST_SUITE_P(Libarchive, SoundFixture,
                         ::testing::Values("cab_1.cab", "cab_2.cab", "cab_3.cab", "cab_lzx_e8.cab", "cab_lzx_16bit.cab",
                                           "cab_lzx_literal_control.cab"));

TEST(DamagedFixture, FailsWithoutCrashing) {
    for (const char* name : {"cab_lzx_oob.cab", "cab_lzx_invalid_history.cab", "cab_skip_malformed.cab"}) {
        SCOPED_TRACE(name);
        relic::Result<void> error;
        auto archive = open_fixture(name, &error);
        // Damage may show up when the archive is opened or later during extraction. Either is
        // accepted, but one of them has to report an error. A default Result<void> holds success,
        // so a false one here proves that open_fixture stored the failure.
        if (!archive) {
            EXPECT_FALSE(error);
            continue;
        }
        std::vector<size_t> all(archive->entries().size());
        std::iota(all.begin(), all.end(), size_t(0));
        testkit::RecordingSink sink;
        EXPECT_FALSE(archive->extract_batch(all, std::nullopt, sink));
    }
}

}  // namespace
