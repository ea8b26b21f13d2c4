// Cabinets made by creation, checked by cabextract, gcab, 7zz and bsdtar.
#include <gtest/gtest.h>

#include <fstream>

#include "arkiv/backend/cab/create.hpp"
#include "arkiv/create/create.hpp"
#include "codecs/bytes.hpp"
#include "helpers.hpp"
#include "testkit.hpp"

namespace fs = std::filesystem;
using arkiv::CreateOptions;
using arkiv::Format;
using testkit::run;

namespace {

using testkit::quoted;

// Level 5 selects MSZIP and level 0 storing; tests change single fields of the result to make
// their special cases.
CreateOptions cab_options(uint8_t level = 5) {
    CreateOptions o;
    o.format = uint8_t(Format::Cab);
    o.level = level;
    return o;
}

// A gather error is passed on as the create's own, so callers check one result. Sizes are taken in
// the gather, before any data is read, which the growing source test relies on.
arkiv::Result<arkiv::CreateSummary> create_cab(const fs::path& out, const std::vector<fs::path>& sources,
                                               const CreateOptions& o,
                                               const arkiv::OpContext& ctx = arkiv::OpContext::create()) {
    auto gathered = arkiv::create::gather_inputs(sources);
    if (!gathered) return std::unexpected(gathered.error());
    return arkiv::create::create_archive(out, gathered->items, o, ctx);
}

// Appends to a file once its first megabyte has been read, after its size was gathered.
class GrowAfterFirstRead final : public arkiv::Progress {
public:
    explicit GrowAfterFirstRead(fs::path file) : file_(std::move(file)) {}
    void set_total(uint64_t) override {}
    void set_done(uint64_t done) override {
        // The flag limits the growth to one append, however often progress is reported, and a
        // report of 0 comes too early to count.
        if (done > 0 && !grown_) {
            grown_ = true;
            // The temporary stream closes at the end of the statement, so the extra bytes are in
            // the file before compression goes on.
            std::ofstream(file_, std::ios::app) << "more";
        }
    }
    void set_entry(std::string_view) override {}

private:
    fs::path file_;
    bool grown_ = false;
};

}  // namespace

TEST(CreateCab, ToolsReadBackEveryLevel) {
    for (const char* tool : {"cabextract", "gcab", "7zz", "bsdtar"}) TESTKIT_REQUIRE_TOOL(tool);
    testkit::TempDir dir;
    const fs::path src = dir / "src";
    testkit::write_file(src / "a" / "b.txt", std::string("hello\n"));
    testkit::write_file(src / "empty", std::string());
    testkit::write_file(src / "noise", testkit::random_bytes(100000, 1));
    testkit::write_file(src / "text", testkit::text_bytes(3 << 20, 2));
    testkit::write_file(src / "ro", std::string("read only"));
    testkit::write_file(src / "na\xc3\xafve", std::string("utf-8 name"));
    // A cabinet lists files only, so folders without files are lost. The entry count of 6 leaves
    // them out, and the diff below filters the one line they cause.
    fs::create_directories(src / "nothing" / "inside");
    fs::permissions(src / "ro", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    for (uint8_t level : {5, 0}) {
        SCOPED_TRACE(int(level));
        const fs::path cab = dir / ("out" + std::to_string(level) + ".cab");
        auto made = create_cab(cab, {src}, cab_options(level));
        ASSERT_TRUE(made) << made.error().display();
        EXPECT_EQ(made->entries, 6u);
        EXPECT_EQ(made->size, fs::file_size(cab));
        // One folder, stored at level 0 and MSZIP otherwise.
        const auto bytes = testkit::read_file(cab);
        // The header is 36 bytes long and has the folder count at offset 26. The first folder
        // entry follows it, with its compression type 6 bytes in: 0 is stored, 1 is MSZIP.
        EXPECT_EQ(codecs::le16(bytes.data() + 26), 1u);
        EXPECT_EQ(codecs::le16(bytes.data() + 36 + 6), level == 0 ? 0u : 1u);

        auto t = run("cabextract -t " + quoted(cab));
        EXPECT_EQ(t.exit_code, 0) << t.out << t.err;
        EXPECT_EQ(run("7zz t " + quoted(cab)).exit_code, 0);
        EXPECT_EQ(run("bsdtar -tvf " + quoted(cab)).exit_code, 0);

        const fs::path x = dir / ("x" + std::to_string(level));
        ASSERT_EQ(run("cabextract -q -d " + quoted(x) + " " + quoted(cab)).exit_code, 0);
        // The pipe hides diff's exit code, so the check is on the output: once the expected line
        // is filtered out, nothing may be left.
        auto diff = run("diff -r " + quoted(src) + " " + quoted(x / "src") + " | grep -v '^Only in .*src: nothing$'");
        EXPECT_EQ(diff.out, "");

        // Backslash separators, 0x01 for the read-only file, 0x80 for the UTF-8 name.
        auto listing = run("gcab -lv " + quoted(cab)).out;
        EXPECT_NE(listing.find("src\\a\\b.txt"), std::string::npos) << listing;
        EXPECT_NE(listing.find("src\\ro 9 "), std::string::npos);
        // Both values include 0x20, the archive attribute: 0x20 + 0x01 = 0x21 for the read-only
        // file and 0x20 + 0x80 = 0xA0 for the UTF-8 name.
        EXPECT_NE(listing.find(" 0x21\n"), std::string::npos) << listing;
        EXPECT_NE(listing.find("src\\na\xc3\xafve 10 "), std::string::npos);
        EXPECT_NE(listing.find(" 0xA0\n"), std::string::npos) << listing;
    }
}

TEST(CreateCab, RefusalsWriteNothing) {
    testkit::TempDir dir;
    const fs::path src = dir / "src";
    testkit::write_file(src / "f", std::string("data"));
    // The link sits beside src, not in it, so only the case that names it as a source meets it.
    fs::create_symlink("f", dir / "link");
    auto with_password = cab_options();
    with_password.password = arkiv::Password("pw");
    auto names_only = cab_options();
    // Asking for encrypted names has to be refused even when no password is set.
    names_only.encrypt_names = true;
    auto bzip2 = cab_options();
    bzip2.method = arkiv::Method::Bzip2;
    struct Case {
        const char* name;
        std::vector<fs::path> sources;
        CreateOptions options;
        arkiv::Error::Tag tag;
        std::string text;
    } cases[] = {
        {"password", {src}, with_password.clone(), arkiv::Error::Tag::Unsupported, "encryption"},
        {"encrypted names", {src}, names_only.clone(), arkiv::Error::Tag::Unsupported, "encryption"},
        {"symbolic link", {src, dir / "link"}, cab_options(), arkiv::Error::Tag::Unsupported, "storing symbolic links"},
        {"method", {src}, bzip2.clone(), arkiv::Error::Tag::UnsupportedMethod, "Bzip2 in CAB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto made = create_cab(dir / "out.cab", c.sources, c.options);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().tag(), c.tag);
        EXPECT_EQ(made.error().text(), c.text);
        // Listing the whole folder shows that neither the cabinet nor a temporary file was left.
        // As out.cab never appears, the cases can share the name.
        EXPECT_EQ(create_test::names_in(dir.path()), (std::vector<std::string>{"link", "src"}));
    }
}

TEST(CreateCab, SizeLimits) {
    testkit::TempDir dir;
    const fs::path src = dir / "src";
    fs::create_directories(src);
    for (const char* name : {"a", "b", "c"}) {
        testkit::write_file(src / name, std::string());
        // Resizing gives 1572864000 bytes each without writing them. Two make 3145728000, past the
        // folder limit of 0x7FFF8000 = 2147450880, and three make 4718592000, past 32 bits.
        fs::resize_file(src / name, 1500ull << 20);
    }
    auto gathered = arkiv::create::gather_inputs(std::vector<fs::path>{src});
    ASSERT_TRUE(gathered);

    // Each 1.5 GB file opens a new folder, since two would pass the folder limit.
    auto d = arkiv::backend::cab::describe(gathered->items, arkiv::backend::cab::Compression::Mszip,
                                           arkiv::OpContext::create());
    ASSERT_TRUE(d) << d.error().display();
    EXPECT_EQ(d->folders.size(), 3u);
    ASSERT_EQ(d->files.size(), 3u);
    for (uint16_t i = 0; i < 3; ++i) EXPECT_EQ(d->files[i].folder, i);

    // Stored, the cabinet would pass its 32-bit offsets: refused before anything is written.
    auto made = create_cab(dir / "out.cab", {src}, cab_options(0));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().tag(), arkiv::Error::Tag::LimitExceeded);
    EXPECT_EQ(made.error().text(), "CAB size");
    EXPECT_EQ(create_test::names_in(dir.path()), std::vector<std::string>{"src"});

    // One file over the folder limit.
    fs::resize_file(src / "a", 0x7FFF8001);
    made = create_cab(dir / "out.cab", {src / "a"}, cab_options());
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().text(), "CAB file size");
}

TEST(CreateCab, GrowingSourceLeavesNothing) {
    testkit::TempDir dir;
    const fs::path src = dir / "src";
    testkit::write_file(src / "big", testkit::text_bytes(3 << 20, 3));
    auto ctx = arkiv::OpContext::create();
    // The file grows by 4 bytes while it is being compressed, after the gather fixed its size.
    // Unlike the Apple Archive case above, this fails the create instead of storing the gathered
    // length.
    ctx.progress = std::make_shared<GrowAfterFirstRead>(src / "big");
    auto made = create_cab(dir / "out.cab", {src}, cab_options(), ctx);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().tag(), arkiv::Error::Tag::Backend);
    EXPECT_EQ(made.error().text(), (src / "big").string() + " changed while compressing");
    EXPECT_EQ(create_test::names_in(dir.path()), std::vector<std::string>{"src"});
}

// The format keeps a name within 255 bytes; one more and cabextract rejects the whole cabinet, so
// the create is refused before anything is written.
TEST(CreateCab, NamesUpTo255Bytes) {
    TESTKIT_REQUIRE_TOOL("cabextract");
    testkit::TempDir dir;
    const fs::path folder = dir / std::string(100, 'd');
    // The source folder's name is part of the stored name: 100 + 1 for the separator + 154 = 255
    // bytes, and the added "g" makes 256.
    const std::string longest = folder.filename().string() + "/" + std::string(154, 'f');
    const std::string too_long = longest + "g";
    ASSERT_EQ(longest.size(), 255u);
    testkit::write_file(dir / longest, std::string("fits"));

    const fs::path cab = dir / "out.cab";
    auto made = create_cab(cab, {folder}, cab_options());
    ASSERT_TRUE(made) << made.error().display();
    const fs::path x = dir / "x";
    auto extracted = run("cabextract -q -d " + quoted(x) + " " + quoted(cab));
    ASSERT_EQ(extracted.exit_code, 0) << extracted.err;
    EXPECT_EQ(testkit::read_file(x / longest), testkit::read_file(dir / longest));
    // The extracted tree and the first cabinet are removed so that the last listing can show only
    // the source folder, which proves the refused create left nothing.
    fs::remove_all(x);
    fs::remove(cab);

    // The name that fits is still in the folder, so this also shows that a single name too long
    // refuses the whole cabinet.
    testkit::write_file(dir / too_long, std::string("does not"));
    made = create_cab(cab, {folder}, cab_options());
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().tag(), arkiv::Error::Tag::Backend);
    EXPECT_EQ(made.error().display(), "CAB does not support names of 256 bytes or more: " + too_long);
    EXPECT_EQ(create_test::names_in(dir.path()), std::vector<std::string>{folder.filename().string()});
}
