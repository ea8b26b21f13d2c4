// The cabinet reader against gcab (which writes stored and MSZIP cabinets) and cabextract (which
// lists and extracts them), and against small cabinets built here for the structures gcab never
// writes: reserve fields, neighbour cabinet names, continued files, bad checksums and folder numbers.
#include <gtest/gtest.h>

#include <ctime>
#include <iomanip>
#include <map>
#include <numeric>
#include <sstream>

#include "codecs/bytes.hpp"
#include "relic/cab/cab.hpp"
#include "relic/listing.hpp"
#include "relic/open.hpp"
#include "relic_fakes.hpp"
#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;
using relic::Error;

// Checks a cabinet reader in two ways: cabinets made by gcab are listed and unpacked by both the
// reader and cabextract and the results compared, and cabinets assembled byte by byte by build
// cover layouts and damage with known answers. Cabinets are opened from memory, then read entry by
// entry through extract_one or together through extract_batch, whose recording sink keeps data by
// entry index and finished items in order. A cabinet that fails to open here records a test
// failure and gives null, so callers assert the pointer before using it. Tests that expect opening
// to fail call relic::open themselves.
std::unique_ptr<relic::Archive> open_bytes(std::vector<uint8_t> bytes) {
    auto archive = relic::open(relic::Kind::Cab, std::make_unique<codecs::io::OwnedMemoryReader>(std::move(bytes)));
    EXPECT_TRUE(archive) << archive.error().display();
    return archive ? std::move(*archive) : nullptr;
}

// Collects one entry in memory and checks that the returned count matches the bytes written. On
// failure only the error is passed on, and whatever had been written by then is dropped.
relic::Result<std::vector<uint8_t>> extract_one(relic::Archive& archive, size_t index, relic::Progress& progress) {
    std::vector<uint8_t> out;
    testkit::RecordingSink::SharedBytes writer(out);
    auto n = archive.extract(index, std::nullopt, writer, progress);
    if (!n) return std::unexpected(n.error());
    EXPECT_EQ(*n, out.size());
    return out;
}

relic::Result<std::vector<uint8_t>> extract_one(relic::Archive& archive, size_t index) {
    relic::GoOn go;
    return extract_one(archive, index, go);
}

// "size | dd.mm.yyyy hh:mm:ss | name" lines, as cabextract -l prints them.
std::string listing_of(const relic::Archive& archive) {
    std::ostringstream out;
    for (const auto& e : archive.entries()) {
        // The reader adds entries for folders implied by file names, and cabextract prints only
        // files, so folders are left out of the comparison.
        if (e.is_dir) continue;
        // An entry without a time is printed as the start of 1970.
        std::time_t t = e.mtime ? std::time_t(e.mtime->seconds) : 0;
        std::tm tm{};
        // Formats in UTC, because a cabinet's date and time carry no zone and the reader turns
        // them into seconds as if they were UTC. Local time would shift the lines by the machine's
        // offset.
        gmtime_r(&t, &tm);
        char when[32];
        std::strftime(when, sizeof when, "%d.%m.%Y %H:%M:%S", &tm);
        // The width of 10 right-aligns the size as cabextract does. The lines are compared as
        // text, so the padding counts.
        out << std::setw(10) << *e.size << " | " << when << " | " << e.name << "\n";
    }
    return out.str();
}

std::string cabextract_listing(const fs::path& cab) {
    auto r = testkit::run("cabextract -l " + testkit::sh_quote(cab.string()));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        if (line.find(" | ") != std::string::npos && line.find("File size") == std::string::npos) lines += line + "\n";
    return lines;
}

// Writes every entry into dir through one batch, as the extraction dialog does.
void batch_into(relic::Archive& archive, const fs::path& dir) {
    std::vector<size_t> all(archive.entries().size());
    std::iota(all.begin(), all.end(), size_t(0));
    testkit::RecordingSink sink;
    // Nothing is written to disk until the whole batch has succeeded. The sink's data is then
    // looked up by entry index, so the order of decoding does not matter here.
    auto done = archive.extract_batch(all, std::nullopt, sink);
    ASSERT_TRUE(done) << done.error().display();
    for (size_t i : all) {
        const auto& e = archive.entries()[i];
        if (e.is_dir) continue;
        // Parent folders are made from the file's name, as folder entries are skipped and may come
        // later in the list than their files.
        fs::create_directories((dir / e.name).parent_path());
        testkit::write_file(dir / e.name, sink.data[i]);
    }
}

// The parameter is the set of gcab options: "-c" alone writes stored data, and "-c -z" writes
// MSZIP.
class GcabTest : public ::testing::TestWithParam<const char*> {};

TEST_P(GcabTest, ListsAndExtractsLikeCabextract) {
    TESTKIT_REQUIRE_TOOL("gcab");
    TESTKIT_REQUIRE_TOOL("cabextract");
    testkit::TempDir tmp;
    fs::create_directories(tmp / "in/sub/deeper");
    // An MSZIP block unpacks to at most 32 KiB, so 200,000 bytes need seven of them. The random
    // file hardly compresses, and the empty one checks that a file without data is still listed
    // and written.
    testkit::write_file(tmp / "in/big.txt", testkit::text_bytes(200'000, 1));  // several MSZIP blocks
    testkit::write_file(tmp / "in/sub/random.bin", testkit::random_bytes(70'000, 2));
    testkit::write_file(tmp / "in/sub/deeper/small.txt", std::string("small\n"));
    testkit::write_file(tmp / "in/empty", std::string());
    // Runs inside the input folder so the stored names are relative and comparable with the output
    // of both programs.
    auto made = testkit::run("cd " + testkit::sh_quote((tmp / "in").string()) + " && gcab " + GetParam() +
                             " ../t.cab big.txt sub/random.bin sub/deeper/small.txt empty");
    ASSERT_EQ(made.exit_code, 0) << made.err;

    auto bytes = testkit::read_file(tmp / "t.cab");
    auto archive = open_bytes(bytes);
    ASSERT_TRUE(archive);
    const auto theirs = cabextract_listing(tmp / "t.cab");
    // Looks for one known name first, so a row filter that dropped everything could not agree with
    // an equally empty listing. It also shows that both sides write paths with forward slashes.
    EXPECT_NE(theirs.find("sub/deeper/small.txt"), std::string::npos) << theirs;
    EXPECT_EQ(listing_of(*archive), theirs);
    EXPECT_EQ(archive->info().format_name, "Cab");
    EXPECT_EQ(archive->info().physical_size, bytes.size());

    ASSERT_TRUE(testkit::run("cabextract -q -d " + testkit::sh_quote((tmp / "theirs").string()) + " " +
                             testkit::sh_quote((tmp / "t.cab").string()))
                    .exit_code == 0);
    batch_into(*archive, tmp / "ours");
    // A recursive diff exits with 0 only if both trees hold the same files with the same contents,
    // so missing and extra files are caught too.
    auto diff = testkit::run("diff -r " + testkit::sh_quote((tmp / "theirs").string()) + " " +
                             testkit::sh_quote((tmp / "ours").string()));
    EXPECT_EQ(diff.exit_code, 0) << diff.out;

    // Single extracts decode from the folder's start and skip to the file.
    for (size_t i = 0; i < archive->entries().size(); ++i) {
        const auto& e = archive->entries()[i];
        if (e.is_dir) continue;
        auto one = extract_one(*archive, i);
        ASSERT_TRUE(one) << e.name << ": " << one.error().display();
        EXPECT_EQ(*one, testkit::read_file(tmp / "theirs" / e.name)) << e.name;
    }

    // Behind a 300 KiB prefix (a self-extracting program) the same cabinet opens and extracts.
    std::vector<uint8_t> prefixed = testkit::random_bytes(300 * 1024, 3);
    // Offsets stored in a cabinet count from its own first byte. The reader has to add the 307,200
    // bytes in front to each of them, for the listing as well as for the data.
    prefixed.insert(prefixed.end(), bytes.begin(), bytes.end());
    auto behind = open_bytes(prefixed);
    ASSERT_TRUE(behind);
    EXPECT_EQ(listing_of(*behind), listing_of(*archive));
    auto first = extract_one(*behind, 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, testkit::read_file(tmp / "theirs/big.txt"));
}

INSTANTIATE_TEST_SUITE_P(Methods, GcabTest, ::testing::Values("-c", "-c -z"));

// A plain TEST, so it runs once and not for each set of options.
TEST(GcabTest, SkipToALateFileStopsWhenCancelled) {
    TESTKIT_REQUIRE_TOOL("gcab");
    testkit::TempDir tmp;
    // 2 MiB is 64 MSZIP blocks of 32 KiB, which leaves plenty to skip before the four bytes of the
    // second file.
    testkit::write_file(tmp / "a", testkit::text_bytes(2 << 20, 4));
    testkit::write_file(tmp / "b", std::string("tail"));
    ASSERT_EQ(testkit::run("cd " + testkit::sh_quote(tmp.path().string()) + " && gcab -c -z t.cab a b").exit_code, 0);
    auto archive = open_bytes(testkit::read_file(tmp / "t.cab"));
    ASSERT_TRUE(archive);
    struct StopAfter final : relic::Progress {
        int calls = 0;
        // Answers true on the first two calls and false from the third on. Since advance always
        // agrees, the stop can only come from polling keep_going. A skip that did not poll often
        // enough would return "tail" instead of the error.
        bool keep_going() override { return ++calls < 3; }
        bool advance(uint64_t) override { return true; }
    } stop;
    auto b = extract_one(*archive, 1, stop);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().tag(), Error::Tag::Cancelled);
}

// A cabinet of stored folders, each one data block, with the optional parts gcab never writes.
struct CabFile {
    std::string name;
    uint16_t folder;
    uint32_t offset, size;
    uint8_t attributes = 0x20;
    // DOS format. 0x5A21 splits into year 45 after 1980, month 1 and day 1, so 1 January 2025, and
    // 0x6000 has 12 in its top five bits, so 12:00:00.
    uint16_t date = 0x5A21, time = 0x6000;
};
struct CabSpec {
    std::vector<std::string> folders;  // each folder's stored bytes
    std::vector<CabFile> files;
    bool reserve = false;
    bool neighbours = false;
    // When false, the checksum field is written as 0.
    bool checksums = true;
    // The low bits choose the method: 0 stored, 1 MSZIP, 2 Quantum, 3 LZX. For the last two the
    // high byte holds the window size as a power of two. The data is written as given whatever the
    // method, so a test must supply bytes already in that form.
    uint16_t method = 0;
};

// XORs the data as little-endian 32-bit words, then the leftover bytes, then the word with the two
// sizes. The leftovers are packed with the first byte highest, unlike the words: "bravo!" gives
// the word "brav" and then "o!" as 0x6F21. Data whose length is a multiple of four adds a tail of
// 0.
uint32_t checksum(std::span<const uint8_t> data, uint32_t sizes) {
    uint32_t sum = 0;
    size_t i = 0;
    for (; i + 4 <= data.size(); i += 4) sum ^= codecs::le32(data.data() + i);
    uint32_t tail = 0;
    for (; i < data.size(); ++i) tail = tail << 8 | data[i];
    return sum ^ tail ^ sizes;
}

// Builds the variable parts separately and joins them at the end, because the header and the
// folder table hold offsets that depend on the lengths of later parts. The order is fixed header,
// optional header fields, folders, files, data blocks. The inputs are not checked, so a spec can
// ask for a bad folder number or method.
std::vector<uint8_t> build(const CabSpec& spec) {
    // Three different lengths, so a reader that confuses the header, folder and block reserves
    // ends up at the wrong offset. The fill bytes differ for the same reason.
    const uint8_t folder_reserve = spec.reserve ? 3 : 0, block_reserve = spec.reserve ? 5 : 0;
    const uint16_t header_reserve = spec.reserve ? 7 : 0;
    std::vector<uint8_t> head;
    if (spec.reserve) {
        codecs::put_le16(head, header_reserve), head.push_back(folder_reserve), head.push_back(block_reserve);
        head.insert(head.end(), header_reserve, 0xEE);
    }
    // Writes four zero-terminated strings, "disk1" to "disk4": cabinet and disk name of the
    // previous cabinet, then those of the next. They must come after the reserve area.
    for (int i = 0; spec.neighbours && i < 4; ++i)
        for (char c : std::string("disk") + char('1' + i) + '\0') head.push_back(uint8_t(c));
    // The fixed header is 36 bytes. With both options on, the optional part is 4 + 7 + 24 = 35
    // bytes, so the folders start at 71. Two folders of 8 + 3 bytes then put the files at 93.
    const size_t folders_at = 36 + head.size();
    const size_t files_at = folders_at + spec.folders.size() * (8 + folder_reserve);
    std::vector<uint8_t> files;
    for (const auto& f : spec.files) {
        codecs::put_le32(files, f.size), codecs::put_le32(files, f.offset), codecs::put_le16(files, f.folder);
        codecs::put_le16(files, f.date), codecs::put_le16(files, f.time), codecs::put_le16(files, f.attributes);
        // Adding '\0' to the string appends a real zero byte, which ends the name in the record.
        for (char c : f.name + '\0') files.push_back(uint8_t(c));
    }
    std::vector<uint8_t> folders, blocks;
    size_t data_at = files_at + files.size();
    for (const auto& content : spec.folders) {
        // The offset is taken before this folder's block is appended, so it points at the block's
        // own header. The 1 is the number of data blocks.
        codecs::put_le32(folders, uint32_t(data_at + blocks.size())), codecs::put_le16(folders, 1);
        codecs::put_le16(folders, spec.method);
        folders.insert(folders.end(), folder_reserve, 0xDD);
        std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(content.data()), content.size());
        // Puts the same length in both 16-bit halves, packed size low and unpacked size high: 5
        // becomes 0x00050005. Content must stay below 65536 bytes or the halves run into each
        // other.
        const uint32_t sizes = uint32_t(content.size()) * 0x10001u;
        codecs::put_le32(blocks, spec.checksums ? checksum(data, sizes) : 0), codecs::put_le32(blocks, sizes);
        blocks.insert(blocks.end(), block_reserve, 0xCC);
        blocks.insert(blocks.end(), data.begin(), data.end());
    }
    std::vector<uint8_t> cab;
    for (char c : std::string("MSCF")) cab.push_back(uint8_t(c));
    // The second value is the size of the whole cabinet, which is known only now that all parts
    // exist.
    codecs::put_le32(cab, 0), codecs::put_le32(cab, uint32_t(data_at + blocks.size())), codecs::put_le32(cab, 0);
    codecs::put_le32(cab, uint32_t(files_at)), codecs::put_le32(cab, 0);
    // The minor version comes first, so this is version 1.3.
    cab.push_back(3), cab.push_back(1);
    codecs::put_le16(cab, uint16_t(spec.folders.size())), codecs::put_le16(cab, uint16_t(spec.files.size()));
    // Bit 4 announces the reserve fields, and 1 and 2 the previous and next cabinet names. With
    // everything on the value is 7. The flags must match what was put in the optional part, or the
    // reader would take names for folder records.
    codecs::put_le16(cab, uint16_t((spec.reserve ? 4 : 0) | (spec.neighbours ? 3 : 0)));
    codecs::put_le16(cab, 0x1234), codecs::put_le16(cab, 0);
    for (const auto* part : {&head, &folders, &files, &blocks}) cab.insert(cab.end(), part->begin(), part->end());
    return cab;
}

// Turns data and errors into one string, so a single comparison covers both and a failed test
// shows the error's text.
std::string text_of(const relic::Result<std::vector<uint8_t>>& r) {
    return r ? std::string(r->begin(), r->end()) : "error: " + r.error().display();
}

TEST(HandBuiltCab, ReserveFieldsNeighboursAndContinuedFiles) {
    // The same expectations hold with and without the reserve areas, which must not change
    // anything the caller sees.
    for (bool reserve : {false, true}) {
        SCOPED_TRACE(reserve);
        auto archive = open_bytes(build({.folders = {"alpha", "bravo!"},
                                         .files = {{"dir\\a", 0, 0, 5},
                                                   {"b", 1, 1, 4},
                                                   {"from-prev", 0xFFFD, 0, 1},
                                                   {"into-next", 0xFFFE, 0, 1},
                                                   {"both", 0xFFFF, 0, 1},
                                                   {"undated", 0, 1, 2, 0x20, 0, 0}},
                                         .reserve = reserve,
                                         .neighbours = true}));
        ASSERT_TRUE(archive);
        const auto entries = archive->entries();
        ASSERT_EQ(entries.size(), 7u);  // and the implied folder "dir"
        // The backslash in the stored name comes out as a forward slash, and the folder it implies
        // is added after the stored entries.
        EXPECT_EQ(entries[0].name, "dir/a");
        EXPECT_EQ(entries[6].name, "dir");
        EXPECT_TRUE(entries[6].is_dir);
        EXPECT_EQ(archive->info().volume_count, 2u);
        // The default date and time of the file record, decoded.
        EXPECT_EQ(entries[0].mtime, relic::civil_to_unix(2025, 1, 1, 12, 0, 0));
        // A date of 0 has month 0 and day 0, which is no calendar date, so the entry has no time
        // instead of a wrong one.
        EXPECT_FALSE(entries[5].mtime);
        EXPECT_EQ(text_of(extract_one(*archive, 0)), "alpha");
        // Offset 1 and size 4 within "bravo!". The undated file below takes two bytes from offset
        // 1 of "alpha" in the same way.
        EXPECT_EQ(text_of(extract_one(*archive, 1)), "ravo");
        EXPECT_EQ(text_of(extract_one(*archive, 5)), "lp");
        EXPECT_EQ(text_of(extract_one(*archive, 6)), "");
        EXPECT_EQ(entries[3].method, "None");  // the last folder's
        // The three special folder numbers stand for a file continued from the previous cabinet,
        // into the next, or both. Such files are listed like the others and refused only on
        // extraction.
        for (size_t continued : {2, 3, 4})
            EXPECT_EQ(text_of(extract_one(*archive, continued)), "error: " +
                      Error::unsupported("file split across cabinets").display());
    }
}

TEST(HandBuiltCab, Names) {
    // Both names hold the same bytes and differ only in attribute bit 0x80, which marks a name as
    // UTF-8. E9 is é in Latin-1, but in UTF-8 it opens a three-byte sequence that never follows.
    // Equal raw names do not make the entries collapse into one.
    auto archive = open_bytes(build({.folders = {"x"},
                                     .files = {{"caf\xE9", 0, 0, 1, 0x20}, {"caf\xE9", 0, 0, 1, 0xA0}}}));
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->entries()[0].name, "caf\xC3\xA9");      // Latin-1
    EXPECT_EQ(archive->entries()[1].name, "caf\xEF\xBF\xBD");  // flagged UTF-8, invalid byte replaced
    // The name flag is taken out of the attributes: 0xA0 comes back as 0x20.
    EXPECT_EQ(archive->entries()[1].attributes, 0x20u);
}

TEST(HandBuiltCab, Checksums) {
    // A stored checksum of 0 means that none was recorded, so the data is accepted without a
    // comparison.
    auto unchecked = build({.folders = {"data"}, .files = {{"f", 0, 0, 4}}, .checksums = false});
    auto archive = open_bytes(unchecked);
    EXPECT_EQ(text_of(extract_one(*archive, 0)), "data");
    auto wrong = build({.folders = {"data"}, .files = {{"f", 0, 0, 4}}});
    // The cabinet ends with the block's 8-byte header and 4 bytes of data, so the checksum starts
    // 12 bytes from the end. Flipping one bit there leaves the data intact, and the extraction
    // must fail all the same.
    wrong[wrong.size() - 4 - 8] ^= 1;  // the block's checksum
    archive = open_bytes(wrong);
    auto r = extract_one(*archive, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tag(), Error::Tag::Crc);
}

TEST(HandBuiltCab, Errors) {
    struct Case {
        const char* what;
        CabSpec spec;
        Error expected;
    };
    // Both window cases ask for 2^22, one step above the largest window of 2^21. In the last case
    // the string needs an explicit length because it contains a zero byte. After "CK" it starts a
    // stored deflate block of 5 bytes and ends before the rest of that block's header.
    const Case cases[] = {
        {"folder number beyond the table", {.folders = {"x"}, .files = {{"f", 7, 0, 1}}},
         Error::corrupt("bad CAB folder index")},
        {"unknown method", {.folders = {"x"}, .files = {{"f", 0, 0, 1}}, .method = 5},
         Error::unsupported("CAB method 5")},
        {"LZX window", {.folders = {"x"}, .files = {{"f", 0, 0, 1}}, .method = 3 | 22 << 8},
         Error::unsupported("LZX window 2^22")},
        {"Quantum window", {.folders = {"x"}, .files = {{"f", 0, 0, 1}}, .method = 2 | 22 << 8},
         Error::unsupported("Quantum window 2^22")},
        {"MSZIP without CK", {.folders = {"xy"}, .files = {{"f", 0, 0, 2}}, .method = 1},
         Error::corrupt("bad MSZIP block")},
        {"MSZIP data cut short",
         {.folders = {std::string("CK\x01\x05\x00", 5)}, .files = {{"f", 0, 0, 5}}, .method = 1},
         Error::corrupt("bad MSZIP block")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto archive = open_bytes(build(c.spec));
        // Opening succeeds in each case, even with a folder number outside the table, so one bad
        // folder does not hide the listing. The error belongs to the extraction.
        ASSERT_TRUE(archive);
        auto r = extract_one(*archive, 0);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), c.expected.display());
        testkit::RecordingSink sink;
        const size_t only[] = {0};
        // The batch path must give the same error as the single one. It also has to report the
        // failed item to the sink once, without a byte count, so the receiver knows that the entry
        // is over.
        auto batch = archive->extract_batch(only, std::nullopt, sink);
        ASSERT_FALSE(batch);
        EXPECT_EQ(batch.error().display(), c.expected.display());
        ASSERT_EQ(sink.finished.size(), 1u);
        EXPECT_FALSE(sink.finished[0].bytes);
    }
}

TEST(HandBuiltCab, HeaderSearchAndTruncation) {
    auto good = build({.folders = {"x"}, .files = {{"f", 0, 0, 1}}});
    // Decoy signatures that fail one test each come before the real header.
    std::vector<uint8_t> decoys;
    // The bytes are a reserved field that must be zero (4), the cabinet size (8), the major
    // version (25) and the folder count (26). They become 2, 1, 2 and 0. The size is cleared in
    // its upper bytes too, so it reads as 1, less than the header itself.
    for (int field : {4, 8, 25, 26}) {
        auto bad = std::vector<uint8_t>(good.begin(), good.begin() + 36);
        bad[field] = field == 8 ? 1 : field == 26 ? 0 : 2;
        if (field == 8) bad[9] = bad[10] = bad[11] = 0;
        decoys.insert(decoys.end(), bad.begin(), bad.end());
    }
    // Four decoys of 36 bytes put the real header at byte 144. The search has to go on after each
    // rejected signature instead of giving up at the first.
    decoys.insert(decoys.end(), good.begin(), good.end());
    auto archive = open_bytes(decoys);
    ASSERT_TRUE(archive);
    EXPECT_EQ(text_of(extract_one(*archive, 0)), "x");

    // 30 bytes contain the signature but not the full 36-byte header, so this counts as not found.
    auto none = relic::open(relic::Kind::Cab, std::make_unique<codecs::io::OwnedMemoryReader>(
                                                  std::vector<uint8_t>(good.begin(), good.begin() + 30)));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().display(), Error::corrupt("CAB header not found").display());
    // 50 bytes hold the header and the 8-byte folder record, then break off 6 bytes into the file
    // record. The header is found here, so only the kind of error is checked.
    auto cut = relic::open(relic::Kind::Cab, std::make_unique<codecs::io::OwnedMemoryReader>(
                                                 std::vector<uint8_t>(good.begin(), good.begin() + 50)));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().tag(), Error::Tag::Corrupt);
}

TEST(HandBuiltCab, BatchDecodesFoldersInOrderOnce) {
    // The files are listed out of folder order, and "a" and "a2" overlap in folder 0: bytes 0 to 3
    // and bytes 1 to 2 of "zero". The same unpacked bytes therefore have to reach two entries.
    auto archive = open_bytes(build({.folders = {"zero", "one", "two"},
                                     .files = {{"c", 2, 0, 3}, {"a", 0, 0, 4}, {"b", 1, 1, 2}, {"a2", 0, 1, 2}}}));
    ASSERT_TRUE(archive);
    testkit::RecordingSink sink;
    const size_t wanted[] = {0, 1, 2, 3};
    ASSERT_TRUE(archive->extract_batch(wanted, std::nullopt, sink));
    std::vector<size_t> order;
    for (const auto& f : sink.finished) order.push_back(f.index);
    // Folder 0 comes first with entries 1 and 3 by offset, then folder 1 with entry 2, then folder
    // 2 with entry 0. The order follows the folders, not the wanted list, while the data still
    // arrives under each entry's own index.
    EXPECT_EQ(order, (std::vector<size_t>{1, 3, 2, 0}));
    EXPECT_EQ(std::string(sink.data[0].begin(), sink.data[0].end()), "two");
    EXPECT_EQ(std::string(sink.data[3].begin(), sink.data[3].end()), "er");
}

}  // namespace
