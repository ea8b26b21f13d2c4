// WIM images made by creation, checked with wimlib's tools (wimverify, wimapply, wimdir, wiminfo),
// 7-Zip and our own reader.
#include <gtest/gtest.h>

#include <sstream>

#include "arkiv/archive.hpp"
#include "arkiv/create/create.hpp"
#include "cancel_after.hpp"
#include "codecs/bytes.hpp"
#include "testkit.hpp"

namespace fs = std::filesystem;
using arkiv::CreateOptions;
using arkiv::Format;
using testkit::run;
using testkit::sh_quote;

namespace {

using testkit::quoted;

// Level 0 stores the data uncompressed; the levels above it that are used here select XPRESS, as
// the wiminfo check expects.
CreateOptions wim_options(uint8_t level) {
    CreateOptions o;
    o.format = uint8_t(Format::Wim);
    o.level = level;
    return o;
}

// The context is a parameter so that a test can attach its own progress object, through which it
// changes a source or cancels in the middle of the work.
arkiv::Result<arkiv::CreateSummary> create_wim(const fs::path& out, const std::vector<fs::path>& sources,
                                               const CreateOptions& options,
                                               const arkiv::OpContext& ctx = arkiv::OpContext::create()) {
    auto gathered = arkiv::create::gather_inputs(sources);
    if (!gathered) return std::unexpected(gathered.error());
    return arkiv::create::create_archive(out, gathered->items, options, ctx);
}

// The source tree of the round trips: equal contents, empty and chunk-edge files, a file longer
// than one compression batch, incompressible data, links, an empty folder.
void make_wim_tree(const fs::path& src) {
    // The tree holds 5 folders (src, sub, deep, er, hollow) and 9 files and links.
    // ToolsReadBackTheTree checks these counts and the byte total, so a change here needs a change
    // there.
    testkit::write_file(src / "empty", std::string());
    testkit::write_file(src / "text.txt", testkit::text_bytes(2 << 20, 1));
    // The same arguments as for text.txt give the same bytes, so both files must end up as one
    // stream. At 2 MiB the content fills 64 chunks of 32768 bytes.
    testkit::write_file(src / "sub" / "copy.txt", testkit::text_bytes(2 << 20, 1));
    testkit::write_file(src / "sub" / "chunk", testkit::text_bytes(32768, 2));
    // One byte past a chunk boundary leaves a last chunk of a single byte.
    testkit::write_file(src / "sub" / "chunk+1", testkit::text_bytes(32769, 3));
    testkit::write_file(src / "random.bin", testkit::random_bytes(100000, 4));
    testkit::write_file(src / "deep" / "er" / "small", std::string("x"));
    fs::create_directories(src / "hollow");
    fs::create_symlink("../text.txt", src / "sub" / "rel");
    fs::create_symlink("/usr/lib", src / "abs");
}

// wimdir's detailed listing: for each path, its lines.
std::map<std::string, std::string> wimdir_details(const fs::path& wim) {
    auto listed = run("wimdir " + quoted(wim) + " 1 --detailed");
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    std::map<std::string, std::string> out;
    std::istringstream lines(listed.out);
    std::string line, path;
    while (std::getline(lines, line)) {
        // A "Full Path" line starts a new block, and the lines after it belong to that path until
        // the next one. The path is cut between the first and last quote, so a quote inside a name
        // does no harm. Lines before the first path are dropped.
        if (line.rfind("Full Path", 0) == 0)
            path = line.substr(line.find('"') + 1, line.rfind('"') - line.find('"') - 1);
        else if (!path.empty()) out[path] += line + "\n";
    }
    return out;
}

// Changes a source file once the tree pass is over (progress learns its total between the passes).
class ChangeAfterHashing final : public arkiv::Progress {
public:
    ChangeAfterHashing(fs::path file, std::string content) : file_(std::move(file)), content_(std::move(content)) {}
    // The file is rewritten inside the writer's own call, so the new content is on disk before the
    // data is read again for writing. A repeated call would write the same content.
    void set_total(uint64_t) override { testkit::write_file(file_, content_); }
    void set_done(uint64_t) override {}
    void set_entry(std::string_view) override {}

private:
    fs::path file_;
    std::string content_;
};

// Positions and sizes in bytes, with offsets counted from the start of the WIM file.
struct Layout {
    uint64_t metadata_offset = 0, metadata_size = 0;
    uint64_t table_offset = 0, table_size = 0;
    uint64_t xml_offset = 0, xml_size = 0;
};

// Reads the header's resource fields, each a 64-bit word with flags in its top byte and the stored
// size in the lower 56 bits, followed by the offset. The mask removes the flags. The input must be
// a complete image whose table has at least one entry, as nothing is checked against the vector's
// length.
Layout layout_of(const std::vector<uint8_t>& wim) {
    Layout l;
    l.table_size = codecs::le64(wim.data() + 48) & 0x00FFFFFFFFFFFFFF;
    l.table_offset = codecs::le64(wim.data() + 56);
    l.xml_size = codecs::le64(wim.data() + 72) & 0x00FFFFFFFFFFFFFF;
    l.xml_offset = codecs::le64(wim.data() + 80);
    // Table entries are 50 bytes long, so stepping back 50 from the table's end reaches the last
    // one. In an empty image the table is 50 bytes and this is its start.
    const uint8_t* last = wim.data() + l.table_offset + l.table_size - 50;  // the metadata's entry
    l.metadata_size = codecs::le64(last) & 0x00FFFFFFFFFFFFFF;
    l.metadata_offset = codecs::le64(last + 8);
    return l;
}

}  // namespace

// Runs once uncompressed and once with XPRESS, and lets independent programs judge the image:
// wimverify checks it, wimapply extracts it for a comparison with the source, and 7-Zip tests it.
TEST(CreateWim, ToolsReadBackTheTree) {
    TESTKIT_REQUIRE_TOOL("wimverify");
    TESTKIT_REQUIRE_TOOL("7zz");
    for (uint8_t level : {uint8_t(0), uint8_t(5)}) {
        SCOPED_TRACE(int(level));
        testkit::TempDir dir;
        make_wim_tree(dir / "src");
        auto options = wim_options(level);
        options.threads = 2;  // a 2 MiB file spans more than one batch of chunks
        const fs::path wim = dir / "out.wim";
        auto made = create_wim(wim, {dir / "src"}, options);
        ASSERT_TRUE(made) << made.error().display();
        EXPECT_EQ(made->entries, 14u);  // 5 folders, 9 files and links
        // The 2 MiB text counts once although two files hold it. The empty file and the links add
        // nothing, and the final 1 is the file "small".
        EXPECT_EQ(made->bytes, (2u << 20) + 32768 + 32769 + 100000 + 1);
        EXPECT_EQ(made->size, fs::file_size(wim));

        auto verified = run("wimverify " + quoted(wim));
        EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;
        auto info = run("wiminfo " + quoted(wim));
        EXPECT_NE(info.out.find(level ? "Compression:    XPRESS" : "Compression:    None"), std::string::npos)
            << info.out;
        EXPECT_NE(info.out.find("Directory Count:        5"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("File Count:             9"), std::string::npos) << info.out;
        testkit::run_ok("wimapply " + quoted(wim) + " 1 " + quoted(dir / "applied") + " >/dev/null");
        // Links are compared as links; following them would compare /usr/lib with itself and miss
        // a wrong target. The extracted tree lies under applied/src because the source folder is
        // itself an entry in the image.
        auto diff = run("diff -r --no-dereference " + quoted(dir / "src") + " " + quoted(dir / "applied" / "src"));
        EXPECT_EQ(diff.exit_code, 0) << diff.out << diff.err;
        auto tested = run("7zz t " + quoted(wim));
        EXPECT_EQ(tested.exit_code, 0) << tested.out;

        // Equal contents share one stream with two references; links carry the symlink tag.
        auto details = wimdir_details(wim);
        // The reference stays valid although the lookups below may insert into the map, since
        // std::map does not move its elements. A path that was not listed yields an empty string,
        // which the checks then reject.
        const std::string& text = details["/src/text.txt"];
        // Takes the label and the leading digits of the hash, enough to find the same line in the
        // copy's details. Without a "Hash" label, substr would throw std::out_of_range.
        const std::string hash = text.substr(text.find("Hash"), 60);
        EXPECT_NE(details["/src/sub/copy.txt"].find(hash), std::string::npos);
        EXPECT_NE(text.find("Reference Count   = 2"), std::string::npos) << text;
        EXPECT_NE(details["/src/sub/rel"].find("Reparse Tag         = 0xa000000c"), std::string::npos);
        // An empty file has no stream of its own, which its entry expresses with an all-zero hash.
        EXPECT_NE(details["/src/empty"].find("Hash              = 0x0000000000000000000000000000000000000000"),
                  std::string::npos);

        // Our reader lists the same tree.
        auto archive = arkiv::open(wim, arkiv::OpContext::create());
        ASSERT_TRUE(archive) << archive.error().display();
        std::set<std::string> names;
        for (const auto& e : archive->backend->entries()) names.insert(e.name);
        EXPECT_TRUE(names.contains("src/sub/chunk+1"));
        EXPECT_TRUE(names.contains("src/hollow"));
    }
}

// Levels 1 and 9 must give equal files, and the second write is limited to one thread, so neither
// the level nor the thread count may leave a trace in the output.
TEST(CreateWim, CompressingLevelsGiveTheSameBytes) {
    testkit::TempDir dir;
    // Three chunks of text and one of random bytes: enough for every level's choices, and small
    // enough that both writes fit in one second on a busy machine.
    testkit::write_file(dir / "src" / "a.txt", testkit::text_bytes(80000, 5));
    testkit::write_file(dir / "src" / "b.bin", testkit::random_bytes(30000, 6));
    // The root's time is the moment of writing: repeat until both land in the same second.
    for (int attempt = 0; attempt < 10; ++attempt) {
        auto one = create_wim(dir / "1.wim", {dir / "src"}, wim_options(1));
        auto options = wim_options(9);
        options.threads = 1;
        auto nine = create_wim(dir / "9.wim", {dir / "src"}, options);
        ASSERT_TRUE(one && nine);
        const auto a = testkit::read_file(dir / "1.wim");
        const auto b = testkit::read_file(dir / "9.wim");
        // The root's entry follows 8 bytes of security data, and its first time field is 40 bytes
        // into the entry. The bytes are read straight from the file, which relies on the metadata
        // being stored uncompressed.
        const uint64_t root_time_at = layout_of(a).metadata_offset + 8 + 40;
        // Differing root times say nothing about the compression, so the pair is written again.
        // Once the times agree, the comparison counts and a mismatch is not retried.
        if (codecs::le64(a.data() + root_time_at) != codecs::le64(b.data() + root_time_at)) continue;
        EXPECT_EQ(a, b);
        return;
    }
    FAIL() << "no two writes within one second";
}

TEST(CreateWim, EmptyImage) {
    TESTKIT_REQUIRE_TOOL("wimverify");
    testkit::TempDir dir;
    // Items whose names reduce to nothing are left out.
    std::vector<arkiv::create::InputItem> items(2);
    items[0].name = "./..";
    items[0].kind = 1;
    items[1].name = "//";
    items[1].kind = 1;
    auto made = arkiv::create::create_archive(dir / "e.wim", items, wim_options(5), arkiv::OpContext::create());
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_EQ(made->entries, 0u);
    const auto wim = testkit::read_file(dir / "e.wim");
    const Layout l = layout_of(wim);
    // The metadata directly follows the 208-byte header. Its 120 bytes are 8 of security data, 104
    // for the root entry and 8 zero bytes that end the root's list.
    EXPECT_EQ(l.metadata_offset, 208u);
    EXPECT_EQ(l.metadata_size, 120u);
    // With no file data, the metadata's own entry is the whole table.
    EXPECT_EQ(l.table_size, 50u);
    EXPECT_EQ(l.xml_offset + l.xml_size, wim.size());
    std::string xml;
    // Skips the two-byte order mark, then takes the low byte of each UTF-16 unit, which is enough
    // for ASCII text. The loop may run to the end of the file because the XML comes last, as
    // checked above.
    for (size_t i = l.xml_offset + 2; i < wim.size(); i += 2) xml += char(wim[i]);
    // The root folder is not included in DIRCOUNT, which is therefore 0 here.
    EXPECT_NE(xml.find("<DIRCOUNT>0</DIRCOUNT><FILECOUNT>0</FILECOUNT><TOTALBYTES>0</TOTALBYTES>"), std::string::npos);
    EXPECT_EQ(codecs::le32(wim.data() + 16), 0x20002u);
    auto verified = run("wimverify " + quoted(dir / "e.wim"));
    EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;
}

TEST(CreateWim, NamesAndImpliedFolders) {
    testkit::TempDir dir;
    testkit::write_file(dir / "f", std::string("data"));
    // The items share one source, so just their names differ. The size is set by hand and must
    // match the 4 bytes of "data".
    auto file = [&](std::string name) {
        arkiv::create::InputItem i;
        i.source = dir / "f";
        i.name = std::move(name);
        i.size = 4;
        i.modified = arkiv::Timestamp{1'000'000'000, 0};
        return i;
    };
    arkiv::create::InputItem folder;
    folder.source = dir.path();
    folder.name = "a";
    folder.kind = 1;
    folder.modified = arkiv::Timestamp{1'500'000'000, 0};
    // The folder "a" comes last on purpose: "a/b/c.txt" has already implied it by then, and its
    // own item must still supply the time.
    std::vector<arkiv::create::InputItem> items = {
        file("a/b/c.txt"), file("x\\y"), file("x/y"), file("./p"), file("q//r"), file("../s"), folder,
    };
    auto made = arkiv::create::create_archive(dir / "n.wim", items, wim_options(0), arkiv::OpContext::create());
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_EQ(made->entries, 10u);  // folders a, b, x, q; six files

    auto archive = arkiv::open(dir / "n.wim", arkiv::OpContext::create());
    ASSERT_TRUE(archive) << archive.error().display();
    // A multiset keeps both entries named x/y, which a set would merge. The times map holds one
    // value per name, which is enough because both carry the same time.
    std::multiset<std::string> names;
    std::map<std::string, int64_t> times;
    for (const auto& e : archive->backend->entries()) {
        names.insert(e.name);
        if (e.modified) times[e.name] = e.modified->seconds;
    }
    // x\y and x/y name one path, twice; ./p, q//r and ../s reduce to p, q/r and s.
    EXPECT_EQ(names, (std::multiset<std::string>{"a", "a/b", "a/b/c.txt", "p", "q", "q/r", "s", "x", "x/y", "x/y"}));
    EXPECT_EQ(times["a"], 1'500'000'000);  // the folder's own item came after the deeper one
    EXPECT_EQ(times["x/y"], 1'000'000'000);
    // The limit lies above both times given to the items, so just a current clock value passes. An
    // entry without a time would read as 0 and fail.
    EXPECT_GT(times["a/b"], 1'600'000'000);  // implied: the time of writing
}

TEST(CreateWim, SourceChangedOrCutDuringTheWrite) {
    testkit::TempDir dir;
    const std::string original = std::string(70000, 'o');
    struct Case {
        uint8_t level;
        std::string replacement;
        std::string error;
    };
    // The 70000 bytes make two full chunks and 4464 bytes more. A replacement of equal length can
    // be noticed by its content alone, while the 1000-byte one agrees as far as it goes and then
    // runs out. The message for a short file depends on whether the data is stored or compressed.
    const Case cases[] = {
        {0, std::string(70000, 'n'), "src/f changed while compressing"},
        {5, std::string(70000, 'n'), "src/f changed while compressing"},
        {0, std::string(1000, 'o'), "unexpected end of archive"},
        {5, std::string(1000, 'o'), "failed to fill whole buffer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.level));
        // The previous case left its replacement in place, so the original must be restored before
        // each run.
        testkit::write_file(dir / "src" / "f", original);
        auto ctx = arkiv::OpContext::create();
        ctx.progress = std::make_shared<ChangeAfterHashing>(dir / "src" / "f", c.replacement);
        auto made = create_wim(dir / "out.wim", {dir / "src"}, wim_options(c.level), ctx);
        ASSERT_FALSE(made);
        EXPECT_NE(made.error().display().find(c.error), std::string::npos) << made.error().display();
        // A failed creation must not leave an output file under the requested name.
        EXPECT_FALSE(fs::exists(dir / "out.wim"));
    }
    // A file that grew after hashing keeps the length that was hashed.
    testkit::write_file(dir / "src" / "f", original);
    auto ctx = arkiv::OpContext::create();
    // The source is 70004 bytes by the time it is read again, but the four added bytes are ignored
    // and the write succeeds.
    ctx.progress = std::make_shared<ChangeAfterHashing>(dir / "src" / "f", original + "more");
    ASSERT_TRUE(create_wim(dir / "out.wim", {dir / "src"}, wim_options(5), ctx));
    // The tool is optional here, so the checks above still run on a machine without it.
    if (testkit::have_tool("wimverify")) testkit::run_ok("wimverify " + quoted(dir / "out.wim"));
}

TEST(CreateWim, CancelledInTheMiddle) {
    testkit::TempDir dir;
    testkit::write_file(dir / "src" / "big", testkit::text_bytes(1 << 20, 7));
    auto ctx = arkiv::OpContext::create();
    // The progress object shares the context's control, which is how its cancellation reaches the
    // writer. The threshold of 100000 lies well below the 1 MiB of input, so work is still left
    // when it is passed.
    ctx.progress = std::make_shared<testkit::CancelAfter>(100000, ctx.control);
    auto made = create_wim(dir / "out.wim", {dir / "src"}, wim_options(5), ctx);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().tag(), arkiv::Error::Tag::Cancelled) << made.error().display();
    // Counting everything in the folder also catches a partial or temporary file under another
    // name.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // only src
}

TEST(CreateWim, SplitIntoVolumes) {
    TESTKIT_REQUIRE_TOOL("wimverify");
    testkit::TempDir dir;
    // Random bytes do not shrink, so 250000 of them need three volumes of at most 100000 bytes,
    // with room in the last for the metadata, table and XML.
    testkit::write_file(dir / "src" / "a", testkit::random_bytes(250000, 8));
    auto options = wim_options(5);
    options.volume_size = 100000;
    auto made = create_wim(dir / "v.wim", {dir / "src"}, options);
    ASSERT_TRUE(made) << made.error().display();
    // Stops the test on a wrong count, since the three paths are indexed below.
    ASSERT_EQ(made->paths.size(), 3u);
    EXPECT_EQ(made->paths[0].filename(), "v.wim.001");
    // The header went into the first volume; joined, the volumes are one valid WIM.
    const auto first = testkit::read_file(made->paths[0]);
    EXPECT_EQ(std::string(first.begin(), first.begin() + 5), "MSWIM");
    // The table's offset is known only after the data is written, so a nonzero value shows that
    // the final header reached the first volume even though later volumes had been started.
    EXPECT_NE(codecs::le64(first.data() + 56), 0u);
    // The volumes must be joined in order, because the offsets in the header count across all of
    // them as one file.
    testkit::run_ok("cat " + quoted(made->paths[0]) + " " + quoted(made->paths[1]) + " " + quoted(made->paths[2]) + " > " +
                    quoted(dir / "joined.wim"));
    auto verified = run("wimverify " + quoted(dir / "joined.wim"));
    EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;
}
