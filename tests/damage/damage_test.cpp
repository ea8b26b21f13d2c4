// Archives damaged one byte at a time: every damaged extraction either reports a failure or gives
// exactly the undamaged archive's files. Archives come from the reference tools at test time, the RAR
// ones from the committed fixtures.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "arkiv/archive.hpp"
#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;

using Tree = std::map<std::string, std::vector<uint8_t>>;

// Maps each regular file's path below root to its bytes, so two extractions can be compared with
// ==. Links and folders are left out. A root that does not exist gives an empty map, because the
// directory iterator would throw on it.
Tree tree(const fs::path& root) {
    Tree out;
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && !e.is_symlink()) out[fs::relative(e.path(), root).string()] = testkit::read_file(e.path());
    return out;
}

// Opens and extracts one archive: the files it gave, or nothing when a failure was reported anywhere.
std::optional<Tree> extract(const fs::path& archive, const fs::path& dest, const char* password) {
    auto ctx = arkiv::OpContext::create();
    if (password) ctx.prompter = std::make_shared<arkiv::PresetPassword>(arkiv::Password(password));
    auto a = arkiv::open(archive, ctx);
    if (!a) return std::nullopt;
    arkiv::ExtractRequest req;
    req.destination = dest;
    auto x = a->backend->extract(req, ctx);
    // One failed file makes the whole extraction count as reported, even if the others were
    // written.
    if (!x || !x->failures.empty()) return std::nullopt;
    // An empty map is not the same as nullopt. An extraction that claims success but writes no
    // files returns the empty map, which differs from the expected tree and fails the test.
    return tree(dest);
}

// The byte ranges of the names in a ZIP's local and central headers: a flip there renames an entry,
// which a format without header checksums cannot notice.
std::vector<std::pair<size_t, size_t>> zip_name_ranges(const std::vector<uint8_t>& z) {
    // Ranges are half-open. A local header has 30 fixed bytes with the name's length at offset 26,
    // a central one 46 with the length at 28. A local header at 0 for notes.txt thus gives 30 to
    // 39. The loop's bound of 46 bytes covers the length reads of both kinds.
    std::vector<std::pair<size_t, size_t>> out;
    const auto le16 = [&](size_t at) { return size_t(z[at] | z[at + 1] << 8); };
    for (size_t i = 0; i + 46 <= z.size(); ++i) {
        if (z[i] != 'P' || z[i + 1] != 'K') continue;
        if (z[i + 2] == 3 && z[i + 3] == 4) out.emplace_back(i + 30, i + 30 + le16(i + 26));
        if (z[i + 2] == 1 && z[i + 3] == 2) out.emplace_back(i + 46, i + 46 + le16(i + 28));
    }
    return out;
}

// One way to get an archive: either make or fixture is set and the other is null. The password is
// null for unencrypted archives and serves both the intact and the damaged copies.
struct DamageCase {
    // Also becomes the test's name, so it must be unique and hold just letters, digits and
    // underscores, as GoogleTest requires.
    const char* label;
    // A shell command run in the test folder, which holds the source tree "src"; it makes "archive".
    // Empty for a committed fixture.
    const char* make;
    const char* fixture;
    const char* password;
    // Set for ZIP archives, whose name bytes are then left out of the flips. For the other formats
    // no sampled byte is exempt.
    bool zip = false;
};

class Damage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(Damage, IsReportedOrChangesNothing) {
    const DamageCase& c = GetParam();
    testkit::TempDir dir;
    fs::path archive = dir / "archive";
    if (c.make) {
        TESTKIT_REQUIRE_TOOL("7zz");
        TESTKIT_REQUIRE_TOOL("zip");
        fs::create_directories(dir / "src/folder");
        testkit::write_file(dir / "src/notes.txt", testkit::text_bytes(3000, 1));
        testkit::write_file(dir / "src/noise.bin", testkit::random_bytes(1500, 2));
        testkit::write_file(dir / "src/folder/inner.txt", testkit::text_bytes(900, 3));
        auto made = testkit::run("cd " + testkit::sh_quote(dir.path().string()) + " && " + c.make);
        ASSERT_EQ(made.exit_code, 0) << made.err;
    } else {
        fs::copy_file(testkit::repo_fixture(c.fixture), archive);
    }
    const auto pristine = testkit::read_file(archive);
    const auto expected = extract(archive, dir / "pristine", c.password);
    // The intact archive must extract and give files. With an empty baseline, a damaged archive
    // that silently yields nothing would count as unchanged.
    ASSERT_TRUE(expected && !expected->empty());
    const auto names = c.zip ? zip_name_ranges(pristine) : std::vector<std::pair<size_t, size_t>>{};

    constexpr size_t kFlips = 48;
    for (size_t k = 0; k < kFlips; ++k) {
        // Spreads the flips evenly from the first byte (k = 0) to the last (k = 47). For 4701
        // bytes the step is 4700 / 47 = 100. Multiplying before dividing keeps the rounding from
        // adding up.
        size_t at = (pristine.size() - 1) * k / (kFlips - 1);
        bool in_name = false;
        for (auto [from, to] : names) in_name = in_name || (at >= from && at < to);
        if (in_name) continue;
        auto damaged = pristine;
        // The mask runs from 0x10 to 0x16 and is never zero, so the byte really changes; k = 9
        // gives 0x12. Each round starts from a fresh copy, so exactly one byte differs from the
        // intact archive.
        damaged[at] ^= uint8_t(0x10 + k % 7);
        fs::path path = dir / ("damaged" + std::to_string(k));
        testkit::write_file(path, damaged);
        auto got = extract(path, dir / ("out" + std::to_string(k)), c.password);
        EXPECT_TRUE(!got || *got == *expected)
            << c.label << ": byte " << at << " of " << pristine.size() << " changed the files without a failure";
        fs::remove_all(dir / ("out" + std::to_string(k)));
        fs::remove(path);
    }
}

// Tar has checksums for its headers but none for file contents, so the tar cases rely on the check
// value of the gzip, xz or zstd stream around them. ZIP and 7z archives are made under their usual
// extension and then renamed to the common name.
INSTANTIATE_TEST_SUITE_P(
    Formats, Damage,
    ::testing::Values(
        DamageCase{"zip_aes_stored", "cd src && 7zz a -bd -tzip -mem=AES256 -mx0 -ppw ../archive.zip . >/dev/null && mv ../archive.zip ../archive", nullptr, "pw", true},
        DamageCase{"zip_aes_deflated", "cd src && 7zz a -bd -tzip -mem=AES256 -mx5 -ppw ../archive.zip . >/dev/null && mv ../archive.zip ../archive", nullptr, "pw", true},
        DamageCase{"zip_zipcrypto", "cd src && zip -q -r -P pw ../archive.zip . && mv ../archive.zip ../archive", nullptr, "pw", true},
        DamageCase{"sevenz", "cd src && 7zz a -bd -t7z ../archive.7z . >/dev/null && mv ../archive.7z ../archive", nullptr, nullptr},
        DamageCase{"sevenz_encrypted", "cd src && 7zz a -bd -t7z -ppw ../archive.7z . >/dev/null && mv ../archive.7z ../archive", nullptr, "pw"},
        DamageCase{"sevenz_encrypted_headers", "cd src && 7zz a -bd -t7z -mhe=on -ppw ../archive.7z . >/dev/null && mv ../archive.7z ../archive", nullptr, "pw"},
        DamageCase{"tar_gz", "tar -cf - -C src . | gzip -9 > archive", nullptr, nullptr},
        DamageCase{"tar_xz", "tar -cf - -C src . | xz > archive", nullptr, nullptr},
        DamageCase{"tar_zst", "tar -cf - -C src . | zstd -q --check > archive", nullptr, nullptr},
        DamageCase{"rar3_folders", nullptr, "rarfile/rar3-subdirs.rar", nullptr},
        DamageCase{"rar3_solid", nullptr, "rarfile/rar3-solid.rar", nullptr},
        DamageCase{"rar5_files", nullptr, "rarfile/rar5-blake.rar", nullptr},
        DamageCase{"rar5_encrypted", nullptr, "rarfile/rar5-psw.rar", "password"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
