// Packages, legacy archives, file systems and disks damaged a byte at a time or cut short: every
// damaged copy either reports a failure, when tested and when extracted, or gives the undamaged
// sample's files. Samples come from each format's own tool at test time.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "arkiv/archive.hpp"
#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;

using Tree = std::map<std::string, std::vector<uint8_t>>;

Tree tree(const fs::path& root) {
    Tree out;
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && !e.is_symlink())
            out[fs::relative(e.path(), root).string()] = testkit::read_file(e.path());
    return out;
}

// The file sizes of a tree, in order: what a format without checks on its file data or names still
// keeps when a byte of those changes.
std::vector<size_t> sizes(const Tree& t) {
    std::vector<size_t> out;
    for (const auto& [name, bytes] : t) out.push_back(bytes.size());
    std::sort(out.begin(), out.end());
    return out;
}

// Opens, tests and extracts one copy: the files it gave, or nothing when a failure was reported. A
// copy that fails its test but extracts without a word (or the reverse) fails the test here.
std::optional<Tree> outcome(const fs::path& archive, const fs::path& dest, const std::string& label) {
    auto ctx = arkiv::OpContext::create();
    auto tested_archive = arkiv::open(archive, ctx);
    if (!tested_archive) return std::nullopt;
    auto tested = tested_archive->backend->test(std::nullopt, ctx);
    const bool test_failed = !tested || !tested->failures.empty();

    auto a = arkiv::open(archive, ctx);
    if (!a) {
        ADD_FAILURE() << label << ": opened once, then not";
        return std::nullopt;
    }
    arkiv::ExtractRequest req;
    req.destination = dest;
    auto x = a->backend->extract(req, ctx);
    const bool extract_failed = !x || !x->failures.empty();
    EXPECT_EQ(test_failed, extract_failed) << label << ": test and extraction disagree";
    if (test_failed || extract_failed) return std::nullopt;
    return tree(dest);
}

enum class Checks : uint8_t {
    // Checksums over the file data and the metadata: a damaged copy fails or extracts unchanged.
    Everything,
    // No check over the file data (or, for disks, over what the file system holds): a flip there
    // changes a file's bytes unseen, so only the files' sizes must survive.
    MetadataOnly,
};

struct Sample {
    const char* label;
    const char* tool;
    // A shell command run in the test folder, which holds the source tree "src" and the script
    // below; it makes "archive".
    std::string make;
    Checks checks;
    const char* script = nullptr;  // written as "script" when given
};

// A small disk image: one FAT partition holding the source tree, behind the map sfdisk writes
// from the script given.
std::string fat_disk(const std::string& map_script) {
    return "truncate -s 3M disk && printf '" + map_script + "' | sfdisk -q disk >/dev/null && " +
           "mkfs.fat -C part 1024 >/dev/null && MTOOLS_SKIP_CHECK=1 mcopy -s -i part src/* ::/ && "
           "dd if=part of=disk bs=512 seek=2048 conv=notrunc status=none";
}

const std::string MBR_DISK = fat_disk("label: dos\\nstart=2048, size=2048, type=c\\n");
const std::string GPT_DISK =
    fat_disk("label: gpt\\nstart=2048, size=2048, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\n");

const char* NSIS_SCRIPT = R"(OutFile archive
RequestExecutionLevel user
Section
SetOutPath "$INSTDIR"
File /r src\*.*
SectionEnd
)";

// SRC names the source tree when rpmbuild runs.
const char* RPM_SPEC = R"(Name: zk
Version: 1
Release: 1
Summary: s
License: MIT
BuildArch: noarch
%description
d
%install
mkdir -p %{buildroot}/opt/zk
cp -a $SRC/. %{buildroot}/opt/zk/
%files
/opt/zk
)";

std::vector<Sample> samples() {
    return {
        {"cpio", "cpio", "cd src && find . | cpio -o -H newc --quiet > ../archive", Checks::MetadataOnly},
        {"rpm", "rpmbuild",
         "SRC=$PWD/src rpmbuild -bb --quiet --define \"_topdir $PWD/top\" --define '_binary_payload w9.gzdio' "
         "--define '_build_id_links none' script >/dev/null 2>&1 && cp top/RPMS/noarch/*.rpm archive",
         Checks::Everything, RPM_SPEC},
        {"cab", "gcab", "cd src && gcab -c -z ../archive notes.txt noise.bin folder/inner.txt", Checks::Everything},
        // jlha by its own name: `lha` may be lhasa's, which only extracts.
        {"lzh", "jlha",
         "cd src && jlha -aq ../archive.lzh notes.txt noise.bin folder/inner.txt && mv ../archive.lzh ../archive",
         Checks::Everything},
        {"arj", "arj",
         "cd src && arj a -y -r ../archive.arj notes.txt noise.bin folder >/dev/null && mv ../archive.arj ../archive",
         Checks::Everything},
        // Blocks that do not shrink (the random file) are stored as they are, without a check.
        {"squashfs_gzip", "mksquashfs", "mksquashfs src archive -noappend -quiet -no-progress -comp gzip >/dev/null",
         Checks::MetadataOnly},
        {"squashfs_xz", "mksquashfs", "mksquashfs src archive -noappend -quiet -no-progress -comp xz >/dev/null",
         Checks::MetadataOnly},
        {"cramfs", "mkfs.cramfs", "mkfs.cramfs src archive >/dev/null 2>&1", Checks::Everything},
        {"ext4", "mke2fs",
         "mke2fs -q -F -t ext4 -O metadata_csum,^has_journal -b 1024 -E root_owner=0:0 -d src archive 1M",
         Checks::MetadataOnly},
        {"udf", "genisoimage", "genisoimage -quiet -udf -o archive src 2>/dev/null", Checks::MetadataOnly},
        {"wim", "wimcapture", "wimcapture src archive --compress=lzx >/dev/null", Checks::Everything},
        {"nsis", "makensis", "makensis -V1 script >/dev/null", Checks::Everything, NSIS_SCRIPT},
        {"fat", "mcopy", "mkfs.fat -C archive 1024 >/dev/null && MTOOLS_SKIP_CHECK=1 mcopy -s -i archive src/* ::/",
         Checks::MetadataOnly},
        {"mbr", "sfdisk", MBR_DISK + " && mv disk archive", Checks::MetadataOnly},
        {"gpt", "sfdisk", GPT_DISK + " && mv disk archive", Checks::MetadataOnly},
        {"vhd", "qemu-img", MBR_DISK + " && qemu-img convert -f raw -O vpc disk archive", Checks::MetadataOnly},
        {"vmdk", "qemu-img", GPT_DISK + " && qemu-img convert -f raw -O vmdk disk archive", Checks::MetadataOnly},
        {"qcow2", "qemu-img", MBR_DISK + " && qemu-img convert -f raw -O qcow2 disk archive", Checks::MetadataOnly},
        {"vdi", "qemu-img", GPT_DISK + " && qemu-img convert -f raw -O vdi disk archive", Checks::MetadataOnly},
    };
}

void PrintTo(const Sample& s, std::ostream* out) { *out << s.label; }

class LegacyDamage : public ::testing::TestWithParam<Sample> {};

TEST_P(LegacyDamage, IsReportedOrChangesNothing) {
    const Sample& s = GetParam();
    TESTKIT_REQUIRE_TOOL(s.tool);
    testkit::TempDir dir;
    fs::create_directories(dir / "src/folder");
    testkit::write_file(dir / "src/notes.txt", testkit::text_bytes(6000, 1));
    testkit::write_file(dir / "src/noise.bin", testkit::random_bytes(1500, 2));
    testkit::write_file(dir / "src/folder/inner.txt", testkit::text_bytes(900, 3));
    if (s.script) testkit::write_file(dir / "script", std::string(s.script));
    auto made = testkit::run("cd " + testkit::sh_quote(dir.path().string()) + " && " + s.make);
    ASSERT_EQ(made.exit_code, 0) << made.err;

    const fs::path archive = dir / "archive";
    const auto pristine = testkit::read_file(archive);
    const auto expected = outcome(archive, dir / "pristine", s.label);
    ASSERT_TRUE(expected && !expected->empty()) << s.label << ": the undamaged sample does not extract";

    struct Copy {
        std::string what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Copy> copies;
    constexpr size_t FLIPS = 16;
    for (size_t k = 0; k < FLIPS; ++k) {
        // Spread over the file, off the block grid so that not every flip lands in a block's first
        // bytes.
        const size_t at = std::min(pristine.size() - 1, (pristine.size() - 1) * k / (FLIPS - 1) + 37 * k);
        auto damaged = pristine;
        damaged[at] ^= uint8_t(0x10 + k % 7);
        copies.push_back({"byte " + std::to_string(at) + " changed", std::move(damaged)});
    }
    for (size_t percent : {10, 50, 90}) {
        const size_t keep = pristine.size() * percent / 100;
        copies.push_back(
            {"cut to " + std::to_string(percent) + "%", {pristine.begin(), pristine.begin() + ptrdiff_t(keep)}});
    }
    copies.push_back({"one byte short", {pristine.begin(), pristine.end() - 1}});

    for (size_t k = 0; k < copies.size(); ++k) {
        const fs::path path = dir / ("damaged" + std::to_string(k));
        const fs::path out = dir / ("out" + std::to_string(k));
        testkit::write_file(path, copies[k].bytes);
        const std::string label =
            std::string(s.label) + ", " + copies[k].what + " of " + std::to_string(pristine.size());
        auto got = outcome(path, out, label);
        if (got && s.checks == Checks::Everything) {
            EXPECT_EQ(*got, *expected) << label << ": the files changed without a failure";
        }
        if (got && s.checks == Checks::MetadataOnly) {
            EXPECT_EQ(sizes(*got), sizes(*expected)) << label << ": files lost or cut without a failure";
        }
        fs::remove_all(out);
        fs::remove(path);
    }
}

// What the core reports names the damage, not a method it does not know.
TEST(LegacyDamageTexts, SayWhatHappened) {
    TESTKIT_REQUIRE_TOOL("mke2fs");
    TESTKIT_REQUIRE_TOOL("cpio");
    testkit::TempDir dir;
    fs::create_directories(dir / "src");
    testkit::write_file(dir / "src/first.txt", std::string("first\n"));
    testkit::write_file(dir / "src/second.txt", std::string("second\n"));
    testkit::run_ok("cd " + testkit::sh_quote(dir.path().string()) +
                    " && mke2fs -q -F -t ext4 -O metadata_csum -d src fs.img 1M >/dev/null && "
                    "printf 'first.txt\nsecond.txt\n' | (cd src && cpio -o -H newc --quiet) > a.cpio");
    auto ctx = arkiv::OpContext::create();

    // A byte of the volume name changed: the superblock's checksum no longer holds.
    auto image = testkit::read_file(dir / "fs.img");
    image[1024 + 120] ^= 1;
    testkit::write_file(dir / "damaged.img", image);
    auto ext = arkiv::open(dir / "damaged.img", ctx);
    ASSERT_FALSE(ext);
    EXPECT_EQ(ext.error().display(), "archive is corrupt: ext: Superblock checksum does not match superblock");

    // Cut inside the trailer: both members extract, and the run fails with the cut.
    auto cpio = testkit::read_file(dir / "a.cpio");
    const std::string trailer = "TRAILER!!!";
    const auto at = std::search(cpio.begin(), cpio.end(), trailer.begin(), trailer.end());
    ASSERT_NE(at, cpio.end());
    testkit::write_file(dir / "cut.cpio", std::vector<uint8_t>(cpio.begin(), at - 60));
    auto archive = arkiv::open(dir / "cut.cpio", ctx);
    ASSERT_TRUE(archive) << archive.error().display();
    arkiv::ExtractRequest req;
    req.destination = dir / "out";
    auto x = archive->backend->extract(req, ctx);
    ASSERT_FALSE(x);
    EXPECT_EQ(x.error().display(), "archive is corrupt: truncated cpio header");
    EXPECT_EQ(testkit::read_file(dir / "out/first.txt"), testkit::read_file(dir / "src/first.txt"));
    EXPECT_EQ(testkit::read_file(dir / "out/second.txt"), testkit::read_file(dir / "src/second.txt"));
}

INSTANTIATE_TEST_SUITE_P(Formats, LegacyDamage, ::testing::ValuesIn(samples()),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
