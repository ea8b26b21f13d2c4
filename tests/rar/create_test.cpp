// RAR creation: the options as the writer receives them, identical files as copies, links, volumes
// under their part names, the refusals, and archives (with quick-open data) every reader extracts to
// the source tree.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "arkiv/backend/rar/create.hpp"
#include "arkiv/create/create.hpp"
#include "arkiv/format.hpp"
#include "containers/rar/family.hpp"
#include "rar5_walk.hpp"
#include "testkit.hpp"
#include "unrar_reference.hpp"

namespace fs = std::filesystem;
namespace backend_rar = arkiv::backend::rar;
namespace facility = containers::rar;
using arkiv::create::InputItem;

namespace {

// The common starting point: RAR at level 3, everything else at its default. Each test changes
// only the options it is about.
arkiv::CreateOptions rar_options() {
    arkiv::CreateOptions o;
    o.format = uint8_t(arkiv::Format::Rar);
    o.level = 3;
    return o;
}

// Items are named from the last component of the source on, so a folder "src" yields "src/A". On
// an error the test is marked as failed and the caller goes on with an empty list.
std::vector<InputItem> gather(const fs::path& source) {
    auto g = arkiv::create::gather_inputs(std::vector<fs::path>{source});
    EXPECT_TRUE(g) << g.error().display();
    return g ? g->items : std::vector<InputItem>{};
}

// A tree with text, binary, an empty file, an empty folder and a link.
void make_tree(const fs::path& root) {
    fs::create_directories(root / "sub/empty");
    // Compressible text next to random bytes that do not compress, so that both kinds of data pass
    // through the writer.
    testkit::write_file(root / "a.txt", testkit::text_bytes(40000, 1));
    testkit::write_file(root / "sub/b.bin", testkit::random_bytes(5000, 2));
    testkit::write_file(root / "sub/zero", std::string());
    // The target is relative, so the link also resolves in whatever folder the archive is
    // extracted to.
    fs::create_symlink("a.txt", root / "link");
}

// Extracts with node-unrar-js into dest; the exit code.
int reference_extract(const fs::path& archive, const fs::path& dest, const std::string& password) {
    // A missing tool gives -1 without failing the test; callers compare contents only when the
    // result is 0.
    if (!unrar_reference::available()) return -1;
    auto r = unrar_reference::extract(archive, dest, password);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.exit_code;
}

// Reads the archive through the container layer, below arkiv::open, so a test sees the stored
// records, redirections included.
std::vector<facility::FileRecord> records(const fs::path& archive, const char* password = nullptr) {
    facility::Options o;
    if (password) o.password = codecs::secure_bytes(password);
    auto a = facility::open_path(archive.string(), o);
    EXPECT_TRUE(a) << a.error().display();
    if (!a) return {};
    auto files = (*a)->files();
    // The records are copied into a vector because the archive object is destroyed on return.
    return {files.begin(), files.end()};
}

// Takes the name's bytes as they are, without decoding.
std::string name_of(const facility::FileRecord& r) { return std::string(r.name.begin(), r.name.end()); }

}  // namespace

TEST(RarCreate, OptionMapping) {
    struct LevelCase {
        uint8_t level, method;
    };
    // There are more levels than methods, so several share one: 3 and 4 both give method 3, and
    // the highest level shown, 12, gives 5.
    for (auto c : {LevelCase{0, 0}, {1, 1}, {3, 3}, {4, 3}, {6, 4}, {12, 5}}) EXPECT_EQ(backend_rar::method_for_level(c.level), c.method);

    struct DictCase {
        uint64_t asked, given;
        uint8_t format;
    };
    // Sizes between powers of two are rounded up: 100000 becomes 131072 and 3 MiB becomes 4 MiB.
    // Exactly 4 GiB still fits the RAR 5 format; 5 GiB becomes 8 GiB and needs the RAR 7 one. A
    // request for 2 TiB is cut to 1 TiB.
    for (auto c : {DictCase{100000, 131072, facility::FORMAT_RAR5}, {3 << 20, 4 << 20, facility::FORMAT_RAR5},
                   {5ull << 30, 8ull << 30, facility::FORMAT_RAR7}, {4ull << 30, 4ull << 30, facility::FORMAT_RAR5},
                   {2ull << 40, 1ull << 40, facility::FORMAT_RAR7}}) {
        auto o = rar_options();
        o.dictionary = c.asked;
        auto s = backend_rar::archive_settings(o, {});
        EXPECT_EQ(s.dictionary, c.given) << c.asked;
        EXPECT_EQ(s.format, c.format) << c.asked;
    }

    std::vector<InputItem> items = {{"/x/a.jpg", "a.jpg", {}, 10, 0}, {"/x/d", "d", {}, 0, 1}, {"/x/d/b.JPG", "d/b.jpg", {}, 10, 0}};
    auto o = rar_options();
    o.level = 9;
    o.store_masks = {"*.jpg"};
    // Both .jpg files match the mask, one of them in a subfolder, and the item "d" does not count
    // against them. The whole archive is then stored, whatever the level says.
    EXPECT_EQ(backend_rar::archive_settings(o, items).method, 0);
    items.push_back({"/x/c.txt", "c.txt", {}, 10, 0});
    // One file outside the masks is enough to bring back the method of level 9 for the archive.
    EXPECT_EQ(backend_rar::archive_settings(o, items).method, 5);

    o = rar_options();
    o.quick_open = true;
    EXPECT_TRUE(backend_rar::archive_settings(o, {}).quick_open);
    o.password = arkiv::Password("pw");
    o.encrypt_names = true;
    auto hidden = backend_rar::archive_settings(o, {});
    EXPECT_TRUE(hidden.encrypted_headers);
    // Encrypted names win over the request for quick-open data, and the option is dropped without
    // an error.
    EXPECT_FALSE(hidden.quick_open);
    o.encrypt_names = false;
    o.volume_size = 0;
    o.comment = "c";
    auto zero_volume = backend_rar::archive_settings(o, {});
    // The password is still set here: it is the encryption of the names, not of the data, that
    // rules quick-open data out.
    EXPECT_TRUE(zero_volume.quick_open);
    EXPECT_FALSE(zero_volume.comment);  // any volume size, even 0, drops the comment
}

TEST(RarCreate, WriterLimitsAndThreads) {
    auto ctx = arkiv::OpContext::create();
    auto plain = backend_rar::writer_limits("x.rar", ctx);
    EXPECT_EQ(plain.memory_budget, backend_rar::DEFAULT_MEMORY_BUDGET);
    // Without a memory limit there is no second budget at all, while the first falls back to the
    // default.
    EXPECT_FALSE(plain.second_budget);
    // A bare file name has an empty parent path, which is turned into the current folder.
    EXPECT_EQ(plain.spool_folder, fs::path("."));
    ctx.memory_limit = 64ull << 20;
    auto limited = backend_rar::writer_limits("/tmp/out/x.rar", ctx);
    EXPECT_EQ(limited.memory_budget, 64ull << 20);
    // One user limit, here 64 MiB, is applied to both budgets.
    EXPECT_EQ(limited.second_budget, 64ull << 20);
    EXPECT_EQ(limited.spool_folder, fs::path("/tmp/out"));

    auto o = rar_options();
    o.threads = 4;
    EXPECT_EQ(backend_rar::creation_threads(o, ctx), 4u);
    o.threads = 0;
    // Zero threads becomes one. The context still carries the 64 MiB limit set above.
    EXPECT_EQ(backend_rar::creation_threads(o, ctx), 1u);
}

// A, B, C identical: B and C become copies of A; files of equal size and CRC but other bytes, and
// empty files, are stored with their data.
TEST(RarCreate, IdenticalFilesAsCopies) {
    testkit::TempDir dir;
    const fs::path src = dir / "src";
    fs::create_directories(src);
    auto same = testkit::text_bytes(3000, 5);
    for (const char* n : {"A", "B", "C"}) testkit::write_file(src / n, same);
    // Two 4-byte strings with one CRC-32 ("plumless" and "buckeroo" is the classic pair).
    testkit::write_file(src / "p1", std::string("plumless"));
    // Equal length and equal CRC-32 make these two look the same to a check by size and checksum;
    // only comparing the bytes keeps p2 from becoming a copy of p1.
    testkit::write_file(src / "p2", std::string("buckeroo"));
    testkit::write_file(src / "e1", std::string());
    testkit::write_file(src / "e2", std::string());
    auto items = gather(src);
    auto ctx = arkiv::OpContext::create();
    auto copies = backend_rar::identical_files(items, ctx);
    ASSERT_TRUE(copies);
    std::map<std::string, std::string> named;
    // The result maps the index of a copy to the index of its target; turning both into names
    // makes the check independent of the order in which the files were gathered.
    for (auto [copy, target] : *copies) named[items[copy].name] = items[target].name;
    // C points to A and not to B: the target is a file stored with its data, never another copy.
    EXPECT_EQ(named, (std::map<std::string, std::string>{{"src/B", "src/A"}, {"src/C", "src/A"}}));

    auto o = rar_options();
    o.file_refs = true;
    auto summary = arkiv::create::create_archive(dir / "x.rar", items, o, ctx);
    ASSERT_TRUE(summary) << summary.error().display();
    for (const auto& r : records(dir / "x.rar")) {
        const bool copy = name_of(r) == "src/B" || name_of(r) == "src/C";
        // Checked for every record, so a redirection on p2, e2 or any other file fails as well as
        // a missing one on B or C.
        EXPECT_EQ(r.redirection.has_value(), copy) << name_of(r);
        if (copy) {
            EXPECT_EQ(std::string(r.redirection->target.begin(), r.redirection->target.end()), "src/A");
        }
    }
    testkit::TempDir out;
    if (reference_extract(dir / "x.rar", out.path(), "") == 0) {
        for (const char* n : {"A", "B", "C"}) EXPECT_TRUE(testkit::read_file(out / "src" / n) == same) << n;
    }

    // With volumes no file is a copy.
    o.volume_size = 1 << 20;
    // file_refs is still set, yet volumes take precedence. The files come to less than 1 MiB, so
    // the set is a single part, and even that one gets a part number.
    ASSERT_TRUE(arkiv::create::create_archive(dir / "v.rar", items, o, ctx));
    for (const auto& r : records(dir / "v.part1.rar")) EXPECT_FALSE(r.redirection) << name_of(r);
}

// The whole tree, every option the user can set, read back by every reader.
TEST(RarCreate, TreesExtractWithEveryReader) {
    // Each case writes the same tree with its own level, solid flag and encryption; comment, lock
    // and quick-open are requested in all of them.
    struct Case {
        const char* name;
        uint8_t level;
        bool solid;
        const char* password;
        bool encrypt_names;
    };
    for (const Case& c : {Case{"level0", 0, false, nullptr, false}, {"level1", 1, false, nullptr, false},
                          {"level5-solid", 5, true, nullptr, false}, {"password", 3, false, "pw", false},
                          {"names", 3, true, "pw", true}}) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir;
        make_tree(dir / "t");
        auto o = rar_options();
        o.level = c.level;
        o.solid = c.solid;
        if (c.password) o.password = arkiv::Password(c.password);
        o.encrypt_names = c.encrypt_names;
        o.comment = "made by a test";
        o.lock = true;
        o.quick_open = true;
        auto ctx = arkiv::OpContext::create();
        auto summary = arkiv::create::create_archive(dir / "x.rar", gather(dir / "t"), o, ctx);
        ASSERT_TRUE(summary) << summary.error().display();
        EXPECT_EQ(summary->entries, 4u);  // three files and a link, folders not counted
        EXPECT_EQ(summary->paths, std::vector<fs::path>{dir / "x.rar"});
        EXPECT_EQ(summary->size, fs::file_size(dir / "x.rar"));
        struct stat st {};
        ASSERT_EQ(::stat((dir / "x.rar").c_str(), &st), 0);
        // The finished archive is readable and writable by its owner alone.
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        facility::Options fo;
        if (c.password) fo.password = codecs::secure_bytes(c.password);
        auto opened = facility::open_path((dir / "x.rar").string(), fo);
        ASSERT_TRUE(opened) << opened.error().display();
        EXPECT_TRUE((*opened)->flags().locked);
        auto comment = (*opened)->comment(fo);
        // Two things are checked: that reading the comment worked, and that there is one.
        ASSERT_TRUE(comment && *comment);
        EXPECT_EQ(std::string((*comment)->begin(), (*comment)->end()), "made by a test");
        // With encrypted names the headers cannot be walked without the key, and the writer leaves
        // the quick-open data out anyway.
        if (!c.encrypt_names) {
            // The staged output went back for the locator: it names the quick-open header.
            const auto headers = rar5_walk::walk_headers(testkit::read_file(dir / "x.rar"));
            ASSERT_GE(headers.size(), 2u);
            // The quick-open header stands just before the end header: with 7 headers it has index
            // 5.
            const size_t qo = headers.size() - 2;
            EXPECT_EQ(headers[qo].name, "QO");
            // The locator counts from the start of the main header, not from the start of the
            // file, so the signature's length has to drop out of the comparison.
            EXPECT_EQ(headers.front().quick_open_offset, headers[qo].offset - headers.front().offset);
        }

        const std::string pw = c.password ? c.password : "";
        if (testkit::have_tool("unar") && !c.solid) {
            testkit::TempDir out;
            // -p is added only when there is a password, and -D keeps unar from adding a folder of
            // its own around "t".
            testkit::run_ok("unar -q -D -o " + testkit::sh_quote(out.path().string()) +
                            (c.password ? " -p " + pw : std::string()) + " " + testkit::sh_quote((dir / "x.rar").string()));
            // --no-dereference compares the link by its target instead of the file behind it.
            // Unlike the checks by file name below, diff also notices a missing empty folder or an
            // extra file.
            testkit::run_ok("diff -r --no-dereference " + testkit::sh_quote((dir / "t").string()) + " " +
                            testkit::sh_quote((out / "t").string()));
        }
        testkit::TempDir ref;
        if (reference_extract(dir / "x.rar", ref.path(), pw) == 0) {
            for (const char* f : {"a.txt", "sub/b.bin", "sub/zero"})
                EXPECT_TRUE(testkit::read_file(ref / "t" / f) == testkit::read_file(dir / "t" / f)) << f;
        }
        if (!c.password && testkit::have_tool("bsdtar")) {
            testkit::TempDir out;
            testkit::run_ok("bsdtar -xf " + testkit::sh_quote((dir / "x.rar").string()) + " -C " +
                            testkit::sh_quote(out.path().string()));
            for (const char* f : {"a.txt", "sub/b.bin", "sub/zero"})
                EXPECT_TRUE(testkit::read_file(out / "t" / f) == testkit::read_file(dir / "t" / f)) << f;
        }
    }
}

// Volumes take their part names at commit and hold links as header-only entries; cancelling leaves
// no file behind.
TEST(RarCreate, VolumesUnderPartNames) {
    testkit::TempDir dir;
    fs::create_directories(dir / "t");
    testkit::write_file(dir / "t/big.bin", testkit::random_bytes(200000, 9));
    testkit::write_file(dir / "t/a.txt", testkit::text_bytes(30000, 3));
    fs::create_symlink("a.txt", dir / "t/link");
    auto o = rar_options();
    // 64 KiB per volume. The 200000 random bytes do not compress and need more than three of them
    // (3 x 65536 = 196608), hence at least 4 paths below.
    o.volume_size = 65536;
    auto ctx = arkiv::OpContext::create();
    auto summary = arkiv::create::create_archive(dir / "backup.rar", gather(dir / "t"), o, ctx);
    ASSERT_TRUE(summary) << summary.error().display();
    ASSERT_GE(summary->paths.size(), 4u);
    uint64_t total = 0;
    for (size_t i = 0; i < summary->paths.size(); ++i) {
        // Parts are numbered from 1 without leading zeros, and the summary lists them in that
        // order.
        EXPECT_EQ(summary->paths[i], dir / ("backup.part" + std::to_string(i + 1) + ".rar"));
        // The limit holds for the whole file on disk, headers included.
        EXPECT_LE(fs::file_size(summary->paths[i]), 65536u);
        total += fs::file_size(summary->paths[i]);
    }
    EXPECT_EQ(summary->size, total);
    // Any temporary file must have been renamed or removed by the time creation returns.
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(e.path().filename().string().starts_with(".tmp")) << e.path();

    if (testkit::have_tool("unar")) {
        testkit::TempDir out;
        testkit::run_ok("unar -q -D -o " + testkit::sh_quote(out.path().string()) + " " +
                        testkit::sh_quote((dir / "backup.part1.rar").string()));
        EXPECT_TRUE(testkit::read_file(out / "t/big.bin") == testkit::read_file(dir / "t/big.bin"));
        // Compares the stored target text, so a link made absolute or replaced by a copy of the
        // file would fail.
        EXPECT_EQ(fs::read_symlink(out / "t/link"), fs::path("a.txt"));
    }
    testkit::TempDir ref;
    if (reference_extract(dir / "backup.part1.rar", ref.path(), "") == 0) {
        EXPECT_TRUE(testkit::read_file(ref / "t/big.bin") == testkit::read_file(dir / "t/big.bin"));
    }

    // Without an extension the name still gets the part numbers; a cancelled run leaves nothing.
    testkit::TempDir cancelled;
    auto cancel_ctx = arkiv::OpContext::create();
    // Cancelled before the writer starts, so the run below has to notice it by itself.
    cancel_ctx.control->cancel();
    auto r = backend_rar::write_archive(cancelled / "backup", gather(dir / "t"), o, backend_rar::writer_limits(cancelled / "backup", cancel_ctx), 2,
                                cancel_ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tag(), arkiv::Error::Tag::Cancelled);
    EXPECT_TRUE(fs::is_empty(cancelled.path()));
    // The same call with a live context succeeds in the same folder, which shows that the
    // cancellation, and not the missing extension, stopped the first one.
    ASSERT_TRUE(backend_rar::write_archive(cancelled / "backup", gather(dir / "t"), o, backend_rar::writer_limits(cancelled / "backup", ctx), 2, ctx));
    EXPECT_TRUE(fs::exists(cancelled / "backup.part1.rar"));
}

TEST(RarCreate, Refusals) {
    testkit::TempDir dir;
    testkit::write_file(dir / "f", testkit::text_bytes(1 << 20, 4));
    auto items = gather(dir / "f");
    auto ctx = arkiv::OpContext::create();

    auto o = rar_options();
    o.recovery_record = true;
    o.recovery_percent = 3;
    auto r = arkiv::create::create_archive(dir / "r.rar", items, o, ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), arkiv::Error::unsupported(arkiv::Format::Rar, "recovery records").display());

    // A dictionary whose compressor needs more than the memory limit is refused before writing.
    o = rar_options();
    o.dictionary = 64ull << 20;
    ctx.memory_limit = 16ull << 20;
    // truncate sets the length without writing data, a quick way to an input larger than the 64
    // MiB dictionary.
    testkit::run_ok("truncate -s 100M " + testkit::sh_quote((dir / "big").string()));
    r = arkiv::create::create_archive(dir / "m.rar", gather(dir / "big"), o, ctx);
    ASSERT_FALSE(r);
    // The limit is 16 MiB, less than the dictionary alone. An explicit dictionary is refused and
    // not quietly reduced.
    EXPECT_EQ(r.error().tag(), arkiv::Error::Tag::LimitExceeded);
    EXPECT_FALSE(fs::exists(dir / "m.rar"));

    // Without a dictionary of its own the writer fits the limit.
    o.dictionary.reset();
    ASSERT_TRUE(arkiv::create::create_archive(dir / "f.rar", items, o, ctx));

    // A fresh context, free of the memory limit, so that cancellation is the only reason left to
    // refuse.
    auto cancelled = arkiv::OpContext::create();
    cancelled.control->cancel();
    r = arkiv::create::create_archive(dir / "c.rar", items, rar_options(), cancelled);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tag(), arkiv::Error::Tag::Cancelled);
    // As with the refused dictionary, no file may appear under the archive's name.
    EXPECT_FALSE(fs::exists(dir / "c.rar"));
}
