// WIM images made by wimlib's tools at test time, read back and compared with what wimapply
// extracts from the same file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "../relic/archive_reading.hpp"
#include "relic/wim/archive.hpp"
#include "relic/wim/resource.hpp"
#include "testkit.hpp"

namespace {

using testkit::run_ok;

namespace fs = std::filesystem;
using testkit::sh_quote;

// A tree with a symbolic link beside the usual files.
void make_wim_tree(const fs::path& root) {
    reading::make_tree(root);
    // The target is stored as written, relative to the link's own folder, and need not be resolved
    // here.
    fs::create_symlink("sub/small.txt", root / "link");
}

// Gives null after a failed open, with the error already reported. ASSERT cannot be used in a
// function that returns a value, so callers must check the pointer before using it.
std::unique_ptr<relic::Archive> open_file(const fs::path& path) {
    auto archive = reading::open_bytes(relic::Kind::Wim, testkit::read_file(path));
    EXPECT_TRUE(archive) << archive.error().display();
    return archive ? std::move(*archive) : nullptr;
}

// Takes the first entry of that name, or null. The pointer refers to the archive's own entry, so
// the archive must outlive it.
const relic::Entry* find(relic::Archive& archive, const std::string& name) {
    for (const auto& e : archive.entries())
        if (e.name == name) return &e;
    return nullptr;
}

// Every file equals wimapply's, every folder is listed, times agree, and the link carries
// wimapply's target (stored with Windows separators).
void expect_like_wimapply(relic::Archive& archive, const fs::path& wim, const fs::path& out) {
    // Only image 1 is unpacked, so this check suits archives of a single image, whose entry names
    // are paths relative to the output folder.
    run_ok("wimapply " + sh_quote(wim.string()) + " 1 " + sh_quote(out.string()) + " >/dev/null");
    // Attributes as wimdir reports them, by path.
    std::map<std::string, uint32_t> attributes;
    {
        auto listed = testkit::run("wimdir " + sh_quote(wim.string()) + " 1 --detailed");
        ASSERT_EQ(listed.exit_code, 0) << listed.err;
        std::istringstream lines(listed.out);
        std::string line, path;
        while (std::getline(lines, line)) {
            // Skips the opening quote and the slash after it, and stops before the closing quote:
            // "/sub/link" gives sub/link. The root, "/", gives an empty path that no entry looks
            // up.
            if (line.rfind("Full Path", 0) == 0) path = line.substr(line.find('"') + 2, line.rfind('"') - line.find('"') - 2);
            // The attributes line carries no path of its own and belongs to the last path line
            // read, so the order of these two tests and of the tool's output matters.
            if (line.rfind("Attributes", 0) == 0) attributes[path] = uint32_t(std::stoul(line.substr(line.find("0x")), nullptr, 16));
        }
    }
    // The link test comes first because is_directory follows links: a link to a folder would
    // otherwise be dropped from the files.
    std::set<std::string> tool_files, our_files;
    for (auto& e : fs::recursive_directory_iterator(out))
        if (e.is_symlink() || !e.is_directory()) tool_files.insert(e.path().lexically_relative(out).generic_string());
    auto entries = archive.entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        const fs::path on_disk = out / e.name;
        struct stat st {};
        // lstat looks at a link itself. stat would give the times and type of its target.
        ASSERT_EQ(::lstat(on_disk.c_str(), &st), 0) << e.name;
        ASSERT_TRUE(e.mtime) << e.name;
        EXPECT_EQ(e.mtime->seconds, st.st_mtim.tv_sec) << e.name;
        // The archive keeps times in steps of 100 ns, so the rest is cut from the disk's value as
        // well: 123456789 is compared as 123456700.
        EXPECT_EQ(e.mtime->nanoseconds, uint32_t(st.st_mtim.tv_nsec) / 100 * 100) << e.name;
        EXPECT_EQ(e.is_dir, S_ISDIR(st.st_mode)) << e.name;
        // Checked before the lookup below, which would insert a zero for an unknown path and hide
        // that the tool never reported it.
        ASSERT_TRUE(attributes.contains(e.name)) << e.name;
        EXPECT_EQ(e.attributes, attributes[e.name]) << e.name;
        if (e.is_dir) continue;
        our_files.insert(e.name);
        auto bytes = reading::extract(archive, i);
        ASSERT_TRUE(bytes) << e.name << ": " << bytes.error().display();
        // A link is done here: it has a target and no content, and reading its path on disk would
        // return the target file's bytes instead.
        if (e.link_target) {
            ASSERT_TRUE(S_ISLNK(st.st_mode)) << e.name;
            auto target = *e.link_target;
            std::replace(target.begin(), target.end(), '\\', '/');
            EXPECT_EQ(target, fs::read_symlink(on_disk).string());
            EXPECT_EQ(e.size, 0u);
            EXPECT_TRUE(bytes->empty());
            continue;
        }
        EXPECT_EQ(*bytes, testkit::read_file(on_disk)) << e.name;
        EXPECT_EQ(e.size, bytes->size()) << e.name;
    }
    // The loop shows that what we list exists on disk. Comparing the sets also catches files that
    // the tool extracted and we did not list.
    EXPECT_EQ(our_files, tool_files);
}

// The label becomes part of the test name, so it holds only letters, digits and underscores. The
// options go into the shell command unquoted, since one string may hold several.
struct Capture {
    const char* label;
    const char* options;
};

class WimCapture : public ::testing::TestWithParam<Capture> {};

TEST_P(WimCapture, ExtractsWhatWimapplyExtracts) {
    TESTKIT_REQUIRE_TOOL("wimcapture");
    testkit::TempDir tmp;
    make_wim_tree(tmp / "src");
    const fs::path wim = tmp / "a.wim";
    run_ok("wimcapture " + sh_quote((tmp / "src").string()) + " " + sh_quote(wim.string()) + " " +
           GetParam().options + " >/dev/null");
    auto archive = open_file(wim);
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->info().format_name, "Wim");
    // The reported size must reach the end of the file, with whatever the tool wrote after the
    // streams.
    EXPECT_EQ(archive->info().physical_size, fs::file_size(wim));
    // The expectation comes from the options themselves; a search for "--solid" finds the solid
    // cases whichever method they name.
    EXPECT_EQ(archive->info().solid, std::string(GetParam().options).find("--solid") != std::string::npos);
    const auto* file = find(*archive, "sub/binary.bin");
    ASSERT_NE(file, nullptr);
    // 0x10 is the directory attribute, so an ordinary file must not carry it. Absent attributes
    // count as 0 here.
    EXPECT_EQ(file->attributes.value_or(0) & 0x10, 0u);
    const auto* folder = find(*archive, "sub/deeper");
    ASSERT_NE(folder, nullptr);
    EXPECT_TRUE(folder->is_dir);
    // A folder has no size at all, which differs from a file of size 0.
    EXPECT_FALSE(folder->size);
    expect_like_wimapply(*archive, wim, tmp / "out");
}

// The plain methods run with the tool's default chunk size, then with a small and a large one.
// Solid resources take their method and chunk size from separate options, so they get cases of
// their own.
INSTANTIATE_TEST_SUITE_P(
    Methods, WimCapture,
    ::testing::Values(Capture{"none", "--compress=none"}, Capture{"xpress", "--compress=xpress"},
                      Capture{"lzx", "--compress=lzx"}, Capture{"lzms", "--compress=lzms"},
                      Capture{"xpress4k", "--compress=xpress --chunk-size=4K"},
                      Capture{"lzx2m", "--compress=lzx --chunk-size=2M"},
                      Capture{"lzms_solid", "--solid"}, Capture{"lzx_solid", "--solid --solid-compress=lzx"},
                      Capture{"xpress_solid_small", "--solid --solid-compress=xpress --solid-chunk-size=4K"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(WimImages, ThreeImagesListUnderNumberedFolders) {
    TESTKIT_REQUIRE_TOOL("wimappend");
    testkit::TempDir tmp;
    const fs::path wim = tmp / "multi.wim";
    for (int k = 1; k <= 3; ++k) {
        const fs::path src = tmp / ("src" + std::to_string(k));
        fs::create_directories(src / "dir");
        testkit::write_file(src / "dir" / "f.txt", "image " + std::to_string(k) + "\n");
        // The first round creates the file and the later ones add an image to it.
        const std::string tool = k == 1 ? "wimcapture " : "wimappend ";
        run_ok(tool + sh_quote(src.string()) + " " + sh_quote(wim.string()) + " img" + std::to_string(k) +
               " --compress=lzx >/dev/null");
    }
    auto archive = open_file(wim);
    ASSERT_TRUE(archive);
    auto entries = archive->entries();
    for (int k = 1; k <= 3; ++k) {
        const std::string folder = std::to_string(k);
        // The entry count serves as "not found", since no index can reach it.
        size_t folder_at = entries.size(), file_at = entries.size();
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].name == folder) folder_at = i;
            if (entries[i].name == folder + "/dir/f.txt") file_at = i;
        }
        ASSERT_LT(file_at, entries.size()) << folder;
        // The folder must come before what it holds, so that a reader going through the list in
        // order can create it first.
        EXPECT_LT(folder_at, file_at);
        EXPECT_TRUE(entries[folder_at].is_dir);
        auto bytes = reading::extract(*archive, file_at);
        ASSERT_TRUE(bytes);
        // The three images hold the same path with different text, so a file read from the wrong
        // image would show here.
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "image " + folder + "\n");
    }
}

TEST(WimImages, SplitPartsReportTheOtherPart) {
    TESTKIT_REQUIRE_TOOL("wimsplit");
    testkit::TempDir tmp;
    fs::create_directories(tmp / "src");
    // Four stored files of 400,000 bytes make 1.6 MB. Parts are limited to 1 MiB below, which two
    // files fit and three do not, so a second part must appear. Different seeds keep the files
    // from being merged into one stream.
    for (int i = 0; i < 4; ++i)
        testkit::write_file(tmp / "src" / ("r" + std::to_string(i)), testkit::random_bytes(400000, uint64_t(i + 7)));
    const fs::path wim = tmp / "big.wim";
    run_ok("wimcapture " + sh_quote((tmp / "src").string()) + " " + sh_quote(wim.string()) +
           " --compress=none >/dev/null");
    run_ok("wimsplit " + sh_quote(wim.string()) + " " + sh_quote((tmp / "part.swm").string()) + " 1 >/dev/null");
    ASSERT_TRUE(fs::exists(tmp / "part2.swm"));

    // Part 2 holds streams only; the images' metadata lies in part 1.
    auto second = open_file(tmp / "part2.swm");
    // A part without metadata still opens; having no image to list is not an error for it.
    ASSERT_TRUE(second);
    EXPECT_EQ(second->info().volume_count, 2u);

    // Part 1 under the header of part 2: its metadata is in "another" part.
    auto relabelled = testkit::read_file(tmp / "part.swm");
    // Byte 40 of the header is the low byte of the part number. The table still says that the
    // metadata is in part 1, so the reader must name that part instead of reading from its offset
    // in this file.
    relabelled[40] = 2;
    auto refused = reading::open_bytes(relic::Kind::Wim, relabelled);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().tag(), relic::Error::Tag::Unsupported);
    EXPECT_EQ(refused.error().text(), "stream stored in split WIM part 1");

    auto first = open_file(tmp / "part.swm");
    ASSERT_TRUE(first);
    EXPECT_GE(first->info().volume_count, 2u);
    size_t elsewhere = 0, here = 0;
    for (size_t i = 0; i < first->entries().size(); ++i) {
        const auto& e = first->entries()[i];
        if (e.is_dir) continue;
        auto bytes = reading::extract(*first, i);
        // No source file is empty, so size 0 marks a stream that lies in another part. Such a file
        // extracts as empty and without an error, unlike one whose hash is absent from the table.
        if (e.size == 0u) {
            ++elsewhere;
            ASSERT_TRUE(bytes) << bytes.error().display();
            EXPECT_TRUE(bytes->empty());
        } else {
            ++here;
            ASSERT_TRUE(bytes) << e.name << ": " << bytes.error().display();
            EXPECT_EQ(*bytes, testkit::read_file(tmp / "src" / e.name));
        }
    }
    // Both kinds must turn up, or one branch of the loop has checked nothing.
    EXPECT_GT(elsewhere, 0u);
    EXPECT_GT(here, 0u);
}

TEST(WimExtract, AlteredStoredStreamWritesItsBytesThenFailsCrc) {
    TESTKIT_REQUIRE_TOOL("wimcapture");
    testkit::TempDir tmp;
    fs::create_directories(tmp / "src");
    const std::string text(5000, 'q');
    testkit::write_file(tmp / "src" / "q.txt", text);
    const fs::path wim = tmp / "s.wim";
    run_ok("wimcapture " + sh_quote((tmp / "src").string()) + " " + sh_quote(wim.string()) +
           " --compress=none >/dev/null");
    auto bytes = testkit::read_file(wim);
    // Uncompressed storage leaves the 5000 equal letters in the file as they are, so the content
    // can be found without parsing the format.
    auto at = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
    ASSERT_NE(at, bytes.end());
    at[100] = 'Z';
    // Opening still succeeds, because the hash of a file's data is compared only when that file is
    // extracted.
    auto archive = reading::open_bytes(relic::Kind::Wim, bytes);
    ASSERT_TRUE(archive) << archive.error().display();
    codecs::io::VectorWriter sink;
    relic::GoOn go_on;
    // Index 0 is q.txt, the only file in the tree.
    auto n = (*archive)->extract(0, std::nullopt, sink, go_on);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().tag(), relic::Error::Tag::Crc);
    // The hash is known only after the last byte, by which time the sink has received the full
    // length. A caller must therefore treat written output as bad once this error arrives.
    EXPECT_EQ(sink.bytes.size(), text.size());
}

// A sink that keeps every entry's bytes.
class CollectingSink final : public relic::BatchSink {
public:
    // Writers keep a reference to their element here. A map leaves its elements in place when
    // others are added, so several writers may be open at once.
    std::map<size_t, std::vector<uint8_t>> bytes;
    std::map<size_t, bool> ok;
    codecs::io::IoResult<relic::WriterBox> open_writer(size_t index) override {
        struct Into final : codecs::io::Writer {
            std::vector<uint8_t>& out;
            explicit Into(std::vector<uint8_t>& o) : out(o) {}
            codecs::io::IoResult<void> write(std::span<const uint8_t> d) override {
                out.insert(out.end(), d.begin(), d.end());
                return {};
            }
        };
        // Looking up the index creates an empty buffer, so an item that is opened but never
        // written still counts as empty content.
        return std::make_unique<Into>(bytes[index]);
    }
    // Records success or failure for each item, and the bytes stay in either case.
    void finish_item(size_t index, const relic::Result<uint64_t>& outcome) override { ok[index] = outcome.has_value(); }
    bool should_continue(uint64_t) override { return true; }
};

TEST(WimExtract, SolidBatchDecodesEachChunkOnce) {
    TESTKIT_REQUIRE_TOOL("wimcapture");
    testkit::TempDir tmp;
    make_wim_tree(tmp / "src");
    // Sizes run from 3000 to 16300 bytes, about 193,000 together. In 8 KiB chunks, several streams
    // share a chunk and many cross a chunk border, which is where repeated decoding would show.
    for (int i = 0; i < 20; ++i)
        testkit::write_file(tmp / "src" / ("t" + std::to_string(i)), testkit::text_bytes(3000 + 700 * size_t(i), uint64_t(i)));
    // Equal contents are one stream that three entries share, without decoding it again.
    for (const char* copy : {"same1", "same2", "same3"})
        testkit::write_file(tmp / "src" / copy, testkit::text_bytes(20000, 99));
    const fs::path wim = tmp / "solid.wim";
    run_ok("wimcapture " + sh_quote((tmp / "src").string()) + " " + sh_quote(wim.string()) +
           " --solid --solid-compress=xpress --solid-chunk-size=8K >/dev/null");
    auto opened = open_file(wim);
    ASSERT_TRUE(opened);
    // The test needs the block list, which the general interface lacks. A reference cast throws if
    // the archive is of another type.
    auto& archive = dynamic_cast<relic::wim::WimArchive&>(*opened);

    std::vector<size_t> all(archive.entries().size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    // The request runs backwards, so the count below shows that the cost does not depend on the
    // order asked for.
    std::reverse(all.begin(), all.end());
    CollectingSink sink;
    // The counter belongs to no single archive and keeps running, so only the difference across
    // the call is meaningful.
    const uint64_t before = relic::wim::decoded_chunk_count();
    ASSERT_TRUE(archive.extract_batch(all, std::nullopt, sink));
    const uint64_t decoded = relic::wim::decoded_chunk_count() - before;

    for (size_t i = 0; i < archive.entries().size(); ++i) {
        const auto& e = archive.entries()[i];
        // An item that was never finished reads as false here, so a skipped entry fails as well.
        // Folders and links must be finished too, though they have no content to compare.
        EXPECT_TRUE(sink.ok[i]) << e.name;
        if (!e.is_dir && !e.link_target) {
            EXPECT_EQ(sink.bytes[i], testkit::read_file(tmp / "src" / e.name)) << e.name;
        }
    }
    // Every stream lies in a solid resource; one pass over each decodes each of its chunks once.
    uint64_t chunks = 0;
    // The offsets include the end of the last chunk, so there is one more of them than there are
    // chunks.
    for (const auto& block : archive.context().blocks) chunks += block->chunk_offsets.size() - 1;
    EXPECT_GT(chunks, 10u);
    // A higher count would mean that some chunk was decoded again, for instance for the three
    // equal files; a lower one that a chunk was never reached.
    EXPECT_EQ(decoded, chunks);
}

}  // namespace

namespace {

TEST(WimImages, NtfsNamedStreamFollowsItsFile) {
    TESTKIT_REQUIRE_TOOL("mkntfs");
    TESTKIT_REQUIRE_TOOL("ntfscp");
    testkit::TempDir tmp;
    const fs::path img = tmp / "vol.img";
    testkit::write_file(tmp / "main.txt", std::string("main data\n"));
    testkit::write_file(tmp / "side.txt", std::string("side stream bytes\n"));
    const std::string vol = sh_quote(img.string());
    // The volume is a plain file of 8 MiB, which mkntfs formats only when forced with -F. No mount
    // and no root rights are needed.
    run_ok("truncate -s 8M " + vol + " && mkntfs -F -Q -q " + vol + " >/dev/null 2>&1");
    run_ok("ntfscp " + vol + " " + sh_quote((tmp / "main.txt").string()) + " /f.txt >/dev/null");
    // With -N the bytes go into a named stream of the existing file, so /f.txt keeps its main
    // data.
    run_ok("ntfscp -N info " + vol + " " + sh_quote((tmp / "side.txt").string()) + " /f.txt >/dev/null");
    const fs::path wim = tmp / "ntfs.wim";
    run_ok("wimcapture " + vol + " " + sh_quote(wim.string()) + " --compress=lzx >/dev/null 2>&1");
    auto detailed = testkit::run("wimdir " + sh_quote(wim.string()) + " --detailed");
    // Makes sure that the tool captured the named stream, so that a failure below points to the
    // reading side.
    ASSERT_NE(detailed.out.find("Named data stream \"info\""), std::string::npos);

    auto archive = open_file(wim);
    ASSERT_TRUE(archive);
    auto entries = archive->entries();
    size_t file = entries.size();
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].name == "f.txt") file = i;
    // If the file was not found, its index equals the count and this stops the test; it also
    // guarantees a following entry.
    ASSERT_LT(file + 1, entries.size());
    EXPECT_EQ(entries[file + 1].name, "f.txt:info");
    // "side stream bytes" and its newline are 18 bytes, the named stream's size and not that of
    // the main data.
    EXPECT_EQ(entries[file + 1].size, 18u);
    EXPECT_EQ(reading::extract(*archive, file), testkit::read_file(tmp / "main.txt"));
    EXPECT_EQ(reading::extract(*archive, file + 1), testkit::read_file(tmp / "side.txt"));
}

}  // namespace

namespace {

// A WIM cut short fails to open rather than list nothing; a file whose stream the table no longer
// holds (its hash there changed) fails rather than come out empty, and its neighbours extract.
TEST(WimDamage, CutFilesAndMissingStreamsFail) {
    TESTKIT_REQUIRE_TOOL("wimcapture");
    testkit::TempDir tmp;
    fs::create_directories(tmp / "src");
    // Random data does not compress, so the stream takes up most of the file.
    const auto lost = testkit::random_bytes(3000, 7);
    testkit::write_file(tmp / "src" / "lost.bin", lost);
    testkit::write_file(tmp / "src" / "kept.txt", std::string("kept\n"));
    const fs::path wim = tmp / "a.wim";
    run_ok("wimcapture " + sh_quote((tmp / "src").string()) + " " + sh_quote(wim.string()) +
           " --compress=lzx >/dev/null");
    const auto bytes = testkit::read_file(wim);

    for (size_t percent : {10, 50, 90}) {
        SCOPED_TRACE(percent);
        auto cut = reading::open_bytes(relic::Kind::Wim,
                                       {bytes.begin(), bytes.begin() + ptrdiff_t(bytes.size() * percent / 100)});
        EXPECT_FALSE(cut);
    }

    // The stream table is stored as it is: the file's SHA-1 is found there once.
    run_ok("sha1sum " + sh_quote((tmp / "src" / "lost.bin").string()) + " | cut -c1-40 | xxd -r -p > " +
           sh_quote((tmp / "sha").string()));
    const auto sha = testkit::read_file(tmp / "sha");
    // The hash comes from sha1sum and not from the code under test; xxd turns its 40 hex digits
    // into these 20 raw bytes.
    ASSERT_EQ(sha.size(), 20u);
    auto at = std::search(bytes.begin(), bytes.end(), sha.begin(), sha.end());
    ASSERT_NE(at, bytes.end());
    // A second match could be a copy in the directory entry, and then it would be unclear which
    // one the change below hits.
    ASSERT_EQ(std::search(at + 1, bytes.end(), sha.begin(), sha.end()), bytes.end());
    auto changed = bytes;
    // The iterator belongs to the unchanged buffer, so it is turned into an offset for the copy.
    // Flipping one bit leaves the directory entry with a hash that the table no longer has.
    changed[size_t(at - bytes.begin())] ^= 1;
    auto archive = reading::open_bytes(relic::Kind::Wim, changed);
    ASSERT_TRUE(archive) << archive.error().display();
    size_t lost_at = 0, kept_at = 0;
    for (size_t i = 0; i < (*archive)->entries().size(); ++i) {
        if ((*archive)->entries()[i].name == "lost.bin") lost_at = i;
        if ((*archive)->entries()[i].name == "kept.txt") kept_at = i;
    }
    // If the name had not been found, index 0 would be used, and the exact message and the content
    // check below would tell the two files apart.
    auto failed = reading::extract(**archive, lost_at);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "corrupt data: WIM stream missing from the stream table");
    // A failed extraction turns into empty bytes here, which differ from "kept" and its newline,
    // so it shows up as a mismatch.
    EXPECT_EQ(reading::extract(**archive, kept_at).value_or(std::vector<uint8_t>{}),
              testkit::read_file(tmp / "src" / "kept.txt"));
}

}  // namespace
