// NSIS installers: makensis output in every compressor and layout read against 7zz and against the
// files that went in, and hand-made installers for the naming, data-location and hostile cases.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <sstream>

#include "codecs/bytes.hpp"
#include "codecs/checksum.hpp"
#include "codecs/encoder.hpp"
#include "relic/listing.hpp"
#include "relic/unique_name.hpp"
#include "testkit.hpp"
#include "text_support.hpp"

namespace {

namespace fs = std::filesystem;

using relic_test::outcome;

struct Listed {
    std::string size, packed;  // empty when 7zz does not know
    std::optional<relic::Time> modified;
};

// What `7zz l -slt` says of each path, its times read in UTC.
std::map<std::string, Listed> seven_zip_details(const fs::path& file) {
    auto r = testkit::run("TZ=UTC 7zz l -slt " + testkit::sh_quote(file.string()));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::map<std::string, Listed> out;
    std::istringstream lines(r.out.substr(std::min(r.out.size(), r.out.find("----------"))));
    std::string line, path;
    while (std::getline(lines, line)) {
        if (line.starts_with("Path = ")) path = line.substr(7), out[path];
        else if (line.starts_with("Size = ") && !path.empty()) out[path].size = line.substr(7);
        else if (line.starts_with("Packed Size = ") && !path.empty()) out[path].packed = line.substr(14);
        else if (line.starts_with("Modified = ") && !path.empty() && line.size() >= 30) {
            const auto n = [&](size_t at, size_t len) { return uint32_t(std::stoul(line.substr(11 + at, len))); };
            out[path].modified = relic::civil_to_unix(n(0, 4), n(5, 2), n(8, 2), n(11, 2), n(14, 2), n(17, 2));
        }
    }
    return out;
}

// Installers of one compressor, solid and not, ANSI and Unicode, listed and extracted as 7zz does
// and giving back the files that went in.
void check_makensis_output(const std::string& compressor) {
    testkit::TempDir src;
    // Random bytes makensis stores as they are; text it compresses.
    std::map<std::string, std::vector<uint8_t>> payload = {
        {"rnd.bin", testkit::random_bytes(70000, 7)},
        {"text.txt", testkit::text_bytes(120000, 8)},
        {"h.txt", testkit::text_bytes(300, 9)},
        {"h2.txt", testkit::text_bytes(2000, 10)},
    };
    const std::map<std::string, std::string> listed_as = {
        {"rnd.bin", "rnd.bin"}, {"text.txt", "text.txt"}, {"sub/deep/h.txt", "h.txt"}, {"renamed.txt", "h2.txt"}};

    {
        // bzip2 gets text over one 900 kB block, so the decoder moves from block to block.
        payload["text.txt"] = testkit::text_bytes(compressor == "bzip2" ? 1'000'000 : 120000, 8);
        for (const auto& [name, bytes] : payload) testkit::write_file(src / name, bytes);
        for (bool solid : {false, true}) {
            for (bool unicode : {false, true}) {
                const std::string what = compressor + (solid ? " solid" : "") + (unicode ? " unicode" : "");
                testkit::TempDir tmp;
                testkit::write_file(src / "inst.nsi",
                                    std::string("Unicode ") + (unicode ? "true" : "false") + "\nSetCompressor " +
                                        (solid ? "/SOLID " : "") + compressor + "\nOutFile \"" + (tmp / "inst.exe").string() +
                                        "\"\nInstallDir \"$PROGRAMFILES\\Demo\"\nRequestExecutionLevel user\n"
                                        "Section \"a\"\nSetOutPath \"$INSTDIR\"\nFile rnd.bin\nFile text.txt\n"
                                        "SetOutPath \"$INSTDIR\\sub\\deep\"\nFile h.txt\n"
                                        "File \"/oname=$INSTDIR\\renamed.txt\" h2.txt\nSectionEnd\n"
                                        "Section \"b\"\nSetOutPath \"$INSTDIR\"\nFile text.txt\nSectionEnd\n");
                // makensis finds the files beside its script.
                ASSERT_NO_FATAL_FAILURE(testkit::run_ok("makensis -V1 " + testkit::sh_quote((src / "inst.nsi").string())));
                ASSERT_NO_FATAL_FAILURE(testkit::run_ok("7zz x -y -o" + testkit::sh_quote((tmp / "x").string()) + " " +
                                                        testkit::sh_quote((tmp / "inst.exe").string()) + " >/dev/null"));
                const auto theirs = seven_zip_details(tmp / "inst.exe");

                auto archive = relic_test::open_bytes(relic::Kind::Nsis, testkit::read_file(tmp / "inst.exe"));
                ASSERT_TRUE(archive) << what << ": " << archive.error().display();
                EXPECT_EQ((*archive)->info().format_name, "Nsis");
                EXPECT_EQ((*archive)->info().solid, solid) << what;
                auto entries = (*archive)->entries();
                ASSERT_EQ(entries.size(), listed_as.size()) << what;
                for (size_t i = 0; i < entries.size(); ++i) {
                    const auto& e = entries[i];
                    SCOPED_TRACE(what + ": " + e.name);
                    ASSERT_TRUE(listed_as.contains(e.name));
                    ASSERT_TRUE(theirs.contains(e.name));
                    const auto& source = payload.at(listed_as.at(e.name));
                    EXPECT_EQ(e.method, compressor == "zlib" ? "Deflate" : compressor == "bzip2" ? "Bzip2" : "Lzma");
                    const auto& listed = theirs.at(e.name);
                    if (e.size) { EXPECT_EQ(*e.size, source.size()); }
                    if (e.size && !listed.size.empty()) { EXPECT_EQ(std::to_string(*e.size), listed.size); }
                    EXPECT_EQ(e.packed_size.has_value(), !solid);
                    if (e.packed_size) { EXPECT_EQ(std::to_string(*e.packed_size), listed.packed); }
                    // A non-solid installer stores incompressible data as it is.
                    if (!solid && e.name == "rnd.bin") { EXPECT_EQ(e.size, e.packed_size); }
                    if (!solid && e.name == "text.txt") { EXPECT_FALSE(e.size); }
                    // makensis keeps times to two seconds, as 7zz shows them.
                    ASSERT_TRUE(e.mtime && listed.modified);
                    EXPECT_EQ(e.mtime->seconds, listed.modified->seconds);

                    auto ours = relic_test::extract(**archive, i);
                    ASSERT_TRUE(ours.result) << ours.result.error().display();
                    EXPECT_EQ(*ours.result, source.size());
                    EXPECT_EQ(ours.bytes, source);
                    EXPECT_EQ(ours.bytes, testkit::read_file(tmp / "x" / e.name));
                }
            }
        }
    }
}

TEST(NsisInstaller, MakensisZlibMatches7zz) {
    TESTKIT_REQUIRE_TOOL("makensis");
    TESTKIT_REQUIRE_TOOL("7zz");
    check_makensis_output("zlib");
}

TEST(NsisInstaller, MakensisBzip2Matches7zz) {
    TESTKIT_REQUIRE_TOOL("makensis");
    TESTKIT_REQUIRE_TOOL("7zz");
    check_makensis_output("bzip2");
}

TEST(NsisInstaller, MakensisLzmaMatches7zz) {
    TESTKIT_REQUIRE_TOOL("makensis");
    TESTKIT_REQUIRE_TOOL("7zz");
    check_makensis_output("lzma");
}

// makensis's CRC-32 over the installer from byte 512 on, kept in its last four bytes, made right
// again after a patch.
void reseal_installer(std::vector<uint8_t>& installer) {
    const auto covered = std::span<const uint8_t>(installer).subspan(512, installer.size() - 512 - 4);
    codecs::set_le32(&installer[installer.size() - 4], codecs::crc32_update(0, covered));
}

// A byte changed anywhere the installer's CRC-32 covers: it still lists, and every extraction fails.
TEST(NsisInstaller, InstallerFailingItsCrcIsNotExtracted) {
    TESTKIT_REQUIRE_TOOL("makensis");
    testkit::TempDir tmp;
    testkit::write_file(tmp / "text.txt", testkit::text_bytes(20000, 3));
    testkit::write_file(tmp / "inst.nsi",
                        std::string("OutFile inst.exe\nSection\nSetOutPath \"$INSTDIR\"\nFile text.txt\nSectionEnd\n"));
    ASSERT_NO_FATAL_FAILURE(
        testkit::run_ok("cd " + testkit::sh_quote(tmp.path().string()) + " && makensis -V1 inst.nsi"));
    const auto good = testkit::read_file(tmp / "inst.exe");
    ASSERT_TRUE(relic_test::extract(**relic_test::open_bytes(relic::Kind::Nsis, good), 0).result);
    for (size_t at : {size_t(600), good.size() - 100, good.size() - 1}) {
        SCOPED_TRACE(at);
        auto file = good;
        file[at] ^= 0x08;
        auto archive = relic_test::open_bytes(relic::Kind::Nsis, file);
        ASSERT_TRUE(archive) << archive.error().display();
        ASSERT_EQ((*archive)->entries().size(), 1u);
        EXPECT_EQ(outcome(relic_test::extract(**archive, 0)), "corrupt data: NSIS: installer CRC mismatch");
    }
}

TEST(NsisInstaller, DamagedCompressedDataFailsWithoutHarm) {
    TESTKIT_REQUIRE_TOOL("makensis");
    testkit::TempDir tmp;
    testkit::write_file(tmp / "text.txt", testkit::text_bytes(200000, 3));
    for (const char* compressor : {"zlib", "bzip2", "lzma"}) {
        testkit::write_file(tmp / "inst.nsi", std::string("SetCompressor ") + compressor +
                                                  "\nOutFile inst.exe\nSection\nSetOutPath \"$INSTDIR\"\n"
                                                  "File text.txt\nSectionEnd\n");
        ASSERT_NO_FATAL_FAILURE(testkit::run_ok("cd " + testkit::sh_quote(tmp.path().string()) + " && makensis -V1 inst.nsi"));
        auto file = testkit::read_file(tmp / "inst.exe");
        auto archive = relic_test::open_bytes(relic::Kind::Nsis, file);
        ASSERT_TRUE(archive) << compressor << ": " << archive.error().display();
        ASSERT_EQ((*archive)->entries().size(), 1u);
        const uint64_t packed = *(*archive)->entries()[0].packed_size;
        // The file's stream is the last thing before the checksum. Its first bytes as 0xFF make a
        // reserved Deflate block type, LZMA properties out of range and no bzip2 block mark.
        const size_t start = file.size() - 4 - size_t(packed);
        std::fill_n(file.begin() + start, 8, uint8_t(0xFF));
        reseal_installer(file);
        auto damaged = relic_test::open_bytes(relic::Kind::Nsis, file);
        ASSERT_TRUE(damaged) << compressor;
        EXPECT_EQ(outcome(relic_test::extract(**damaged, 0)), "corrupt data: bad NSIS compressed data") << compressor;
    }
}

// A hand-made installer: an ANSI string table, the commands and a data block; the header compressed
// with raw Deflate (files then stored or Deflate-compressed), or stored, or header and data in one
// solid Deflate stream.
enum class Layout { Compressed, Stored, Solid };

struct Crafted {
    std::vector<uint8_t> strings{0};
    std::vector<std::array<uint32_t, 7>> commands;
    std::vector<uint8_t> data;
    uint32_t command_count = 0;  // 0: the number of commands

    uint32_t text(const std::string& s) {
        const auto at = uint32_t(strings.size());
        strings.insert(strings.end(), s.begin(), s.end());
        strings.push_back(0);
        return at;
    }
    uint32_t record(uint32_t word, std::span<const uint8_t> bytes) {
        const auto at = uint32_t(data.size());
        codecs::put_le32(data, word);
        data.insert(data.end(), bytes.begin(), bytes.end());
        return at;
    }
    uint32_t stored(const std::vector<uint8_t>& bytes) { return record(uint32_t(bytes.size()), bytes); }
    uint32_t deflated(const std::vector<uint8_t>& bytes) {
        auto packed = deflate(bytes);
        return record(0x80000000u | uint32_t(packed.size()), packed);
    }
    void set_out_path(const std::string& path) { commands.push_back({11, text(path), 1, 0, 0, 0, 0}); }
    void extract(uint32_t name, uint32_t position, uint64_t filetime = 0) {
        commands.push_back({20, 0, name, position, uint32_t(filetime), uint32_t(filetime >> 32), 0});
    }

    static std::vector<uint8_t> deflate(const std::vector<uint8_t>& bytes) {
        codecs::io::VectorWriter out;
        auto enc = codecs::make_encoder(codecs::Method::Deflate, out, {});
        EXPECT_TRUE(enc && (*enc)->write(bytes) && (*enc)->finish());
        return out.bytes;
    }

    std::vector<uint8_t> build(Layout layout = Layout::Compressed) const {
        std::vector<uint8_t> header;
        codecs::put_le32(header, 0);
        const uint32_t commands_at = 68, strings_at = commands_at + uint32_t(commands.size() * 28);
        for (int block = 0; block < 8; ++block) {
            codecs::put_le32(header, block == 2 ? commands_at : block == 3 ? strings_at : 0);
            codecs::put_le32(header, block == 2 ? (command_count ? command_count : uint32_t(commands.size())) : 0);
        }
        for (const auto& c : commands)
            for (uint32_t v : c) codecs::put_le32(header, v);
        header.insert(header.end(), strings.begin(), strings.end());
        std::vector<uint8_t> body;
        if (layout == Layout::Compressed) {
            auto packed = deflate(header);
            codecs::put_le32(body, 0x80000000u | uint32_t(packed.size()));
            body.insert(body.end(), packed.begin(), packed.end());
        } else {
            codecs::put_le32(body, uint32_t(header.size()));
            body.insert(body.end(), header.begin(), header.end());
        }
        body.insert(body.end(), data.begin(), data.end());
        if (layout == Layout::Solid) body = deflate(body);
        // A stub before the first header, which sits on a 512-byte boundary; no checksum.
        std::vector<uint8_t> file(1024, 'M');
        codecs::put_le32(file, 4);
        codecs::put_le32(file, 0xDEADBEEF);
        const std::string magic = "NullsoftInst";
        file.insert(file.end(), magic.begin(), magic.end());
        codecs::put_le32(file, uint32_t(header.size()));
        codecs::put_le32(file, uint32_t(28 + body.size()));
        file.insert(file.end(), body.begin(), body.end());
        return file;
    }
};

std::vector<std::string> names_of(const relic::Archive& archive) {
    std::vector<std::string> out;
    for (const auto& e : archive.entries()) out.push_back(e.name);
    return out;
}

TEST(NsisInstaller, NamesRenderCleanAndRepeatsAreListedOnce) {
    Crafted c;
    const auto one = c.stored(testkit::bytes_of("one")), two = c.stored(testkit::bytes_of("two"));
    c.extract(c.text("C:\\Program Files\\..\\app\\x.dll"), one);
    // The same file in two sections is one entry; another file of the same name is a second one.
    c.extract(c.text("setup.exe"), one);
    c.extract(c.text("setup.exe"), one);
    c.extract(c.text("setup.exe"), two);
    c.extract(c.text(""), two);
    c.extract(c.text("\x03\x9A\x80\\System.dll"), one);           // $PLUGINSDIR
    c.set_out_path("\x03\x95\x80\\sub");                         // $INSTDIR\sub
    c.extract(c.text("rel.txt"), two);
    c.extract(c.text("\x03\x95\x80\\abs.txt"), two);              // not under the current folder
    c.extract(c.text("\x02\x1A\x1A\\cfg.ini"), two);              // $APPDATA
    c.extract(c.text("\x01\x05\x80.txt"), two);                   // a language string
    c.extract(c.text("$O\x04\x03\x03\x81\x80.txt"), two);         // an escaped code byte, then $1
    auto archive = relic_test::open_bytes(relic::Kind::Nsis, c.build());
    ASSERT_TRUE(archive) << archive.error().display();
    EXPECT_EQ(names_of(**archive), (std::vector<std::string>{"C_/Program Files/_/app/x.dll", "setup.exe", "setup_1.exe",
                                                             "file3", "$PLUGINSDIR/System.dll", "sub/rel.txt",
                                                             "abs.txt", "$APPDATA/cfg.ini", "sub/$(LSTR_5).txt",
                                                             "sub/$O\x03$1.txt"}));
    EXPECT_EQ(outcome(relic_test::extract(**archive, 2)), "two");
}

TEST(NsisInstaller, DataRecordsGiveSizesTimesAndRanges) {
    Crafted c;
    const auto text = testkit::text_bytes(1 << 20, 4);
    const uint64_t epoch = 116444736000000000ull;
    c.extract(c.text("stored.txt"), c.stored(testkit::bytes_of("plain")), epoch);
    c.extract(c.text("packed.txt"), c.deflated(text), epoch + 12345678);
    // Sizes from the installer's words are checked against the file before they are used.
    c.extract(c.text("huge_stored"), c.record(0x7FFFFFFFu, testkit::bytes_of("abc")));
    c.extract(c.text("huge_packed"), c.record(0xFFFFFFFFu, testkit::bytes_of("abc")));
    // A record in the last three bytes of the block has no room for its size word.
    c.data.insert(c.data.end(), {1, 2, 3});
    c.extract(c.text("cut"), uint32_t(c.data.size() - 3));
    auto archive = relic_test::open_bytes(relic::Kind::Nsis, c.build());
    ASSERT_TRUE(archive) << archive.error().display();
    auto& a = **archive;
    const auto e = a.entries();
    ASSERT_EQ(e.size(), 5u);
    EXPECT_EQ(a.info().format_name, "Nsis");
    EXPECT_FALSE(a.info().solid);

    EXPECT_EQ(e[0].size, 5u);
    EXPECT_EQ(e[0].packed_size, 5u);
    EXPECT_EQ(e[0].mtime, (relic::Time{0, 0}));
    EXPECT_EQ(e[0].method, "Deflate");
    EXPECT_EQ(outcome(relic_test::extract(a, 0)), "plain");

    EXPECT_FALSE(e[1].size);
    EXPECT_EQ(e[1].packed_size, Crafted::deflate(text).size());
    EXPECT_EQ(e[1].mtime, (relic::Time{1, 234567800}));
    // A compressed file reaches the sink in pieces as it is decoded, never whole.
    relic_test::StopAfter progress(UINT64_MAX);
    codecs::io::VectorWriter sink;
    auto written = a.extract(1, std::nullopt, sink, progress);
    ASSERT_TRUE(written) << written.error().display();
    EXPECT_EQ(*written, text.size());
    EXPECT_EQ(sink.bytes, text);
    EXPECT_GT(progress.pieces.size(), 3u);
    EXPECT_LE(*std::max_element(progress.pieces.begin(), progress.pieces.end()), 262144u);

    EXPECT_FALSE(e[2].mtime);
    EXPECT_EQ(outcome(relic_test::extract(a, 2)), "corrupt data: unexpected end of data");
    EXPECT_EQ(outcome(relic_test::extract(a, 3)), "corrupt data: unexpected end of data");
    EXPECT_FALSE(e[4].size || e[4].packed_size);
    EXPECT_EQ(outcome(relic_test::extract(a, 4)), "corrupt data: NSIS file data out of range");
    EXPECT_EQ(outcome(relic_test::extract(a, 5)), "unsupported: item index 5 out of range");
}

TEST(NsisInstaller, SolidAndStoredHeaderLayouts) {
    Crafted c;
    c.extract(c.text("a.txt"), c.stored(testkit::bytes_of("alpha")));
    c.extract(c.text("b.txt"), c.record(1000, testkit::bytes_of("short")));
    auto solid = relic_test::open_bytes(relic::Kind::Nsis, c.build(Layout::Solid));
    ASSERT_TRUE(solid) << solid.error().display();
    EXPECT_TRUE((*solid)->info().solid);
    const auto e = (*solid)->entries();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].size, 5u);
    EXPECT_FALSE(e[0].packed_size);
    EXPECT_EQ(outcome(relic_test::extract(**solid, 0)), "alpha");
    EXPECT_EQ(outcome(relic_test::extract(**solid, 1)), "corrupt data: NSIS file beyond solid data");

    auto stored = relic_test::open_bytes(relic::Kind::Nsis, c.build(Layout::Stored));
    ASSERT_TRUE(stored) << stored.error().display();
    EXPECT_EQ((*stored)->entries()[0].method, "None");
    EXPECT_EQ(outcome(relic_test::extract(**stored, 0)), "alpha");
}

TEST(NsisInstaller, HostileHeadersAreRefusedOrBounded) {
    Crafted many;
    many.extract(many.text("a"), many.stored({}));
    many.command_count = 0x7FFFFFFF;
    auto too_many = relic_test::open_bytes(relic::Kind::Nsis, many.build());
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error().display(), "corrupt data: NSIS: command table out of range");

    auto cut = many.build();
    cut.resize(cut.size() - 1);
    auto truncated = relic_test::open_bytes(relic::Kind::Nsis, cut);
    ASSERT_FALSE(truncated);
    EXPECT_EQ(truncated.error().display(), "corrupt data: NSIS: installer data truncated");

    // A shell folder whose registry name is itself, and a folder that doubles with every SetOutPath:
    // both render to bounded names without running away.
    Crafted loops;
    const uint32_t self = uint32_t(loops.strings.size());
    loops.text(std::string("\x02") + char(0x80 | self) + "\x20\\x.dll");
    loops.extract(self, loops.stored(testkit::bytes_of("x")));
    for (int i = 0; i < 40; ++i) loops.set_out_path("\x03\x96\x80\\\x03\x96\x80");  // $OUTDIR\$OUTDIR
    loops.extract(loops.text("y.txt"), loops.stored(testkit::bytes_of("y")));
    auto bounded = relic_test::open_bytes(relic::Kind::Nsis, loops.build());
    ASSERT_TRUE(bounded) << bounded.error().display();
    const auto e = (*bounded)->entries();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].name, "$$$$$SHELL/x.dll/x.dll/x.dll/x.dll/x.dll");
    EXPECT_LE(e[1].name.size(), 32768u);
    EXPECT_TRUE(e[1].name.ends_with("y.txt"));

    // Thousands of folder codes that all refer to their own string would take years to render
    // through every level; the shared budget ends it and the name falls back to its index.
    Crafted fanout;
    std::string codes;
    for (int i = 0; i < 3000; ++i) codes += std::string("\x02") + char(0x81) + "\x20";
    fanout.text(codes);
    fanout.extract(1, fanout.stored(testkit::bytes_of("z")));
    auto spent = relic_test::open_bytes(relic::Kind::Nsis, fanout.build());
    ASSERT_TRUE(spent) << spent.error().display();
    EXPECT_EQ(names_of(**spent), (std::vector<std::string>{"file0"}));
}

TEST(UniqueName, GeneratedNamesAreTakenToo) {
    const std::vector<std::vector<std::pair<std::string, std::string>>> listings{
        {{"A.txt", "A.txt"}, {"a.TXT", "a_1.TXT"}, {"a.txt", "a_2.txt"}, {"a_1.txt", "a_1_1.txt"}},
        {{"a_1.txt", "a_1.txt"}, {"a.txt", "a.txt"}, {"a.txt", "a_2.txt"}, {"A_2.TXT", "A_2_1.TXT"}},
        {{".profile", ".profile"}, {".profile", ".profile_1"}, {"dir.d/file", "dir.d/file"},
         {"dir.d/file", "dir.d/file_1"}, {"a.tar.gz", "a.tar.gz"}, {"a.tar.gz", "a.tar_1.gz"}},
    };
    for (const auto& listing : listings) {
        relic::NameCounts seen;
        for (const auto& [in, out] : listing) EXPECT_EQ(relic::unique_name(seen, in), out) << in;
    }
}

TEST(PathComponents, PartsComeOutSafe) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"C:/Program Files/../app/x.dll", {"C_", "Program Files", "_", "app", "x.dll"}},
        {"//./a//b/.", {"a", "b"}},
        {"", {}},
        {"..", {"_"}},
        {"a:b:c/...", {"a_b_c", "..."}},
    };
    for (const auto& [text, parts] : cases) {
        relic::PathComponents it(text);
        std::vector<std::string> got;
        while (auto part = it.next()) got.push_back(*part);
        EXPECT_EQ(got, parts) << text;
    }
}

}  // namespace
