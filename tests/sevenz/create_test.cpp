// Writing 7z archives with `arkiv-tool create`, checked with 7zz (and with our own reader for ZSTD,
// which Debian's 7zz does not decode).
#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>

#include "arkiv/archive.hpp"
#include "arkiv/create/create.hpp"
#include "codecs/checksum.hpp"
#include "containers/sevenz/archive.hpp"
#include "containers/sevenz/writer.hpp"
#include "fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace sevenz_test;
using testkit::sh_quote;

// The archive-level fields of `7zz l -slt` (those before the entries).
std::map<std::string, std::string> archive_fields(const fs::path& archive, const std::string& extra = "") {
    auto r = testkit::run("7zz l -slt " + extra + " " + sh_quote(archive.string()));
    std::map<std::string, std::string> out;
    std::istringstream in(r.out);
    std::string line;
    // The loop stops at the line of ten dashes that 7zz prints above the first entry, so a key
    // that entries also carry, such as Method, keeps its archive-level value. The shorter "--"
    // line above the archive's own fields does not match, and reading goes on past it.
    while (std::getline(in, line) && !line.starts_with("----------")) {
        // Splitting at the first " = " leaves a value that itself holds " = " whole. A line such
        // as "Solid = +" becomes Solid with the value "+"; a key that comes twice keeps the later
        // value.
        auto eq = line.find(" = ");
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 3);
    }
    return out;
}

// The shell changes to cwd first, so relative inputs are found from there, and a relative output
// path would be too. inputs_and_options goes to the shell unquoted so that it splits into words; a
// mask in it needs its own quotes, as in '*.txt', or the shell would expand it before the tool
// sees it.
testkit::RunResult create(const fs::path& out, const std::string& inputs_and_options, const fs::path& cwd) {
    return testkit::run("cd " + sh_quote(cwd.string()) + " && " + sh_quote(testkit::built("arkiv-tool").string()) +
                        " create " + sh_quote(out.string()) + " " + inputs_and_options);
}

// Names keep the order in which the listing gives them, which lets the tests compare entry order
// and not just the set of names. An entry without a Path makes at() throw.
std::vector<std::string> paths_of(const fs::path& archive, const std::string& extra = "") {
    std::vector<std::string> names;
    for (const auto& e : slt(archive, extra)) names.push_back(e.at("Path"));
    return names;
}

// Each option set is taken through the same steps: create, let 7zz test it, let 7zz extract it,
// compare the trees, then check the solid flag and the method shown for one known file.
TEST(SevenZipCreate, ArchivesPass7zzAndExtractToTheSourceTree) {
    TESTKIT_REQUIRE_TOOL("7zz");
    testkit::TempDir dir;
    make_tree(dir / "tree");
    struct Case {
        std::string options;
        std::string password;
        std::string method;  // of readme.txt, as 7zz shows it
        std::string solid;
    };
    // 7zz shows dictionary and memory sizes as powers of two: LZMA2:23 is 8 MiB, LZMA2:20 is 1
    // MiB, LZMA2:18 is 256 KiB and mem24 is 16 MiB. A changed default level or dictionary size in
    // the tool therefore shows up here as a different method string.
    const Case cases[] = {
        {"", "", "LZMA2:23", "+"},
        {"--no-solid", "", "LZMA2:23", "-"},
        {"--solid-block 30000 --level 1", "", "LZMA2:20", "+"},
        {"--store '*.txt'", "", "Copy", "+"},
        {"--method store", "", "Copy", "+"},
        {"--method deflate", "", "Deflate", "+"},
        {"--method bzip2", "", "BZip2", "+"},
        {"--method lzma", "", "LZMA:23", "+"},
        {"--method lzma2 --threads 4 --solid-block 65536 --level 0", "", "LZMA2:18", "+"},
        {"--method ppmd", "", "PPMD:o6:mem24", "+"},
        {"--no-solid --memory-limit 1000000000", "", "LZMA2:23", "-"},
        {"--password PW", "PW", "LZMA2:23 7zAES:19", "+"},
        {"--password PW --encrypt-names --no-solid", "PW", "LZMA2:23 7zAES:19", "-"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        // The counter moves on here, so the first case writes a0.7z and is extracted to x1. Fresh
        // names per case keep files of an earlier extraction from hiding one that is absent now.
        const fs::path archive = dir / ("a" + std::to_string(n++) + ".7z");
        auto made = create(archive, "tree " + c.options, dir.path());
        ASSERT_EQ(made.exit_code, 0) << made.err;
        const std::string pw = c.password.empty() ? "" : "-p" + c.password;
        sevenzip("t " + pw + " " + sh_quote(archive.string()));
        const fs::path out = dir / ("x" + std::to_string(n));
        sevenzip("x -bd " + pw + " -o" + sh_quote(out.string()) + " " + sh_quote(archive.string()));
        std::string diff;
        EXPECT_TRUE(same_tree(dir / "tree", out / "tree", &diff)) << diff;
        // A field that 7zz did not print comes back from the map as an empty string, which matches
        // neither "+" nor "-" and so fails the check.
        EXPECT_EQ(archive_fields(archive, pw)["Solid"], c.solid);
        for (const auto& e : slt(archive, pw))
            if (e.at("Path") == "tree/readme.txt") {
                EXPECT_EQ(e.at("Method"), c.method);
            }
    }
}

// 7zz is not required here, because creating, extracting and listing all go through the project's
// own tools.
TEST(SevenZipCreate, ZstdBlocksReadBackThroughOurReader) {
    testkit::TempDir dir;
    make_tree(dir / "tree");
    for (const std::string options : {"--method zstd", "--method zstd --no-solid --password PW"}) {
        SCOPED_TRACE(options);
        ASSERT_EQ(create(dir / "z.7z", "tree " + options, dir.path()).exit_code, 0);
        // Both passes extract to the same folder, so it is emptied first; files left from the
        // first pass could otherwise make the second one pass.
        fs::remove_all(dir / "out");
        auto r = arkiv_tool("extract " + sh_quote((dir / "z.7z").string()) + " " + sh_quote((dir / "out").string()) +
                            (options.find("PW") != std::string::npos ? " -p PW" : ""));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::string diff;
        EXPECT_TRUE(same_tree(dir / "tree", dir / "out" / "tree", &diff)) << diff;
        // Only the first four characters are compared, so whatever follows the method's name does
        // not matter. The password is given in both passes, although the first archive is made
        // without one.
        EXPECT_EQ(list(dir / "z.7z", "PW").archive["method"].substr(0, 4), "ZSTD");
        fs::remove(dir / "z.7z");
    }
}

TEST(SevenZipCreate, EntryOrderAndBlocks) {
    TESTKIT_REQUIRE_TOOL("7zz");
    testkit::TempDir dir;
    fs::create_directories(dir / "s" / "f");
    testkit::write_file(dir / "s" / "a.txt", testkit::text_bytes(40000, 1));
    testkit::write_file(dir / "s" / "b.jpg", testkit::random_bytes(40000, 2));
    testkit::write_file(dir / "s" / "c.txt", testkit::text_bytes(40000, 3));
    testkit::write_file(dir / "s" / "e", std::string());
    // Store-mask entries first (COPY), then the compressed ones, then those without data.
    ASSERT_EQ(create(dir / "m.7z", "s --store '*.jpg' --level 1", dir.path()).exit_code, 0);
    // b.jpg matches the store mask and moves ahead of a.txt and c.txt, which keep their order. The
    // folder s, the empty file e and the folder f have no data and come last. The indexes used
    // below rely on this order.
    EXPECT_EQ(paths_of(dir / "m.7z"), (std::vector<std::string>{"s/b.jpg", "s/a.txt", "s/c.txt", "s", "s/e", "s/f"}));
    auto entries = slt(dir / "m.7z");
    EXPECT_EQ(entries[0]["Method"], "Copy");
    EXPECT_EQ(entries[1]["Method"], "LZMA2:20");
    EXPECT_TRUE(entries[4]["Attributes"].starts_with("A")) << "the empty file is no folder";
    EXPECT_TRUE(entries[5]["Attributes"].starts_with("D"));

    // A solid block closes before the record that would take it past the limit: 40+40 | 40.
    ASSERT_EQ(create(dir / "b.7z", "s/a.txt s/b.jpg s/c.txt --solid-block 100000 --level 1", dir.path()).exit_code, 0);
    EXPECT_EQ(archive_fields(dir / "b.7z")["Blocks"], "2");
    // One record larger than the limit still makes one block; without a limit all share one.
    testkit::write_file(dir / "big", testkit::text_bytes(150000, 4));
    ASSERT_EQ(create(dir / "one.7z", "big --solid-block 100000 --level 1", dir.path()).exit_code, 0);
    EXPECT_EQ(archive_fields(dir / "one.7z")["Blocks"], "1");
    ASSERT_EQ(create(dir / "all.7z", "s --level 1", dir.path()).exit_code, 0);
    EXPECT_EQ(archive_fields(dir / "all.7z")["Blocks"], "1");
    // Not solid: one block per record with data.
    ASSERT_EQ(create(dir / "ns.7z", "s --no-solid --level 1 --threads 3", dir.path()).exit_code, 0);
    // a.txt, b.jpg and c.txt make one block each; the empty file and the two folders add none.
    EXPECT_EQ(archive_fields(dir / "ns.7z")["Blocks"], "3");
    // Without a store mask b.jpg stays between the two text files, and the three threads must not
    // change that order.
    EXPECT_EQ(paths_of(dir / "ns.7z"), (std::vector<std::string>{"s/a.txt", "s/b.jpg", "s/c.txt", "s", "s/e", "s/f"}));
}

TEST(SevenZipCreate, PasswordsHideDataAndWithEncryptNamesTheListing) {
    TESTKIT_REQUIRE_TOOL("7zz");
    testkit::TempDir dir;
    make_tree(dir / "tree");
    fs::create_directories(dir / "folders" / "a" / "b");
    struct Case {
        std::string inputs_and_options;
        // Whether listing the archive without the password has to fail.
        bool names_hidden;
    };
    // The folders case has no file data at all, so it checks that the names are hidden even when
    // there is no data block to encrypt.
    const Case cases[] = {
        {"tree --password PW", false},
        {"tree --password PW --encrypt-names", true},
        {"tree --password PW --encrypt-names --no-solid", true},
        {"folders --password PW --encrypt-names", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inputs_and_options);
        const fs::path archive = dir / "p.7z";
        fs::remove(archive);
        ASSERT_EQ(create(archive, c.inputs_and_options, dir.path()).exit_code, 0);
        // The bare -p names no password, so this listing can succeed only where the headers are
        // readable without one.
        auto blind = testkit::run("7zz l -p " + sh_quote(archive.string()));
        EXPECT_EQ(blind.exit_code != 0, c.names_hidden) << blind.out;
        EXPECT_FALSE(paths_of(archive, "-pPW").empty());
        // Readable names must not mean readable data: the listing succeeds, but testing the
        // contents without the password has to fail.
        if (!c.names_hidden) {
            EXPECT_EQ(blind.exit_code, 0);
            EXPECT_NE(testkit::run("7zz t -p " + sh_quote(archive.string())).exit_code, 0);
        }
        EXPECT_EQ(testkit::run("7zz t -pPW " + sh_quote(archive.string())).exit_code, 0);
        // The project's own reader, given no password, has to agree with 7zz on whether the names
        // can be read.
        EXPECT_EQ(list(archive).exit_code != 0, c.names_hidden);
    }
}

TEST(SevenZipCreate, VolumesJoinToOneArchive) {
    TESTKIT_REQUIRE_TOOL("7zz");
    testkit::TempDir dir;
    make_tree(dir / "tree");
    // Storing without compression keeps the number of volumes from depending on how well the tree
    // packs.
    auto made = create(dir / "v.7z", "tree --method store --volume 100000", dir.path());
    ASSERT_EQ(made.exit_code, 0) << made.err;
    EXPECT_TRUE(fs::exists(dir / "v.7z.003"));
    // 7zz is given just the first volume and finds the following ones by their numbers.
    sevenzip("t " + sh_quote((dir / "v.7z.001").string()));
    sevenzip("x -bd -o" + sh_quote((dir / "x").string()) + " " + sh_quote((dir / "v.7z.001").string()));
    EXPECT_TRUE(same_tree(dir / "tree", dir / "x" / "tree"));
}

// Walks an LZMA2 stream's chunk headers and counts the chunks that reset the dictionary.
size_t dictionary_resets(std::span<const uint8_t> s) {
    size_t resets = 0, at = 0;
    // A zero control byte ends an LZMA2 stream; other values start a chunk.
    while (at < s.size() && s[at] != 0x00) {
        const uint8_t c = s[at];
        if (c == 0x01 || c == 0x02) {
            if (c == 0x01) ++resets;
            // An uncompressed chunk has a control byte and a two-byte big-endian size stored less
            // one. Size bytes FF FF mean 65536 data bytes, so the step is 3 + 65536 = 65539.
            at += 3 + ((size_t(s[at + 1]) << 8) | s[at + 2]) + 1;
        } else {
            // Returning zero makes the caller's comparison fail instead of walking on through
            // bytes that are no chunk headers.
            if (c < 0x80) return 0;  // not LZMA2
            // In an LZMA chunk bits 5 and 6 tell what is reset: 3 resets the dictionary, state and
            // properties, 2 the state and properties, 1 the state alone, 0 nothing. E0 counts as a
            // reset here, C0 does not.
            if (((c >> 5) & 3) == 3) ++resets;
            const size_t packed = ((size_t(s[at + 3]) << 8) | s[at + 4]) + 1;
            // The header is five bytes, plus a properties byte when the reset value is 2 or 3.
            // Control E0 with packed size bytes 01 00 gives 257 packed bytes and a step of 5 + 1 +
            // 257 = 263.
            at += 5 + (((c >> 5) & 3) >= 2 ? 1 : 0) + packed;
        }
    }
    // This also fails when a chunk's size leads past the end, or when bytes follow the end mark.
    EXPECT_EQ(at + 1, s.size()) << "one end byte closes the stream";
    return resets;
}

TEST(SevenZipCreate, MultiThreadedLzma2IsOneStreamOfIndependentPieces) {
    TESTKIT_REQUIRE_TOOL("7zz");
    testkit::TempDir dir;
    // 2098152 bytes are eight full pieces of 262144 and a last one of 1000.
    testkit::write_file(dir / "f", testkit::text_bytes(2 * 1024 * 1024 + 1000, 9));
    // Level 0 with 256 KiB pieces: nine of them, each starting with a dictionary reset.
    auto made = create(dir / "mt.7z", "f --method lzma2 --threads 8 --level 0 --solid-block 262144", dir.path());
    ASSERT_EQ(made.exit_code, 0) << made.err;
    sevenzip("t " + sh_quote((dir / "mt.7z").string()));
    EXPECT_EQ(arkiv_tool("test " + sh_quote((dir / "mt.7z").string())).exit_code, 0);

    auto reader = codecs::io::FileReader::open((dir / "mt.7z").string());
    ASSERT_TRUE(reader.has_value());
    auto db = containers::sevenz::read_archive(**reader, {});
    ASSERT_TRUE(db.has_value()) << db.error().display();
    // The pack offsets count from the start of the file, so the packed stream can be cut straight
    // out of the archive's bytes.
    const auto bytes = testkit::read_file(dir / "mt.7z");
    const auto packed = std::span(bytes).subspan(db->pack_offsets[0], db->pack_sizes[0]);
    EXPECT_EQ(dictionary_resets(packed), 9u);
}

// Blocks one after another share the multi-threaded coder's threads; what comes out must not
// depend on how many there are: the same bytes at 2 and 5 threads, blocks in input order.
TEST(SevenZipCreate, BlocksSharingCoderThreadsComeOutInOrder) {
    TESTKIT_REQUIRE_TOOL("7zz");
    testkit::TempDir dir;
    fs::create_directories(dir / "small");
    // The sizes run from 200000 to 205000, so no two of these fit in a 262144 byte block. With the
    // 300000 byte file, itself above the limit, that makes the seven blocks expected below.
    for (int i = 0; i < 6; ++i)
        testkit::write_file(dir / "small" / ("t" + std::to_string(i)), testkit::text_bytes(200000 + 1000 * i, 20 + i));
    testkit::write_file(dir / "small" / "r", testkit::random_bytes(300000, 30));
    // Records of 32 MiB and more are blocks of their own with the multi-threaded coder.
    fs::create_directories(dir / "large");
    // Cheap to make under the sanitizers: a run of one byte, and a count whose every chunk differs.
    std::vector<uint8_t> counted((33 << 20) + 3);
    // Writes a 32-bit little-endian counter: bytes 4 to 7 are 1 0 0 0, and bytes 1024 to 1027 are
    // 0 1 0 0.
    for (size_t i = 0; i < counted.size(); ++i) counted[i] = uint8_t((i / 4) >> (8 * (i % 4)));
    testkit::write_file(dir / "large" / "a", counted);
    testkit::write_file(dir / "large" / "b", std::vector<uint8_t>((33 << 20) + 5, 'b'));
    struct Case {
        const char* inputs_and_options;
        const char* blocks;
    };
    const Case cases[] = {
        {"small --method lzma2 --solid-block 262144 --level 0", "7"},
        {"large --method lzma2 --no-solid --level 0", "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inputs_and_options);
        std::vector<uint8_t> first;
        for (const std::string threads : {"2", "5"}) {
            const fs::path archive = dir / ("t" + threads + ".7z");
            auto made = create(archive, std::string(c.inputs_and_options) + " --threads " + threads, dir.path());
            ASSERT_EQ(made.exit_code, 0) << made.err;
            // The 2-thread archive is kept as the reference, and the 5-thread one has to equal it
            // byte for byte.
            if (first.empty()) first = testkit::read_file(archive);
            else EXPECT_TRUE(testkit::read_file(archive) == first) << "archives differ between thread counts";
        }
        const fs::path archive = dir / "t5.7z";
        EXPECT_EQ(archive_fields(archive)["Blocks"], c.blocks);
        // The input folder is the text before the first space, "small" or "large".
        const std::string source = std::string(c.inputs_and_options).substr(0, std::string(c.inputs_and_options).find(' '));
        fs::remove_all(dir / "x");
        sevenzip("x -bd -o" + sh_quote((dir / "x").string()) + " " + sh_quote(archive.string()));
        std::string diff;
        EXPECT_TRUE(same_tree(dir / source, dir / "x" / source, &diff)) << diff;
        fs::remove(dir / "t2.7z");
        fs::remove(archive);
    }
}

TEST(SevenZipCreate, FailedOrCancelledRunsLeaveNothing) {
    testkit::TempDir dir;
    make_tree(dir / "tree");
    fs::create_directories(dir / "out");
    // Cancelled while reading, in a solid block and inside the pool's tasks.
    for (const std::string options : {"", "--no-solid --threads 4"}) {
        auto r = create(dir / "out" / "c.7z", "tree --cancel-after 1 " + options, dir.path());
        EXPECT_EQ(r.exit_code, 1) << options;
        // An empty folder means that neither the archive nor a temporary file next to it remains.
        EXPECT_TRUE(fs::is_empty(dir / "out")) << options;
    }
    // An input that cannot be opened as a file when its data is read.
    for (bool solid : {true, false}) {
        arkiv::create::InputItem bad{dir / "tree" / "docs", "docs", std::nullopt, 10, 0};
        arkiv::create::InputItem good{dir / "tree" / "readme.txt", "readme.txt", std::nullopt, 20000, 0};
        arkiv::CreateOptions o;
        o.format = uint8_t(arkiv::Format::SevenZip);
        o.solid = solid;
        o.threads = 2;
        const arkiv::create::InputItem items[] = {good, bad};
        auto r = arkiv::create::create_archive(dir / "out" / "f.7z", items, o, arkiv::OpContext::create());
        ASSERT_FALSE(r.has_value());
        // Checking the tag makes sure that the run failed on reading the input and not for some
        // other reason.
        EXPECT_EQ(r.error().tag(), arkiv::Error::Tag::Io) << r.error().display();
        EXPECT_TRUE(fs::is_empty(dir / "out"));
    }
}

TEST(SevenZipCreate, RawBlocksAreCopiedFromAnotherArchive) {
    TESTKIT_REQUIRE_TOOL("7zz");
    testkit::TempDir dir;
    testkit::write_file(dir / "a", testkit::text_bytes(30000, 1));
    testkit::write_file(dir / "b", testkit::text_bytes(20000, 2));
    // BCJ2 splits its data into several streams, so the block has more than one packed stream and
    // the copy has to carry them all.
    sevenzip("a -bd -mx1 -mf=BCJ2 src.7z a b", dir.path());

    auto opened = codecs::io::FileReader::open((dir / "src.7z").string());
    ASSERT_TRUE(opened.has_value());
    codecs::io::FileReader& source = **opened;
    auto db = containers::sevenz::read_archive(source, {});
    ASSERT_TRUE(db.has_value());
    ASSERT_EQ(db->blocks.size(), 1u);
    const auto& block = db->blocks[0];
    containers::sevenz::RawBlock raw;
    raw.block = block;
    // A block's packed streams lie one after another in the archive's table, starting at
    // first_pack_stream.
    for (uint32_t i = 0; i < block.inputs.size(); ++i) raw.pack_sizes.push_back(db->pack_sizes[block.first_pack_stream + i]);
    std::vector<containers::sevenz::NewEntry> entries;
    // Sizes, CRCs and new entries are filled in the same order, so that position i means the same
    // file in all three. Only the names change; the packed data is not touched. The CRC is
    // dereferenced unchecked, which relies on 7zz having stored one for each file with data.
    for (uint32_t i = 0; i < block.entry_count; ++i) {
        const auto& e = db->entries[block.first_entry + i];
        raw.entry_sizes.push_back(e.size);
        raw.entry_crcs.push_back(*e.crc);
        entries.push_back({"copied/" + e.name, true, false, e.modified, e.attributes, e.size});
    }

    class FileOutput final : public containers::sevenz::ArchiveOutput {
    public:
        explicit FileOutput(codecs::io::File f) : file_(std::move(f)) {}
        codecs::io::IoResult<void> write(std::span<const uint8_t> data) override { return file_.write_all(data); }
        // pwrite writes at offset 0 without moving the file position, so later calls to write
        // still continue where the last one ended. A short write counts as a failure, like an
        // error.
        codecs::io::IoResult<void> write_start(std::span<const uint8_t> data) override {
            if (::pwrite(file_.fd(), data.data(), data.size(), 0) != ssize_t(data.size()))
                return codecs::io::io_fail(codecs::io::IoKind::Other, "pwrite");
            return {};
        }

    private:
        codecs::io::File file_;
    };
    auto out_file = codecs::io::File::create((dir / "copy.7z").string());
    ASSERT_TRUE(out_file.has_value());
    FileOutput out(std::move(*out_file));
    auto writer = containers::sevenz::Writer::start(out);
    ASSERT_TRUE(writer.has_value());
    // The pack sizes in raw say how much to copy but not from where, so the source has to stand at
    // the block's first packed stream before the call.
    ASSERT_TRUE(source.seek(int64_t(db->pack_offsets[block.first_pack_stream]), codecs::io::Whence::Start));
    auto pushed = writer->push_raw_block(entries, raw, source);
    ASSERT_TRUE(pushed.has_value()) << pushed.error().display();
    // 0x10 is the Windows directory attribute. The folder has no data, so it is added apart from
    // the block and is listed after the two files.
    writer->add_empty({"copied", false, true, std::nullopt, 0x10, 0});
    ASSERT_TRUE(writer->finish().has_value());

    sevenzip("t " + sh_quote((dir / "copy.7z").string()));
    EXPECT_EQ(paths_of(dir / "copy.7z"), (std::vector<std::string>{"copied/a", "copied/b", "copied"}));
    // An equal method string shows that the coder chain was taken over as it was, not replaced by
    // a new compression.
    EXPECT_EQ(slt(dir / "copy.7z")[0]["Method"], slt(dir / "src.7z")[0]["Method"]);

    // Bookkeeping that does not match the block is refused before anything is copied.
    raw.entry_crcs.pop_back();
    // The block has two entries and two sizes, but now only one CRC.
    auto bad = writer->push_raw_block(entries, raw, source);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind(), containers::sevenz::Error::Kind::Corrupt);
}

}  // namespace
