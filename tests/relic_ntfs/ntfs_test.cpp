// NTFS volumes made by mkntfs, filled by wimapply and by a libntfs-3g helper, read back against the
// source files, ntfscat and 7zz.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <algorithm>
#include <functional>
#include <map>
#include <sys/stat.h>

#include "codecs/bytes.hpp"
#include "ntfs_support.hpp"

namespace {

namespace fs = std::filesystem;
using image_tree::find;
using ntfs_support::ntfscat;
using testkit::run_ok;
using testkit::sh_quote;

using testkit::bytes_of;

// A tree is captured into a WIM and applied straight onto an NTFS image, and the reader's listing
// of that image must equal the source tree. The checks after that take single facts from the
// entries: format, size, attribute bits, times and the order of folders.
TEST(NtfsVolume, WimapplyTreeExtractsLikeItsSource) {
    NTFS_REQUIRE_TOOLS();
    TESTKIT_REQUIRE_TOOL("wimcapture");
    testkit::TempDir tmp;
    const auto src = tmp / "src";
    reading::make_tree(src);
    testkit::write_file(src / "sub" / "deeper" / "ünïcode name.txt", std::string("names are UTF-16 on disk\n"));
    // Enough files that the folder's index needs index blocks beside its root.
    for (int i = 0; i < 300; ++i)
        testkit::write_file(src / "many" / ("file_with_a_longish_name_" + std::to_string(i) + ".txt"), std::to_string(i));
    const auto image = tmp / "v.img";
    ntfs_support::make_volume(image, 32);
    // The two commands are joined by "&&", so a failed capture stops the apply. The 1 picks the
    // first image inside the WIM, and the target is the volume image itself, so nothing has to be
    // mounted.
    run_ok("wimcapture " + sh_quote(src) + " " + sh_quote(tmp / "t.wim") + " >/dev/null && wimapply " +
           sh_quote(tmp / "t.wim") + " 1 " + sh_quote(image) + " >/dev/null");

    auto archive = ntfs_support::open(image);
    ASSERT_TRUE(archive) << archive.error().display();
    // The root's $MFT, $Extend and the rest stay out: the listing is the source tree exactly.
    reading::expect_matches_tree(**archive, src);
    EXPECT_EQ((*archive)->info().format_name, "NTFS");
    // The volume was made with size 32, so this is 32 MiB, 33554432 bytes.
    EXPECT_EQ((*archive)->info().physical_size, 32u << 20);
    // This volume was made without a label, so there is no comment. HelperVolume passes "-L DATA"
    // and expects "DATA" here.
    EXPECT_FALSE((*archive)->info().comment);

    // Folders carry the directory bit, files their own attributes, and both the source's times.
    const auto* folder = find(**archive, "sub/deeper");
    ASSERT_TRUE(folder);
    // Entries with no attributes count as 0 and so fail this check.
    EXPECT_TRUE(folder->attributes.value_or(0) & 0x10000000);
    const auto* file = find(**archive, "sub/small.txt");
    ASSERT_TRUE(file && file->mtime);
    EXPECT_FALSE(file->attributes.value_or(0) & 0x10000000);
    struct stat st {};
    ASSERT_EQ(::stat((src / "sub" / "small.txt").c_str(), &st), 0);
    EXPECT_EQ(file->mtime->seconds, st.st_mtim.tv_sec);
    // NTFS keeps times in units of 100 ns, so the last two digits of the source's nanoseconds are
    // lost on disk. A source value of 123456789 comes back as 123456700, and both give 1234567
    // after the division.
    EXPECT_EQ(file->mtime->nanoseconds / 100, uint32_t(st.st_mtim.tv_nsec) / 100);

    // Every folder is listed before what it holds.
    std::map<std::string, size_t> position;
    auto entries = (*archive)->entries();
    for (size_t i = 0; i < entries.size(); ++i) position[entries[i].name] = i;
    for (const auto& e : entries) {
        const auto slash = e.name.rfind('/');
        if (slash == std::string::npos) continue;
        // The parent is the name up to its last slash, so "sub/deeper/x" looks up "sub/deeper". A
        // parent that was not listed at all makes at() throw, which fails the test too.
        EXPECT_LT(position.at(e.name.substr(0, slash)), position.at(e.name)) << e.name;
    }
}

// One volume written by the helper, holding each case the listing rules treat on their own.
class HelperVolume : public testing::Test {
protected:
    // The source files are written first because the helper is only given their paths. The three
    // kinds of content differ in size on purpose: 70000 bytes cannot fit inside a file record,
    // which "uninit" relies on, since it refuses a stream that is resident.
    void SetUp() override {
        NTFS_REQUIRE_TOOLS();
        image_ = tmp_ / "v.img";
        ntfs_support::make_volume(image_, 16, "-L DATA");
        text_ = tmp_ / "text";
        testkit::write_file(text_, testkit::text_bytes(300000, 3));
        random_ = tmp_ / "random";
        testkit::write_file(random_, testkit::random_bytes(70000, 4));
        small_ = tmp_ / "small";
        testkit::write_file(small_, std::string("zone id\n"));
        testkit::write_file(tmp_ / "empty", std::vector<uint8_t>{});
        // The helper runs the commands from left to right, so a path must be created before a
        // later command names it. "sparse" ends up 3070000 bytes long: 70000 bytes of data, grown
        // to 3000000, then another 70000 written at that end. "secret" only gets the encrypted
        // flag; its bytes stay as they were.
        ntfs_support::write(image_, {
            "mkdir", "/", "sub",
            "put", "/sub", "file", text_.string(),
            "stream", "/sub/file", "Zone.Identifier", small_.string(),
            "link", "/sub/file", "/", "hard link",
            "put", "/sub", "LongFileName.text", small_.string(),
            "dosname", "/sub/LongFileName.text", "LONGFI~1.TEX",
            "put", "/sub", "$notes", small_.string(),
            "put", "/", "slash/in name", small_.string(),
            "put", "/", "only streams", (tmp_ / "empty").string(),
            "stream", "/only streams", "side", random_.string(),
            "put", "/", "secret", random_.string(),
            "flag", "/secret", "0x4000",
            "put", "/", "sparse", random_.string(),
            "grow", "/sparse", "3000000",
            "write", "/sparse", "3000000", random_.string(),
            "put", "/", "uninitialized", random_.string(),
            "uninit", "/uninitialized", "1000",
        });
    }

    // The entry is returned for its metadata and its position goes into index, which is what
    // extract takes.
    const relic::Entry* entry(relic::Archive& archive, const std::string& name, size_t& index) {
        return find(archive, name, &index);
    }

    testkit::TempDir tmp_;
    fs::path image_, text_, random_, small_;
};

// The names checked first pin the rules: a hard link is listed as a file of its own with the same
// named streams, the short name LONGFI~1.TEX does not appear, and a slash inside a name becomes an
// underscore. The contents are then compared with ntfscat, and the special streams also with their
// sources.
TEST_F(HelperVolume, ListsStreamsLinksAndNamesByTheRules) {
    auto archive = ntfs_support::open(image_);
    ASSERT_TRUE(archive) << archive.error().display();
    EXPECT_EQ((*archive)->info().comment, "DATA");

    std::vector<std::string> names;
    for (const auto& e : (*archive)->entries()) names.push_back(e.name);
    const std::vector<std::string> expected = {
        "hard link", "hard link:Zone.Identifier", "only streams", "only streams:side", "secret", "slash_in name", "sparse", "sub",
        "sub/$notes", "sub/file", "sub/file:Zone.Identifier", "sub/LongFileName.text", "uninitialized"};
    // Both lists are sorted, so this test fixes which names appear and how often, but not their
    // order.
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> want = expected;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(sorted, want);

    // Each stream holds what ntfscat gives for it; the stream-only file's plain path is empty.
    const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> streams = {
        {"hard link", {"/hard link", ""}},
        {"hard link:Zone.Identifier", {"/sub/file", "Zone.Identifier"}},
        {"sub/file", {"/sub/file", ""}},
        {"sub/file:Zone.Identifier", {"/sub/file", "Zone.Identifier"}},
        {"only streams:side", {"/only streams", "side"}},
        {"sub/$notes", {"/sub/$notes", ""}},
        {"sparse", {"/sparse", ""}},
        {"uninitialized", {"/uninitialized", ""}},
    };
    // The named stream of "hard link" is compared with the one ntfscat reads through /sub/file,
    // because both names lead to the same file.
    for (const auto& [name, where] : streams) {
        size_t index = 0;
        const auto* e = entry(**archive, name, index);
        ASSERT_TRUE(e) << name;
        auto bytes = reading::extract(**archive, index);
        ASSERT_TRUE(bytes) << name << ": " << bytes.error().display();
        EXPECT_EQ(*bytes, ntfscat(image_, where.first, where.second)) << name;
        // The listed size is the full length of the stream with its holes and zero tail, so
        // 3070000 for "sparse" and 70000 for "uninitialized".
        EXPECT_EQ(e->size, bytes->size()) << name;
    }
    size_t index = 0;
    ASSERT_TRUE(entry(**archive, "only streams", index));
    EXPECT_EQ(entry(**archive, "only streams", index)->size, 0u);
    // A failed extraction turns into "x", so it cannot pass for the empty content expected here.
    EXPECT_EQ(reading::extract(**archive, index).value_or(bytes_of("x")), std::vector<uint8_t>{});

    // Bytes past the initialized size are zeros, not what the clusters still hold.
    ASSERT_TRUE(entry(**archive, "uninitialized", index));
    auto tail = reading::extract(**archive, index);
    ASSERT_TRUE(tail);
    auto source = testkit::read_file(random_);
    // The helper set the initialized size to 1000 of 70000 bytes. The first 1000 must match the
    // source and the other 69000 must be zero; as the source is random, cluster contents showing
    // through would fail the check.
    EXPECT_TRUE(std::equal(tail->begin(), tail->begin() + 1000, source.begin()));
    EXPECT_TRUE(std::all_of(tail->begin() + 1000, tail->end(), [](uint8_t b) { return b == 0; }));

    // The sparse file: its data, a hole of zeros, its data again.
    ASSERT_TRUE(entry(**archive, "sparse", index));
    auto sparse = reading::extract(**archive, index);
    ASSERT_TRUE(sparse);
    // This must be an ASSERT: the comparisons below read from offset 3000000 and would run past
    // the end of a shorter result. The hole between the two pieces was already compared with
    // ntfscat in the loop above.
    ASSERT_EQ(sparse->size(), 3000000u + source.size());
    EXPECT_TRUE(std::equal(source.begin(), source.end(), sparse->begin()));
    EXPECT_TRUE(std::equal(source.begin(), source.end(), sparse->begin() + 3000000));

    // An encrypted stream is listed as such and never extracted.
    const auto* secret = entry(**archive, "secret", index);
    ASSERT_TRUE(secret);
    EXPECT_TRUE(secret->encrypted);
    codecs::io::VectorWriter sink;
    relic::GoOn go_on;
    auto refused = (*archive)->extract(index, std::nullopt, sink, go_on);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "unsupported: NTFS encrypted stream");
    // The refusal has to come before the first write, so that a caller is not left with partial
    // output.
    EXPECT_TRUE(sink.bytes.empty());

    // The entry count is the smallest index that is out of range. It must come back as an error
    // value.
    auto past = (*archive)->extract((*archive)->entries().size(), std::nullopt, sink, go_on);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().text(), "item index " + std::to_string((*archive)->entries().size()) + " out of range");
}

}  // namespace

namespace {

// ntfsinfo's dump of a path, for checking that a test built the layout it means to test.
std::string ntfsinfo(const fs::path& image, const std::string& path) {
    auto r = testkit::run("ntfsinfo -F " + sh_quote(path) + " " + sh_quote(image));
    // EXPECT is used because ASSERT needs a function that returns void. After a failure the
    // callers still get whatever was printed.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
}

// Commands that scatter small writes over a sparse file, so that its runs no longer fit in one
// file record and spill into extents that an attribute list names.
std::vector<std::string> scattered(const std::string& dir, const std::string& name, const fs::path& piece,
                                   const fs::path& first) {
    // The file is grown to 16000000 first, so every write lands inside it: the last, k = 200,
    // starts at 13107323 and ends 4096 bytes later for the pieces used here. The commands only
    // hold paths, so the piece and first files must exist by the time the helper runs.
    std::vector<std::string> c = {"put", dir, name, first.string(), "grow", dir + "/" + name, "16000000"};
    for (int k = 1; k <= 200; ++k) {
        // Each write falls in a different 64 KiB stretch, with untouched space between them that
        // keeps the runs apart. The extra 123 keeps the start off a cluster boundary.
        c.insert(c.end(), {"write", dir + "/" + name, std::to_string(k * 65536 + 123), piece.string()});
    }
    return c;
}

// Holds a volume whose folder /packed is created with "c", so the files put there are compressed
// by the library as they are written. The plain bytes stay in sources_, keyed by file name, for
// the tests to compare with.
class CompressedVolume : public testing::Test {
protected:
    void SetUp() override {
        NTFS_REQUIRE_TOOLS();
        image_ = tmp_ / "v.img";
        ntfs_support::make_volume(image_, 32);
        // Text compresses and random bytes do not, so the decoder meets both packed and stored
        // data.
        sources_ = {{"text", testkit::text_bytes(300000, 5)},
                    {"random", testkit::random_bytes(100000, 6)},
                    {"mixed", testkit::text_bytes(70000, 7)}};
        auto noise = testkit::random_bytes(40000, 8);
        // The noise goes into the middle of the text: the result is 110000 bytes, with noise from
        // 20000 to 60000 and text on both sides. One file then changes between compressible and
        // incompressible data.
        sources_["mixed"].insert(sources_["mixed"].begin() + 20000, noise.begin(), noise.end());
        // The folder has to come first and carry "c"; the files put into it afterwards take their
        // compression from it.
        std::vector<std::string> commands = {"mkdir", "/", "packed", "c"};
        // The files written here under the sources' names are used again below: "holes" is built
        // from "random" and "text". It has no entry in sources_ itself.
        for (const auto& [name, bytes] : sources_) {
            testkit::write_file(tmp_ / name, bytes);
            commands.insert(commands.end(), {"put", "/packed", name, (tmp_ / name).string()});
        }
        // Compressed too: a file with sparse units between its data.
        commands.insert(commands.end(), {"put", "/packed", "holes", (tmp_ / "random").string(), "grow",
                                         "/packed/holes", "1000000", "write", "/packed/holes", "900000",
                                         (tmp_ / "text").string()});
        ntfs_support::write(image_, commands);
    }

    testkit::TempDir tmp_;
    fs::path image_;
    std::map<std::string, std::vector<uint8_t>> sources_;
};

TEST_F(CompressedVolume, DecodesLikeNtfscatAnd7zz) {
    // This shows that the library really compressed the file. Without it the test could pass on
    // plain data and say nothing about the decoder.
    ASSERT_NE(ntfsinfo(image_, "/packed/text").find("Attribute flags:\t 0x0001"), std::string::npos);
    auto archive = ntfs_support::open(image_);
    ASSERT_TRUE(archive) << archive.error().display();
    const bool have_7zz = testkit::have_tool("7zz");
    // 7zz is an optional second opinion, so the test still runs without it. Only the folder
    // "packed" is extracted, which puts the files under 7z/packed.
    if (have_7zz) run_ok("7zz x -y -tNTFS -o" + sh_quote(tmp_ / "7z") + " " + sh_quote(image_) + " packed >/dev/null");
    for (const std::string name : {"text", "random", "mixed", "holes"}) {
        size_t index = 0;
        ASSERT_TRUE(find(**archive, "packed/" + name, &index)) << name;
        auto bytes = reading::extract(**archive, index);
        ASSERT_TRUE(bytes) << name << ": " << bytes.error().display();
        EXPECT_EQ(*bytes, ntfscat(image_, "/packed/" + name)) << name;
        // "holes" has no source bytes to compare with and is judged by the tools alone. The check
        // also matters because operator[] would add an empty entry for a missing name.
        if (sources_.contains(name)) {
            EXPECT_EQ(*bytes, sources_[name]) << name;
        }
        if (have_7zz) {
            EXPECT_EQ(*bytes, testkit::read_file(tmp_ / "7z" / "packed" / name)) << name;
        }
    }
}

// A compressed stream whose runs continue in other file records is still listed with its right
// size, but extracting it is refused. The plain counterpart, NtfsAttributeList, expects the same
// kind of layout to be read.
TEST_F(CompressedVolume, RunsSpreadOverAnAttributeListAreRefused) {
    testkit::write_file(tmp_ / "piece", testkit::text_bytes(4096, 9));
    ntfs_support::write(image_, scattered("/packed", "spread", tmp_ / "piece", tmp_ / "piece"));
    ASSERT_NE(ntfsinfo(image_, "/packed/spread").find("$ATTRIBUTE_LIST"), std::string::npos);
    auto archive = ntfs_support::open(image_);
    ASSERT_TRUE(archive) << archive.error().display();
    size_t index = 0;
    const auto* e = find(**archive, "packed/spread", &index);
    ASSERT_TRUE(e);
    // The size must be right even though the content is refused; ntfscat reads the file in full
    // and so gives the length to expect.
    EXPECT_EQ(e->size, ntfscat(image_, "/packed/spread").size());
    auto refused = reading::extract(**archive, index);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "unsupported: NTFS compressed stream layout");
}

// Two files need an attribute list for different reasons: "spread" because one stream has too many
// runs, "streams" because it has too many attributes. Both must read as if everything sat in one
// record.
TEST(NtfsAttributeList, ExtentsAndMovedStreamsReadLikeNtfscat) {
    NTFS_REQUIRE_TOOLS();
    testkit::TempDir tmp;
    const auto image = tmp / "v.img";
    ntfs_support::make_volume(image, 32);
    testkit::write_file(tmp / "piece", testkit::random_bytes(4096, 10));
    testkit::write_file(tmp / "start", testkit::random_bytes(70000, 11));
    auto commands = scattered("/", "spread", tmp / "piece", tmp / "start");
    // Enough named streams that they no longer fit beside the file's other attributes.
    commands.insert(commands.end(), {"put", "/", "streams", (tmp / "piece").string()});
    for (int i = 0; i < 40; ++i) {
        const auto value = tmp / ("s" + std::to_string(i));
        // Lengths run from 100 to 139 bytes, so streams that share a letter still differ: stream 0
        // is 100 times "a" and stream 26 is 126 times "a". Mixing up two streams therefore shows.
        // Together they hold 4780 bytes, far more than a 1024-byte record.
        testkit::write_file(value, std::string(100 + i, char('a' + i % 26)));
        commands.insert(commands.end(), {"stream", "/streams", "stream " + std::to_string(i), value.string()});
    }
    ntfs_support::write(image, commands);
    ASSERT_NE(ntfsinfo(image, "/spread").find("$ATTRIBUTE_LIST"), std::string::npos);
    ASSERT_NE(ntfsinfo(image, "/streams").find("$ATTRIBUTE_LIST"), std::string::npos);

    auto archive = ntfs_support::open(image);
    ASSERT_TRUE(archive) << archive.error().display();
    // Two files and forty named streams. The extra records that hold their moved attributes must
    // not be listed as files.
    EXPECT_EQ((*archive)->entries().size(), 2u + 40u);
    size_t index = 0;
    ASSERT_TRUE(find(**archive, "spread", &index));
    auto spread = reading::extract(**archive, index);
    ASSERT_TRUE(spread) << spread.error().display();
    EXPECT_EQ(*spread, ntfscat(image, "/spread"));
    // The step of 13 picks streams 0, 13, 26 and 39, so the first and the last are both read.
    for (int i = 0; i < 40; i += 13) {
        const std::string name = "stream " + std::to_string(i);
        ASSERT_TRUE(find(**archive, "streams:" + name, &index)) << name;
        auto bytes = reading::extract(**archive, index);
        ASSERT_TRUE(bytes) << name << ": " << bytes.error().display();
        EXPECT_EQ(*bytes, testkit::read_file(tmp / ("s" + std::to_string(i)))) << name;
    }
}

// The helper sets only the flag and leaves the data plain. The open and the listing must still
// work; the refusal comes when the stream is extracted.
TEST(NtfsCompressedLayout, ClustersOverFourKibAreRefused) {
    NTFS_REQUIRE_TOOLS();
    testkit::TempDir tmp;
    const auto image = tmp / "v.img";
    ntfs_support::make_volume(image, 32, "-c 8192");
    testkit::write_file(tmp / "data", testkit::text_bytes(100000, 12));
    // NTFS compresses nothing with such clusters; a stream flagged so anyway is not decoded as if
    // its units had 16 clusters of 4 KiB.
    ntfs_support::write(image, {"put", "/", "flagged", (tmp / "data").string(), "flag", "/flagged", "0x0001"});
    auto archive = ntfs_support::open(image);
    ASSERT_TRUE(archive) << archive.error().display();
    size_t index = 0;
    ASSERT_TRUE(find(**archive, "flagged", &index));
    auto refused = reading::extract(**archive, index);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "unsupported: NTFS compressed stream layout");
}

}  // namespace

namespace {

// A file record or index block inside an image held in memory, its update sequence undone for
// patching and redone when it is put back.
class SectorPatch {
public:
    // On disk the last two bytes of each sector are replaced by a check number, and the real ones
    // are kept in an array after that number. For sector 1 the bytes at 510 are restored from
    // array slot 1. The object works on a copy but keeps a reference to the image, which must
    // outlive it.
    SectorPatch(std::vector<uint8_t>& image, size_t at, size_t size) : image_(image), at_(at) {
        bytes_.assign(image.begin() + at, image.begin() + at + size);
        for (size_t i = 1; i <= sectors(); ++i) std::memcpy(&bytes_[i * 512 - 2], &bytes_[usa() + 2 * i], 2);
    }
    // The order inside the loop matters: the real bytes are saved to the array before the check
    // number overwrites them. Changes made through bytes() reach the image only here. Afterwards
    // the copy is in its on-disk form, so further patching needs a new object.
    void put_back() {
        for (size_t i = 1; i <= sectors(); ++i) {
            std::memcpy(&bytes_[usa() + 2 * i], &bytes_[i * 512 - 2], 2);
            std::memcpy(&bytes_[i * 512 - 2], &bytes_[usa()], 2);
        }
        std::copy(bytes_.begin(), bytes_.end(), image_.begin() + at_);
    }
    // For tests that damage the image directly, without put_back, so that the sector check fails.
    size_t image_offset() const { return at_; }
    std::vector<uint8_t>& bytes() { return bytes_; }

    // The offsets of the index entries of the node whose header is at the offset, in order.
    std::vector<size_t> node_entries(size_t header) const {
        std::vector<size_t> out;
        // The header's first field is the distance from the header to the first entry, and each
        // entry holds its own length at 8. Bit 2 of the flags at 12 marks the last entry, which
        // has no name but is still returned. This relies on a well-formed node.
        for (size_t e = header + codecs::le32(&bytes_[header]);; e += codecs::le16(&bytes_[e + 8])) {
            out.push_back(e);
            if (codecs::le16(&bytes_[e + 12]) & 2) break;
        }
        return out;
    }
    // The same for the index root of a file record.
    std::vector<size_t> index_root_entries() const {
        // Attributes start at the offset stored at 0x14 and follow each other by their lengths
        // until the type 0xFFFFFFFF. Type 0x90 is the index root; its node header lies 0x10 bytes
        // into its value.
        for (size_t a = codecs::le16(&bytes_[0x14]); codecs::le32(&bytes_[a]) != 0xFFFFFFFF; a += codecs::le32(&bytes_[a + 4]))
            if (codecs::le32(&bytes_[a]) == 0x90) return node_entries(a + codecs::le16(&bytes_[a + 0x14]) + 0x10);
        // A record without an index root gives an empty list, so callers check the count before
        // they index into it.
        return {};
    }
    // Where the child VCN of an index entry with a child lies.
    size_t child_of(size_t entry) const { return entry + codecs::le16(&bytes_[entry + 8]) - 8; }

private:
    // The offset of the array is stored in the record itself; slot 0 holds the check number and
    // slot i the real bytes of sector i.
    size_t usa() const { return codecs::le16(&bytes_[4]); }
    size_t sectors() const { return bytes_.size() / 512; }
    std::vector<uint8_t>& image_;
    size_t at_;
    std::vector<uint8_t> bytes_;
};

SectorPatch file_record(std::vector<uint8_t>& image, uint32_t number) {
    // Records are found by their signature and their own number at 0x2C, so the file table's
    // location is not needed. The first match wins.
    for (size_t at = 0; at + 1024 <= image.size(); at += 1024)
        if (std::memcmp(&image[at], "FILE", 4) == 0 && codecs::le32(&image[at + 0x2C]) == number) return {image, at, 1024};
    // The test is marked as failed, but a value must still be returned, so the caller gets a patch
    // over the start of the image.
    ADD_FAILURE() << "no record " << number;
    return {image, 0, 1024};
}

// The index block of that VCN holding a name that starts with the text (ASCII).
SectorPatch index_block(std::vector<uint8_t>& image, uint64_t vcn, const std::string& name) {
    std::string units;
    // Names are stored as UTF-16LE, so each ASCII character is followed by a zero byte: "a_"
    // becomes 61 00 5F 00.
    for (char c : name) units += std::string{c, '\0'};
    for (size_t at = 0; at + 4096 <= image.size(); at += 4096) {
        // Block numbers start again in each folder's index, so the number alone could match
        // another folder's block. The name search below settles which one is meant.
        if (std::memcmp(&image[at], "INDX", 4) != 0 || codecs::le64(&image[at + 0x10]) != vcn) continue;
        if (std::search(image.begin() + at, image.begin() + at + 4096, units.begin(), units.end()) != image.begin() + at + 4096)
            return {image, at, 4096};
    }
    ADD_FAILURE() << "no index block " << vcn;
    return {image, 0, 4096};
}

uint32_t inode_of(const fs::path& image, const std::string& path) {
    const std::string info = ntfsinfo(image, path);
    const auto at = info.find("Dumping Inode ");
    EXPECT_NE(at, std::string::npos) << path;
    // The marker text is 14 characters long, and stoul stops at the first character that is not a
    // digit.
    return uint32_t(std::stoul(info.substr(at + 14)));
}

// Volumes built once for the hostile cases: a folder "loop" with two files and a folder "big" whose
// index has a root over many index blocks.
class PatchedVolume : public testing::Test {
protected:
    // The bytes are read only after the helper has finished. Tests patch this copy in memory while
    // the file on disk stays intact, so ntfsinfo can still look up inode numbers in it.
    void SetUp() override {
        NTFS_REQUIRE_TOOLS();
        image_ = tmp_ / "v.img";
        ntfs_support::make_volume(image_, 16);
        testkit::write_file(tmp_ / "x", std::string("x"));
        std::vector<std::string> commands = {"mkdir", "/", "loop", "put", "/loop", "a", (tmp_ / "x").string(),
                                             "put", "/loop", "b", (tmp_ / "x").string(), "mkdir", "/", "big"};
        for (int i = 0; i < 300; ++i)
            commands.insert(commands.end(), {"put", "/big", "a_rather_long_file_name_" + std::to_string(i), (tmp_ / "x").string()});
        ntfs_support::write(image_, commands);
        bytes_ = testkit::read_file(image_);
    }

    testkit::TempDir tmp_;
    fs::path image_;
    std::vector<uint8_t> bytes_;
};

TEST_F(PatchedVolume, FolderReachedAgainIsListedNotEntered) {
    auto loop = file_record(bytes_, inode_of(image_, "/loop"));
    // Both of the folder's entries now name the root as a folder: a walk that entered them would
    // list the whole volume again below each, and again below that.
    auto entries = loop.index_root_entries();
    // Three entries are "a", "b" and the nameless end entry, which the loop below leaves alone.
    ASSERT_EQ(entries.size(), 3u);
    for (size_t i = 0; i < 2; ++i) {
        // A file reference keeps the record number in its low 48 bits and a sequence number in the
        // top 16. The root folder is record 5 with sequence 5, so the value is 0x0005000000000005.
        codecs::set_le64(&loop.bytes()[entries[i]], 5 | uint64_t(5) << 48);
        // The name data starts 0x10 into the entry and its flags lie at 0x38 in that. Byte 3 is
        // the top byte of the little-endian field, so 0x10 there is the directory bit 0x10000000.
        auto& flags = loop.bytes()[entries[i] + 0x10 + 0x38 + 3];
        flags |= 0x10;
    }
    loop.put_back();
    const auto start = std::chrono::steady_clock::now();
    auto archive = reading::open_bytes(relic::Kind::Ntfs, bytes_);
    ASSERT_TRUE(archive) << archive.error().display();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    for (const char* name : {"loop/a", "loop/b"}) {
        const auto* e = find(**archive, name);
        ASSERT_TRUE(e) << name;
        EXPECT_TRUE(e->is_dir) << name;
    }
    for (const auto& e : (*archive)->entries()) EXPECT_FALSE(e.name.starts_with("loop/a/") || e.name.starts_with("loop/b/")) << e.name;
    // That is "loop" with its two entries, the folder "big" and its 300 files: 304 in all.
    EXPECT_EQ((*archive)->entries().size(), 3u + 1u + 300u);
}

TEST_F(PatchedVolume, ZeroTimeIsAbsentAndTheEpochConverts) {
    auto loop = file_record(bytes_, inode_of(image_, "/loop"));
    auto entries = loop.index_root_entries();
    ASSERT_EQ(entries.size(), 3u);
    // The modification time lies 0x10 into the name data. Only the folder's index entry is
    // patched, not the file's own record, so this also pins where the listed time comes from.
    codecs::set_le64(&loop.bytes()[entries[0] + 0x10 + 0x10], 0);
    // 116444736000000000 is the count of 100 ns units from 1601 to 1970. The extra 1234567 units
    // are 123456700 ns, so the result has 0 seconds and that fraction.
    codecs::set_le64(&loop.bytes()[entries[1] + 0x10 + 0x10], 116444736000000000ull + 1234567);
    loop.put_back();
    auto archive = reading::open_bytes(relic::Kind::Ntfs, bytes_);
    ASSERT_TRUE(archive) << archive.error().display();
    const auto* a = find(**archive, "loop/a");
    const auto* b = find(**archive, "loop/b");
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(a->mtime);
    EXPECT_EQ(b->mtime, (relic::Time{0, 123456700}));
}

TEST_F(PatchedVolume, FileWhoseRecordIsTornIsLeftOut) {
    auto record = file_record(bytes_, inode_of(image_, "/loop/a"));
    // Offset 510 is in the check number at the end of the record's first sector. Flipping it in
    // the image, without put_back, makes the sector disagree with the array. The loss must stay
    // with this one file: the volume opens and "b" still reads.
    bytes_[record.image_offset() + 510] ^= 0xFF;
    auto archive = reading::open_bytes(relic::Kind::Ntfs, bytes_);
    ASSERT_TRUE(archive) << archive.error().display();
    EXPECT_FALSE(find(**archive, "loop/a"));
    size_t index = 0;
    ASSERT_TRUE(find(**archive, "loop/b", &index));
    EXPECT_EQ(reading::extract(**archive, index).value_or(std::vector<uint8_t>{}), bytes_of("x"));
}

TEST_F(PatchedVolume, DamageThatDefinesTheTreeFailsTheOpen) {
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> patch;
        const char* error;
    };
    const uint32_t big = inode_of(image_, "/big");
    // The boot sector cases patch single bytes. Byte 13 holds the sectors per cluster, where
    // values read as negative mean a power of two: 256 - 63 is 193, or -63 as a signed byte, so
    // 2^63. Byte 3 is the first letter of the "NTFS" signature.
    const std::vector<Case> cases = {
        {"an index block that is its own child",
         [&](std::vector<uint8_t>& image) {
             auto record = file_record(image, big);
             const auto root = record.index_root_entries();
             ASSERT_FALSE(root.empty());
             // Entries in the root of a large index point to the blocks below. The first one's
             // child is an inner block here, which the flag check further down confirms.
             const uint64_t vcn = codecs::le64(&record.bytes()[record.child_of(root.front())]);
             auto block = index_block(image, vcn, "a_rather_long");
             const auto entries = block.node_entries(0x18);
             // Bit 1 says that the entry has a child. In a leaf there is no child field, and the
             // write below would overwrite something else.
             ASSERT_TRUE(codecs::le16(&block.bytes()[entries.back() + 12]) & 1) << "a leaf, not an inner node";
             codecs::set_le64(&block.bytes()[block.child_of(entries.back())], vcn);
             block.put_back();
         },
         "corrupt data: NTFS: index node met twice"},
        {"torn root folder record",
         [&](std::vector<uint8_t>& image) {
             auto record = file_record(image, 5);
             // The same damage as in the torn file test, but record 5 is the root folder. Without
             // it there is no tree to list, so the open must fail.
             image[record.image_offset() + 510] ^= 0xFF;
         },
         "corrupt data: NTFS: torn file record"},
        {"no sectors per cluster", [](std::vector<uint8_t>& image) { image[13] = 0; },
         "corrupt data: NTFS: bad cluster size"},
        {"2^63 sectors per cluster", [](std::vector<uint8_t>& image) { image[13] = 256 - 63; },
         "corrupt data: NTFS: bad cluster size"},
        {"not NTFS", [](std::vector<uint8_t>& image) { image[3] = 'X'; }, "corrupt data: NTFS: not an NTFS volume"},
    };
    for (const auto& c : cases) {
        // Each case patches a fresh copy, so damage does not carry over to the next.
        auto image = bytes_;
        c.patch(image);
        auto archive = reading::open_bytes(relic::Kind::Ntfs, std::move(image));
        ASSERT_FALSE(archive) << c.name;
        EXPECT_EQ(archive.error().display(), c.error) << c.name;
    }
}

}  // namespace

namespace {

TEST(NtfsPartition, MbrPartitionOpensAsAFolder) {
    NTFS_REQUIRE_TOOLS();
    TESTKIT_REQUIRE_TOOL("sfdisk");
    testkit::TempDir tmp;
    const auto volume = tmp / "part.img";
    ntfs_support::make_volume(volume, 8);
    testkit::write_file(tmp / "hello", std::string("hello from a partition\n"));
    ntfs_support::write(volume, {"put", "/", "hello.txt", (tmp / "hello").string()});
    const auto disk = tmp / "disk.img";
    // The partition starts at sector 2048, which is 1 MiB, and 16384 sectors are 8 MiB, the size
    // of the volume. dd skips one block of 1 MiB and so writes exactly there, leaving the table at
    // the disk's start alone; notrunc keeps the disk at 10 MiB.
    run_ok("truncate -s 10M " + sh_quote(disk) + " && echo 'start=2048, size=16384, type=7' | sfdisk -q " + sh_quote(disk) +
           " && dd if=" + sh_quote(volume) + " of=" + sh_quote(disk) + " bs=1M seek=1 conv=notrunc status=none");
    auto archive = image_tree::open_file(relic::Kind::Mbr, disk);
    ASSERT_TRUE(archive) << archive.error().display();
    size_t index = 0;
    ASSERT_TRUE(find(**archive, "0.ntfs", &index));
    EXPECT_TRUE((*archive)->entries()[index].is_dir);
    ASSERT_TRUE(find(**archive, "0.ntfs/hello.txt", &index));
    EXPECT_EQ(reading::extract(**archive, index).value_or(std::vector<uint8_t>{}), bytes_of("hello from a partition\n"));
}

}  // namespace

namespace {

// The hand-made 12 KiB volume of the fuzz corpus, rebuilt by its script: 512-byte records, an index
// block, a run list with a hole, an initialized size short of the data, and one LZNT1 unit.
TEST(NtfsTinyVolume, ListsAndExtractsWhatItsScriptWrote) {
    TESTKIT_REQUIRE_TOOL("python3");
    testkit::TempDir tmp;
    run_ok("python3 " + sh_quote(testkit::repo_fixture("ntfs/make_seed.py").string()) + " " + sh_quote(tmp / "tiny.ntfs"));
    const auto image = testkit::read_file(tmp / "tiny.ntfs");
    auto archive = reading::open_bytes(relic::Kind::Ntfs, image);
    ASSERT_TRUE(archive) << archive.error().display();
    EXPECT_EQ((*archive)->info().comment, "SEED");
    std::vector<std::string> names;
    for (const auto& e : (*archive)->entries()) names.push_back(e.name);
    // The order is fixed here because the extractions below use positions in this list. Position 2
    // is the folder "sub" and is left out of them.
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "a.txt:ads", "sub", "sub/big.bin", "sub/packed.bin"}));

    // The expected bytes come from the image: sectors 18 and 19, a hole of two sectors as zeros up
    // to 2048, then 112 bytes of sector 20. That reaches the initialized size, 2160; the last
    // resize adds 300 zeros up to the stream's 2460 bytes.
    std::vector<uint8_t> big(image.begin() + 18 * 512, image.begin() + 20 * 512);
    big.resize(4 * 512);
    big.insert(big.end(), image.begin() + 20 * 512, image.begin() + 20 * 512 + 512 - 400);
    big.resize(5 * 512 - 100);
    std::vector<uint8_t> packed = bytes_of("compressed text in one unit\n");
    // One compression unit is 16 clusters of 512 bytes, so the text is followed by zeros up to
    // 8192.
    packed.resize(16 * 512);
    const std::vector<std::pair<size_t, std::vector<uint8_t>>> expected = {
        {0, bytes_of("hello\n")}, {1, bytes_of("side")}, {3, big}, {4, packed}};
    for (const auto& [index, bytes] : expected) {
        auto got = reading::extract(**archive, index);
        ASSERT_TRUE(got) << names[index] << ": " << got.error().display();
        EXPECT_EQ(*got, bytes) << names[index];
    }
}

}  // namespace

namespace {

TEST(NtfsDepth, FoldersPast256LevelsAreListedNotEntered) {
    NTFS_REQUIRE_TOOLS();
    testkit::TempDir tmp;
    const auto image = tmp / "v.img";
    ntfs_support::make_volume(image, 16);
    std::vector<std::string> commands;
    std::string path = "/";
    for (int level = 1; level <= 260; ++level) {
        commands.insert(commands.end(), {"mkdir", path, "d"});
        // The root already ends in a slash, so the first step gives "/d" and later ones "/d/d" and
        // so on. The path grows only after the command that creates the folder has been added.
        path += path.size() == 1 ? "d" : "/d";
    }
    ntfs_support::write(image, commands);
    auto archive = ntfs_support::open(image);
    ASSERT_TRUE(archive) << archive.error().display();
    size_t deepest = 0;
    for (const auto& e : (*archive)->entries()) deepest = std::max<size_t>(deepest, std::count(e.name.begin(), e.name.end(), '/') + 1);
    // The folder at level 257 is listed but not entered, so levels 258 to 260 are absent and the
    // open still succeeds. With one folder on each level, the entry count must equal the depth.
    EXPECT_EQ(deepest, 257u);
    EXPECT_EQ((*archive)->entries().size(), 257u);
}

}  // namespace
