/*
 * Builds InstallShield 3 archives in memory and checks how relic lists, extracts and rejects them.
 * Is3Dir and Is3File describe the content, is3_archive turns them into bytes, and Is3Layout bends
 * single header fields away from the truth. The tests hand those bytes to reading::open_bytes and
 * compare names, sizes, methods, times, contents or error texts. Errors in the header and table
 * show on opening, errors in packed data only on extraction.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "archive_reading.hpp"
#include "codecs/bytes.hpp"
#include "dcl_writer.hpp"
#include "testkit.hpp"

namespace {

using dcl_test::DclWriter;

// Data and declared size are separate so that a test can make them disagree. A zero date and time
// stand for a file without a stamp.
struct Is3File {
    std::string name;
    std::vector<uint8_t> data;  // what lies in the data area
    uint32_t size = 0;          // the uncompressed size the entry declares
    bool stored = false;
    uint16_t dos_date = 0;
    uint16_t dos_time = 0;
};

struct Is3Dir {
    std::string name;
    std::vector<Is3File> files;
};

// The defaults give a consistent header. The deltas are signed, so a field can be moved below its
// real value as well as above it.
struct Is3Layout {
    uint16_t header_files = 0xFFFF;  // the header's file count; 0xFFFF: the real count
    int64_t archive_size_delta = 0;  // added to the real archive size in the header
    int64_t toc_offset_delta = 0;
};

// The declared size is that of the content before encoding, while data holds the encoded bytes.
Is3File dcl_file(std::string name, const std::vector<uint8_t>& content, uint8_t mode, uint8_t dict) {
    return {std::move(name), DclWriter::encode(content, mode, dict), uint32_t(content.size())};
}

Is3File stored_file(std::string name, const std::vector<uint8_t>& content) {
    return {std::move(name), content, uint32_t(content.size()), true};
}

// The archive layout: 255 header bytes, the file data back to back, then the TOC to the end.
std::vector<uint8_t> is3_archive(const std::vector<Is3Dir>& dirs, Is3Layout layout = {}) {
    std::vector<uint8_t> out(255, 0);
    uint16_t count = 0;
    for (const auto& d : dirs)
        for (const auto& f : d.files) {
            // File entries carry no offset: a file's place is the sum of the data sizes before it.
            // The data must therefore be written in the same order as the entries below.
            out.insert(out.end(), f.data.begin(), f.data.end());
            ++count;
        }
    const uint64_t toc = out.size();
    for (const auto& d : dirs) {
        // A directory entry is three 16-bit fields, the file count, the entry's length and the
        // name's length, then the name. For "docs" the length is 6 + 4 = 10.
        codecs::put_le16(out, uint16_t(d.files.size()));
        codecs::put_le16(out, uint16_t(6 + d.name.size()));
        codecs::put_le16(out, uint16_t(d.name.size()));
        out.insert(out.end(), d.name.begin(), d.name.end());
    }
    // File entries follow after all the directory entries and name no directory; the counts above
    // decide which files belong to which.
    for (const auto& d : dirs)
        for (const auto& f : d.files) {
            std::vector<uint8_t> e(30, 0);
            codecs::set_le32(&e[3], f.size);
            codecs::set_le32(&e[7], uint32_t(f.data.size()));
            codecs::set_le16(&e[15], f.dos_date);
            codecs::set_le16(&e[17], f.dos_time);
            // The entry's own length, 30 fixed bytes plus the name. The name's length at 29 is one
            // byte, so names must stay under 256 bytes.
            codecs::set_le16(&e[23], uint16_t(30 + f.name.size()));
            e[25] = f.stored ? 0x08 : 0x20;
            e[29] = uint8_t(f.name.size());
            out.insert(out.end(), e.begin(), e.end());
            out.insert(out.end(), f.name.begin(), f.name.end());
        }
    // The header is filled in last, when the file count, the TOC offset and the total size are
    // known.
    codecs::set_le32(&out[0], 0x8C655D13);
    codecs::set_le16(&out[12], layout.header_files == 0xFFFF ? count : layout.header_files);
    // The sum is made in 64 bits so that a negative delta works, then cut to the 32-bit field.
    codecs::set_le32(&out[18], uint32_t(int64_t(out.size()) + layout.archive_size_delta));
    codecs::set_le32(&out[41], uint32_t(int64_t(toc) + layout.toc_offset_delta));
    codecs::set_le16(&out[49], uint16_t(dirs.size()));
    return out;
}

std::string open_error(const std::vector<uint8_t>& bytes) {
    auto archive = reading::open_bytes(relic::Kind::Is3, bytes);
    return archive ? "ok" : archive.error().display();
}

TEST(Is3Archive, ListsAndExtractsStoredAndCompressedFiles) {
    const auto text = testkit::text_bytes(20000, 11);
    const auto binary = testkit::random_bytes(3000, 12);
    const auto readme = testkit::text_bytes(700, 13);
    // 2001-02-03 04:05:06
    Is3File dated = dcl_file("readme.txt", readme, 1, 4);
    // DOS dates count years from 1980, so 21 is 2001; the time below counts seconds in twos, so 3
    // is 6 seconds.
    dated.dos_date = uint16_t((21 << 9) | (2 << 5) | 3);
    dated.dos_time = uint16_t((4 << 11) | (5 << 5) | 3);
    const std::vector<Is3Dir> dirs = {
        {"", {dated, stored_file("setup.ini", binary)}},
        {"program\\bin", {dcl_file("app.exe", binary, 0, 6), dcl_file("data\\text.dat", text, 1, 5)}},
        {"docs", {dcl_file("guide.txt", text, 0, 4), stored_file("empty", {})}},
    };
    auto archive = reading::open_bytes(relic::Kind::Is3, is3_archive(dirs));
    ASSERT_TRUE(archive) << archive.error().display();
    EXPECT_EQ((*archive)->info().format_name, "IS3");

    // Backslashes in directory and file names come out as slashes, and the directory name is put
    // in front of the file name.
    const std::map<std::string, std::pair<std::vector<uint8_t>, std::string>> want = {
        {"readme.txt", {readme, "PKDCL"}},           {"setup.ini", {binary, "Store"}},
        {"program/bin/app.exe", {binary, "PKDCL"}},  {"program/bin/data/text.dat", {text, "PKDCL"}},
        {"docs/guide.txt", {text, "PKDCL"}},         {"docs/empty", {{}, "Store"}},
    };
    std::set<std::string> folders;
    auto entries = (*archive)->entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        if (e.is_dir) {
            folders.insert(e.name);
            // A folder extracts to no bytes rather than to an error.
            EXPECT_EQ(*reading::extract(**archive, i), std::vector<uint8_t>{});
            continue;
        }
        auto it = want.find(e.name);
        ASSERT_NE(it, want.end()) << e.name;
        EXPECT_EQ(e.method, it->second.second) << e.name;
        EXPECT_EQ(e.size, it->second.first.size()) << e.name;
        auto bytes = reading::extract(**archive, i);
        ASSERT_TRUE(bytes) << e.name << ": " << bytes.error().display();
        EXPECT_EQ(*bytes, it->second.first) << e.name;
        if (e.name == "readme.txt") {
            ASSERT_TRUE(e.mtime);
            // The DOS stamp, which has no time zone, is taken as UTC.
            EXPECT_EQ(e.mtime->seconds, 981173106);
        } else {
            EXPECT_FALSE(e.mtime) << e.name;
        }
    }
    // The set drops repeats, so a folder listed twice would make the entry count exceed 6 files +
    // 4 folders.
    EXPECT_EQ(entries.size(), want.size() + folders.size());
    EXPECT_EQ(folders, (std::set<std::string>{"program", "program/bin", "program/bin/data", "docs"}));
    // The first index past the end must give the index error.
    EXPECT_EQ(reading::extract(**archive, entries.size()).error().display(),
              relic::index_out_of_range(entries.size()).display());
}

TEST(Is3Archive, StoredDataAndEmptyNamesFollowTheDataArea) {
    // The stored file's declared size is ignored; the nameless file is not listed but its data
    // still moves the next file's offset.
    Is3File stored = stored_file("a.bin", {1, 2, 3, 4, 5});
    stored.size = 2;
    // Data starts at 255: a.bin takes 255 to 259, the file named "./" takes 260 to 262, and b.bin
    // starts at 263. The name "./" cleans up to nothing.
    const std::vector<Is3Dir> dirs = {{"", {stored, stored_file("./", {9, 9, 9}), stored_file("b.bin", {7, 8})}}};
    auto archive = reading::open_bytes(relic::Kind::Is3, is3_archive(dirs));
    ASSERT_TRUE(archive) << archive.error().display();
    auto entries = (*archive)->entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].name, "b.bin");
    EXPECT_EQ(*reading::extract(**archive, 0), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(*reading::extract(**archive, 1), (std::vector<uint8_t>{7, 8}));
}

TEST(Is3Archive, DamagedMemberDataFailsItsExtraction) {
    Is3File wrong_size = dcl_file("a", {'x', 'y', 'z'}, 0, 4);
    // The stream decodes to 3 bytes, so the declared 5 must be refused.
    wrong_size.size = 5;
    Is3File cut = dcl_file("b", testkit::text_bytes(500, 3), 1, 6);
    // The entry's packed size is taken from the shortened data, so the table stays consistent and
    // opening succeeds; the decoder then runs out of input.
    cut.data.resize(cut.data.size() / 2);
    auto archive = reading::open_bytes(relic::Kind::Is3, is3_archive({{"", {wrong_size, cut}}}));
    ASSERT_TRUE(archive);
    EXPECT_EQ(reading::extract(**archive, 0).error().display(), "corrupt data: IS3 decompressed size mismatch");
    EXPECT_EQ(reading::extract(**archive, 1).error().display(), "corrupt data: truncated PKWARE DCL stream");
}

TEST(Is3Archive, HeaderAndTableErrors) {
    const std::vector<Is3Dir> one = {{"d", {stored_file("f", {1, 2, 3})}}};
    const auto good = is3_archive(one);
    // Counted back from the end: a 7-byte directory entry and a 31-byte file entry. The archive
    // has 255 + 3 + 7 + 31 = 296 bytes, so the TOC is at 258.
    const size_t toc = good.size() - (6 + 1) - (30 + 1);
    // Overwrites bytes in place, so the length still agrees with the header.
    auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
        auto out = good;
        std::copy(bytes.begin(), bytes.end(), out.begin() + ptrdiff_t(at));
        return out;
    };
    // Shortens the input while the header goes on claiming the full size.
    auto cut = [&](size_t keep) { return std::vector<uint8_t>(good.begin(), good.begin() + ptrdiff_t(keep)); };
    // Several cases sit one step past a limit. The TOC offset is 254, inside the 255-byte header,
    // or the archive size is 257, just below the TOC at 258. A directory entry of length 6 cannot
    // hold its one-letter name, nor can a file entry of 30, and one of 32 exceeds the 31 bytes
    // left. A header count of 0 is accepted although the directory holds a file, while 2 against
    // no files is a mismatch.
    const struct {
        std::string what;
        std::vector<uint8_t> bytes;
        std::string error;
    } cases[] = {
        {"short", std::vector<uint8_t>(254, 0), "corrupt data: file too small for InstallShield 3"},
        {"signature", patched(0, {0x13, 0x5D, 0x65, 0x8D}), "corrupt data: not an InstallShield 3 archive"},
        {"toc in header", is3_archive(one, {.toc_offset_delta = -int64_t(toc) + 254}),
         "corrupt data: bad InstallShield 3 TOC offset"},
        {"toc past archive size", is3_archive(one, {.archive_size_delta = -int64_t(good.size() - toc) - 1}),
         "corrupt data: bad InstallShield 3 TOC offset"},
        {"archive size hides the files", is3_archive(one, {.archive_size_delta = -(30 + 1)}),
         "corrupt data: truncated IS3 file entry"},
        {"dir entry cut", cut(toc + 5), "corrupt data: truncated IS3 directory entry"},
        {"dir entry too small", patched(toc + 2, {6, 0}), "corrupt data: bad IS3 directory entry"},
        {"dir entry past toc", patched(toc + 2, {200, 0}), "corrupt data: bad IS3 directory entry"},
        {"file entry cut", cut(good.size() - 2), "corrupt data: truncated IS3 file entry"},
        {"file entry too small", patched(toc + 7 + 23, {30, 0}), "corrupt data: bad IS3 file entry"},
        {"file entry past toc", patched(toc + 7 + 23, {32, 0}), "corrupt data: bad IS3 file entry"},
        {"data past input", patched(toc + 7 + 7, {0xF0, 0xFF, 0xFF, 0xFF}), "corrupt data: IS3 file data outside archive"},
        {"no files in dirs", is3_archive({{"d", {}}}, {.header_files = 2}), "corrupt data: IS3 file count mismatch"},
        {"header says no files", is3_archive(one, {.header_files = 0}), "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(open_error(c.bytes), c.error) << c.what;
}

}  // namespace
