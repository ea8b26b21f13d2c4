// arkiv-tool detect over files made by independent tools, and real-world files.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "testkit.hpp"

using testkit::sh_quote;

namespace {

// One row: the command makes the file, and expected is the whole text detect must print for it. A
// second format follows after a space, as in "Gzip Tar".
struct ToolCase {
    const char* tool;     // skipped when missing
    const char* command;  // run in a folder holding a.txt, big.txt and tree/
    // Relative to that folder. It need not be the first piece of a set: the last row passes
    // z.zip.002, which has to lead to the ZIP as a whole.
    const char* file;
    const char* expected;
};

// Names without an extension, wherever the content alone should decide.
const ToolCase TOOL_CASES[] = {
    {"zip", "zip -q z.zip a.txt && mv z.zip z", "z", "Zip"},
    {"7zz", "7zz a -bd -bso0 s.7z a.txt && mv s.7z s", "s", "SevenZip"},
    {"7zz", "7zz a -bd -bso0 s.7z big.txt && head -c 4097 /bin/ls > elf && cat s.7z >> elf", "elf",
     "SevenZip"},
    {"gzip", "gzip -c a.txt > g", "g", "Gzip"},
    {"gzip", "tar cf - a.txt | gzip -c > t.tar.gz", "t.tar.gz", "Gzip Tar"},
    {"bzip2", "bzip2 -c a.txt > b", "b", "Bzip2"},
    {"xz", "xz -c a.txt > x", "x", "Xz"},
    {"xz", "xz --format=lzma -c a.txt > a.lzma", "a.lzma", "Lzma"},
    {"lzip", "lzip -c a.txt > l", "l", "Lzip"},
    {"zstd", "zstd -q -c a.txt > zs", "zs", "Zstd"},
    {"lrzip", "lrzip -q -o lr big.txt", "lr", "Lrzip"},
    {"compress", "compress -f -c big.txt > c", "c", "Compress"},
    {"tar", "tar cf t a.txt", "t", "Tar"},
    {"tar", "tar --format=v7 -cf v7 a.txt", "v7", "Tar"},
    {"cpio", "echo a.txt | cpio -o --quiet -H newc > newc", "newc", "Cpio"},
    {"cpio", "echo a.txt | cpio -o --quiet -H odc > odc", "odc", "Cpio"},
    {"cpio", "echo a.txt | cpio -o --quiet -H bin > bin", "bin", "Cpio"},
    {"gcab", "gcab -c cab a.txt", "cab", "Cab"},
    {"arj", "arj a -y j.arj a.txt >/dev/null && mv j.arj j", "j", "Arj"},
    {"wimcapture", "wimcapture tree w >/dev/null", "w", "Wim"},
    {"xorriso", "xorriso -as mkisofs -quiet -o iso tree 2>/dev/null", "iso", "Iso"},
    {"mkudffs", "truncate -s 4M udf && mkudffs udf >/dev/null", "udf", "Udf"},
    {"mksquashfs", "mksquashfs tree sq -quiet -no-progress >/dev/null", "sq", "SquashFs"},
    {"qemu-img", "qemu-img create -q -f vhdx vhdx 4M", "vhdx", "Vhdx"},
    {"qemu-img", "qemu-img create -q -f vpc vpc 4M", "vpc", "Vhd"},
    {"qemu-img", "qemu-img create -q -f vpc -o subformat=fixed vpcfixed 4M", "vpcfixed", "Vhd"},
    {"qemu-img", "qemu-img create -q -f vmdk vmdk 4M", "vmdk", "Vmdk"},
    {"qemu-img", "qemu-img create -q -f vdi vdi 4M", "vdi", "Vdi"},
    {"qemu-img", "qemu-img create -q -f qcow2 qcow 4M", "qcow", "Qcow"},
    {"mkfs.fat", "truncate -s 2M fat && mkfs.fat fat >/dev/null", "fat", "Fat"},
    {"mkntfs", "truncate -s 8M ntfs && mkntfs -F -f -q ntfs", "ntfs", "Ntfs"},
    {"mke2fs", "truncate -s 2M ext && mke2fs -q -F ext", "ext", "Ext"},
    {"sgdisk", "truncate -s 2M gpt && sgdisk -n 1:0:0 gpt >/dev/null", "gpt", "Gpt"},
    {"sfdisk", "truncate -s 2M mbr && echo 'start=2048, type=83' | sfdisk -q mbr", "mbr", "Mbr"},
    {"objcopy", "objcopy -I binary -O ihex a.txt ihex", "ihex", "Ihex"},
    {"uuencode", "uuencode a.txt a.txt > uu", "uu", "Uue"},
    {"base64", "base64 a.txt > a.b64", "a.b64", "Base64"},
    {"makensis", "printf 'OutFile \"inst.exe\"\\nSection\\nSectionEnd\\n' > s.nsi && makensis -V0 s.nsi", "inst.exe",
     "Nsis"},
    {"zip", "zip -q z.zip big.txt && split -b 3000 -a 3 --numeric-suffixes=1 z.zip z.zip.", "z.zip.002", "Zip"},
};

// Folds a failed run into the returned text, as "exit 1: " and the error output. The caller's
// single comparison then fails and shows the reason.
std::string detect_with_tool(const std::filesystem::path& file) {
    auto r = testkit::run(sh_quote(testkit::built("arkiv-tool").string()) + " detect " + sh_quote(file.string()));
    if (r.exit_code != 0) return "exit " + std::to_string(r.exit_code) + ": " + r.err;
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    // The trailing newlines are gone by now, since the expected strings have none.
    return r.out;
}

}  // namespace

// Holds no state; it only ties the tests to the row type, and GetParam returns the current row.
class ToolDetect : public testing::TestWithParam<ToolCase> {};

TEST_P(ToolDetect, FileMadeByReferenceTool) {
    const auto& c = GetParam();
    // GTEST_FAIL returns from the test, so a missing tool is reported by name and its command is
    // not run.
    if (!testkit::have_tool(c.tool)) GTEST_FAIL() << c.tool << " missing";
    // Each row works in a folder of its own, so several rows can create the same name, such as
    // z.zip, without meeting each other's files.
    testkit::TempDir dir;
    testkit::write_file(dir / "a.txt", std::string("hello, detection\n"));
    // The split row depends on this size: z.zip must come out larger than 3000 bytes, or there
    // would be no second piece to detect.
    testkit::write_file(dir / "big.txt", testkit::text_bytes(20000, 3));
    std::filesystem::create_directory(dir / "tree");
    testkit::write_file(dir / "tree" / "f.txt", std::string("inside\n"));
    auto made = testkit::run("cd " + sh_quote(dir.path().string()) + " && " + c.command);
    // Stops before detection when the command fails; otherwise a file that was never made would
    // look like a detection error.
    ASSERT_EQ(made.exit_code, 0) << c.command << "\n" << made.err;
    EXPECT_EQ(detect_with_tool(dir / c.file), c.expected) << c.command;
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolDetect, testing::ValuesIn(TOOL_CASES), [](const auto& info) {
    // The index keeps the names unique even if two files become alike once their punctuation is
    // replaced. Row 4, t.tar.gz, becomes 4_t_tar_gz.
    std::string name = std::to_string(info.index) + "_" + info.param.file;
    // GoogleTest accepts only letters, digits and underscores in these names. The cast in the loop
    // matters because isalnum is undefined for negative char values.
    for (auto& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

// A stored file and the text detect must print for it; unlike a ToolCase, no command has to run
// first.
struct FixtureCase {
    const char* fixture;
    const char* expected;
};

// Rows are copied under a neutral name before detection unless they end in ".exe", so the ELF row
// is decided without its extension while the Windows one keeps its name.
const FixtureCase FIXTURE_CASES[] = {
    {"lha_lh0.lzh", "Lzh"},       {"lha_lh6.lzh", "Lzh"},     {"lha_lh7.lzh", "Lzh"},
    {"lha_header0.lzh", "Lzh"},   {"lha_header1.lzh", "Lzh"}, {"lha_header2.lzh", "Lzh"},
    {"lha_header3.lzh", "Lzh"},   {"xar_doublelink.xar", "Xar"},
    {"cpio_svr4_gzip_rpm.rpm", "Rpm"},
    {"7zip_sfx_pe.exe", "SevenZip"},  // a Windows executable: the embedded scan decides
    {"7zip_sfx_elf.elf", "SevenZip"},
};

class ToolDetectFixture : public testing::TestWithParam<FixtureCase> {};

TEST_P(ToolDetectFixture, RealWorldFile) {
    const auto& c = GetParam();
    // The table gives bare file names; they are all looked up in the libarchive fixture folder.
    auto src = testkit::repo_fixture(std::string("libarchive/") + c.fixture);
    ASSERT_TRUE(std::filesystem::exists(src)) << src;
    testkit::TempDir dir;
    // A copy without its extension unless the name is part of the route.
    std::string leaf = std::string(c.fixture).ends_with(".exe") ? c.fixture : "copy";
    // The copy is alone in a new folder, so neighbouring fixtures cannot influence the result.
    std::filesystem::copy_file(src, dir / leaf);
    EXPECT_EQ(detect_with_tool(dir / leaf), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ToolDetectFixture, testing::ValuesIn(FIXTURE_CASES), [](const auto& info) {
    // No index is added here, so fixture names must stay different after the replacement:
    // "a-b.lzh" beside "a_b.lzh" would give the same test name twice.
    std::string name = info.param.fixture;
    for (auto& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

TEST(ToolDetectFixtures, NothingRecognised) {
    testkit::TempDir dir;
    testkit::write_file(dir / "notes", std::string("just some words\n"));
    // Runs the tool directly rather than through detect_with_tool, so that the exit code and the
    // exact error line are checked separately.
    auto r = testkit::run(sh_quote(testkit::built("arkiv-tool").string()) + " detect " + sh_quote((dir / "notes").string()));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "not an archive or unknown format\n");
}
