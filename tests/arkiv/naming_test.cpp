/*
 * Checks the rules that lead from a file name to a format and from a format back to a file name.
 * Names are read from the end, so compound extensions and volume numbers come off before the
 * format or the stem is known. The work is on text alone until the last case, which needs a real
 * folder on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "arkiv/naming.hpp"
#include "testkit.hpp"

using namespace arkiv;
using naming::NameFormat;

TEST(Naming, FormatForName) {
    struct Case {
        const char* name;
        NameFormat expected;
    };
    // The first format is the outer layer, the second the archive inside it. A ".001" means Split
    // only when no known extension stands before it: "x.001" is Split, "x.7z.001" is SevenZip. Two
    // digits, as in "x.01", give no format.
    const Case cases[] = {
        {"X.TAR.GZ", {Format::Gzip, Format::Tar}},
        {"x.gz", {Format::Gzip, std::nullopt}},
        {"x.tar", {Format::Tar, std::nullopt}},
        {"x.tgz", {Format::Gzip, Format::Tar}},
        {"x.tar.z", {Format::Compress, Format::Tar}},
        {"x.tar.lzma", {Format::Lzma, Format::Tar}},
        {"x.001", {Format::Split, std::nullopt}},
        {"x.tar.gz.001", {Format::Gzip, Format::Tar}},
        {"x.7z.001", {Format::SevenZip, std::nullopt}},
        {"x.01", {}},
        {"x.r07", {Format::Rar, std::nullopt}},
        {"x.z12", {Format::Zip, std::nullopt}},
        {"x.docx", {Format::Zip, std::nullopt}},
        {"x.exe", {Format::Pe, std::nullopt}},
        {"noextension", {}},
        {"x.unknown", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(naming::format_for_name(c.name), c.expected) << c.name;
}

TEST(Naming, ArchiveStem) {
    struct Case {
        const char* path;
        const char* stem;
    };
    // A name whose extension isn't an archive's stays whole, as "report.pdf" does. ".tgz" stays
    // too, since cutting it would leave an empty stem.
    const Case cases[] = {
        {"Photos.tar.gz", "Photos"}, {"Photos.TGZ", "Photos"},       {"data.part01.rar", "data"},
        {"backup.zip.001", "backup"}, {"report.pdf", "report.pdf"}, {".tgz", ".tgz"},
        {"/a/b/x.7z", "x"},           {"Data.PART3.RAR", "Data"},   {"plain", "plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(naming::archive_stem(c.path), c.stem) << c.path;
}

TEST(Naming, DefaultExtension) {
    EXPECT_EQ(naming::default_extension(Format::Zip, true), "zip");
    // With the flag set, Zstd and Gzip get "tar." in front, while Zip keeps its plain extension.
    EXPECT_EQ(naming::default_extension(Format::Zstd, true), "tar.zst");
    EXPECT_EQ(naming::default_extension(Format::Gzip, true), "tar.gz");
    EXPECT_EQ(naming::default_extension(Format::Gzip, false), "gz");
}

TEST(Naming, OutputName) {
    namespace fs = std::filesystem;
    std::vector<fs::path> one{"/a/b/photo.jpg"};
    EXPECT_EQ(naming::output_name(one, Format::SevenZip, false), fs::path("/a/b/photo.7z"));
    // Several inputs take the name of their common folder and are placed in it: "/a/b" gives
    // "/a/b/b.zip".
    std::vector<fs::path> two{"/a/b/x.txt", "/a/b/y.txt"};
    EXPECT_EQ(naming::output_name(two, Format::Zip, false), fs::path("/a/b/b.zip"));
    std::vector<fs::path> dotfile{"/a/.profile"};
    EXPECT_EQ(naming::output_name(dotfile, Format::Zip, false), fs::path("/a/.profile.zip"));
    // The root has no name to borrow, so the fixed name "archive" is used.
    std::vector<fs::path> rootfiles{"/x", "/y"};
    EXPECT_EQ(naming::output_name(rootfiles, Format::Zip, false), fs::path("/archive.zip"));
    EXPECT_FALSE(naming::output_name({}, Format::Zip, false));

    testkit::TempDir tmp;
    // The folder must exist so that it can be told from a file. Its ".2024" is kept as part of the
    // name, whereas the ".jpg" of the photo above was replaced.
    fs::create_directories(tmp / "photos.2024");
    std::vector<fs::path> folder{tmp / "photos.2024"};
    EXPECT_EQ(naming::output_name(folder, Format::Gzip, true), tmp / "photos.2024.tar.gz");
}
