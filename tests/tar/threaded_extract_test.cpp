// Extracting compressed tar archives with the stream decoded ahead and the files written on writer
// threads: the result must match GNU tar's whatever the thread count, links and repeated names must
// see the files before them, and a failure inside one file (a write refused, a damaged stream, a
// cancel) must end that file the way a single-threaded walk ends it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <atomic>

#include "arkiv/archive.hpp"
#include "cancel_after.hpp"
#include "testkit.hpp"

using testkit::sh_quote;

namespace {

struct ThreadedCodec {
    const char* name;
    const char* compress;    // stdin to stdout
    const char* decompress;  // stdin to stdout
};

const ThreadedCodec THREADED_CODECS[] = {
    {"gz", "gzip -1", "gzip -dc"},
    {"zst", "zstd -q -1", "zstd -dc"},
    {"xz", "xz -0 -T2 --block-size=1MiB", "xz -dc"},
};

bool available(const ThreadedCodec& c) {
    std::string command = c.compress;
    return testkit::have_tool(command.substr(0, command.find(' ')));
}

std::string cd_into(const std::filesystem::path& p) { return "cd " + sh_quote(p.string()) + " && "; }

// Compresses dir/t.tar into dir/t.tar.<codec>.
std::filesystem::path compress(const testkit::TempDir& dir, const ThreadedCodec& c) {
    auto out = dir / (std::string("t.tar.") + c.name);
    auto r = testkit::run(cd_into(dir.path()) + c.compress + " < t.tar > " + sh_quote(out.string()));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return out;
}

// Many small files (more than the writers keep open at once), files larger than one piece handed to
// a writer, folders, a hard link and a symbolic link to earlier files, and names stored twice, the
// second time newer (one with a hard link to its first version in between).
void make_tree_tar(const testkit::TempDir& dir) {
    testkit::write_file(dir / "make.py", std::string(R"(
import io, random, sys, tarfile
rnd = random.Random(3)
def add(t, name, data, mtime=1600000000, mode=0o644):
    i = tarfile.TarInfo(name); i.size = len(data); i.mtime = mtime; i.mode = mode
    t.addfile(i, io.BytesIO(data))
def special(t, name, kind, target='', mtime=1600000000):
    i = tarfile.TarInfo(name); i.type = kind; i.linkname = target; i.mtime = mtime; i.mode = 0o755
    t.addfile(i)
with tarfile.open(sys.argv[1], 'w', format=tarfile.PAX_FORMAT) as t:
    special(t, 'src', tarfile.DIRTYPE, mtime=1500000000)
    for n in range(150):
        special(t, 'src/d%d' % (n // 50), tarfile.DIRTYPE, mtime=1500000000 + n) if n % 50 == 0 else None
        size = rnd.choice([0, 1, 100, 511, 512, 4000, 20000])
        add(t, 'src/d%d/f%03d.c' % (n // 50, n), bytes(rnd.getrandbits(8) for _ in range(size)), 1600000000 + n, 0o600 + n % 64)
    big = bytes(rnd.getrandbits(8) for _ in range(64 << 10)) * 70
    add(t, 'big1', big)
    add(t, 'big2', big[:(4 << 20) + 7], mode=0o755)
    special(t, 'hard', tarfile.LNKTYPE, 'big1')
    special(t, 'soft', tarfile.SYMTYPE, 'src/d1/f060.c')
    add(t, 'twice', b'first version')
    special(t, 'twice-first', tarfile.LNKTYPE, 'twice')
    add(t, 'twice', b'second version, longer', 1600000500)
    add(t, 'again', b'one')
    add(t, 'again', b'two', 1600000500)
)"));
    auto r = testkit::run("python3 " + sh_quote((dir / "make.py").string()) + " " + sh_quote((dir / "t.tar").string()));
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

// Every path with its type, size, mode and modification time (links: their target).
std::string describe_tree(const std::filesystem::path& root) {
    auto r = testkit::run(cd_into(root) + "find . -mindepth 1 \\( -type l -printf '%P -> %l\\n' \\) -o -printf '%P %y %s %m %T@ %n\\n' | sort");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
}

arkiv::Result<arkiv::ExtractSummary> extract(const std::filesystem::path& archive, arkiv::ExtractRequest request,
                                              arkiv::OpContext ctx) {
    auto opened = arkiv::open(archive, ctx);
    if (!opened) return std::unexpected(opened.error());
    return opened->backend->extract(request, ctx);
}

arkiv::ExtractRequest request_into(const std::filesystem::path& dest) {
    arkiv::ExtractRequest request;
    request.destination = dest;
    request.restore_times = true;
    request.restore_attributes = true;
    request.overwrite = arkiv::OverwritePolicy::Overwrite;
    return request;
}

arkiv::OpContext with_threads(uint32_t threads) {
    auto ctx = arkiv::OpContext::create();
    ctx.threads = threads;
    return ctx;
}

TEST(ThreadedTarExtract, MatchesGnuTarWithOneOrManyThreads) {
    TESTKIT_REQUIRE_TOOL("tar");
    testkit::TempDir dir;
    make_tree_tar(dir);
    for (const ThreadedCodec& c : THREADED_CODECS) {
        if (!available(c)) continue;
        auto archive = compress(dir, c);
        auto by_tar = dir / (std::string("tar-") + c.name);
        std::filesystem::create_directories(by_tar);
        auto r = testkit::run(cd_into(by_tar) + c.decompress + " < " + sh_quote(archive.string()) + " | tar -x");
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::string expected = describe_tree(by_tar);
        ASSERT_NE(expected.find("twice-first"), std::string::npos);
        for (uint32_t threads : {1u, 4u}) {
            SCOPED_TRACE(std::string(c.name) + " with " + std::to_string(threads) + " threads");
            auto ours = dir / (std::string("us-") + c.name + std::to_string(threads));
            // Newer looks at the time the earlier copy was given: it must have been restored by then.
            auto request = request_into(ours);
            request.overwrite = arkiv::OverwritePolicy::Newer;
            auto summary = extract(archive, request, with_threads(threads));
            ASSERT_TRUE(summary.has_value()) << summary.error().display();
            EXPECT_TRUE(summary->failures.empty()) << summary->failures[0].entry << ": " << summary->failures[0].message;
            EXPECT_EQ(describe_tree(ours), expected);
            auto diff = testkit::run("diff -r --no-dereference " + sh_quote(by_tar.string()) + " " + sh_quote(ours.string()));
            EXPECT_EQ(diff.exit_code, 0) << diff.out << diff.err;
            EXPECT_EQ(testkit::read_file(ours / "twice-first"), testkit::read_file(by_tar / "twice-first"));
        }
    }
}

// tar of: 40 small files, a 3 MiB file "mid", a hard link to it, 10 more small files; content is
// text so a damaged stream fails inside the data rather than only at its checksum.
void make_mid_tar(const testkit::TempDir& dir) {
    auto tree = dir / "tree";
    for (int i = 0; i < 50; ++i)
        testkit::write_file(tree / (std::string(i < 40 ? "a" : "z") + std::to_string(i)), testkit::text_bytes(3000 + i, uint64_t(i)));
    testkit::write_file(tree / "mid", testkit::text_bytes(3 << 20, 99));
    std::filesystem::create_hard_link(tree / "mid", tree / "mid-link");
    std::string names;
    for (int i = 0; i < 40; ++i) names += " a" + std::to_string(i);
    names += " mid mid-link";
    for (int i = 40; i < 50; ++i) names += " z" + std::to_string(i);
    auto r = testkit::run(cd_into(tree) + "tar -cf ../t.tar" + names);
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

void expect_files_before_mid(const testkit::TempDir& dir, const std::filesystem::path& out) {
    for (int i = 0; i < 40; ++i) {
        std::string name = "a" + std::to_string(i);
        EXPECT_EQ(testkit::read_file(out / name), testkit::read_file(dir / "tree" / name)) << name;
    }
}

// A write the file system refuses (here the file-size limit) fails that file, on whichever thread
// wrote it, and a hard link to it; the files after them are still written.
TEST(ThreadedTarExtract, RefusedWriteFailsOnlyThatFile) {
    testkit::TempDir dir;
    make_mid_tar(dir);
    auto archive = compress(dir, THREADED_CODECS[0]);
    for (bool keep_broken : {false, true}) {
        SCOPED_TRACE(keep_broken ? "keep broken" : "remove broken");
        auto out = dir / (keep_broken ? "kept" : "removed");
        auto request = request_into(out);
        request.keep_broken = keep_broken;
        struct rlimit old{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        struct rlimit small = old;
        small.rlim_cur = 1 << 20;
        auto old_handler = signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        auto summary = extract(archive, request, with_threads(4));
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, old_handler);
        ASSERT_TRUE(summary.has_value()) << summary.error().display();
        ASSERT_EQ(summary->failures.size(), keep_broken ? 1u : 2u);
        EXPECT_EQ(summary->failures[0].entry, "mid");
        if (!keep_broken) {
            EXPECT_EQ(summary->failures[1].entry, "mid-link");
        }
        EXPECT_EQ(summary->files, keep_broken ? 51u : 50u);  // the link counts as a file
        expect_files_before_mid(dir, out);
        for (int i = 40; i < 50; ++i) EXPECT_TRUE(std::filesystem::exists(out / ("z" + std::to_string(i))));
        EXPECT_EQ(std::filesystem::exists(out / "mid"), keep_broken);
        if (keep_broken) {
            EXPECT_EQ(std::filesystem::file_size(out / "mid"), 1u << 20);
        }
    }
}

// The stream damaged inside "mid" after the archive was opened: the files before it are complete,
// "mid" is removed, nothing after it is written, and the run fails.
TEST(ThreadedTarExtract, StreamDamagedInsideAFileStopsThere) {
    testkit::TempDir dir;
    make_mid_tar(dir);
    for (const ThreadedCodec& c : THREADED_CODECS) {
        if (!available(c)) continue;
        SCOPED_TRACE(c.name);
        auto archive = compress(dir, c);
        auto ctx = with_threads(4);
        auto opened = arkiv::open(archive, ctx);
        ASSERT_TRUE(opened.has_value()) << opened.error().display();
        // Cut at about two thirds: inside "mid", whose text is most of the archive.
        auto size = std::filesystem::file_size(archive);
        std::filesystem::resize_file(archive, size * 2 / 3);
        auto out = dir / (std::string("out-") + c.name);
        auto summary = opened->backend->extract(request_into(out), ctx);
        EXPECT_FALSE(summary.has_value());
        expect_files_before_mid(dir, out);
        EXPECT_FALSE(std::filesystem::exists(out / "mid"));
        EXPECT_FALSE(std::filesystem::exists(out / "z40"));
    }
}

// A cancelled run ends with Cancelled and never leaves a file shorter than the archive's.
TEST(ThreadedTarExtract, CancelLeavesNoShortFile) {
    testkit::TempDir dir;
    auto tree = dir / "tree";
    for (int i = 0; i < 40; ++i) testkit::write_file(tree / ("f" + std::to_string(i)), testkit::text_bytes(300000, uint64_t(i)));
    ASSERT_EQ(testkit::run(cd_into(tree) + "tar -cf ../t.tar .").exit_code, 0);
    for (const ThreadedCodec& c : THREADED_CODECS) {
        if (!available(c)) continue;
        SCOPED_TRACE(c.name);
        auto archive = compress(dir, c);
        auto ctx = with_threads(4);
        auto opened = arkiv::open(archive, ctx);
        ASSERT_TRUE(opened.has_value()) << opened.error().display();
        ctx.progress = std::make_shared<testkit::CancelAfter>(3'000'000, ctx.control);
        auto out = dir / (std::string("out-") + c.name);
        auto summary = opened->backend->extract(request_into(out), ctx);
        ASSERT_FALSE(summary.has_value());
        EXPECT_EQ(summary.error().tag(), arkiv::Error::Tag::Cancelled);
        size_t kept = 0;
        for (const auto& e : std::filesystem::directory_iterator(out)) {
            EXPECT_EQ(testkit::read_file(e.path()), testkit::read_file(tree / e.path().filename())) << e.path();
            ++kept;
        }
        EXPECT_LT(kept, 40u);
    }
}

}  // namespace

namespace {

// A .tar.gz decoded once (the listing) is decoded again in parallel pieces between the checkpoints
// that decoding left, some MiB apart; pieces must join up across gzip members too.
TEST(ThreadedTarExtract, GzipDecodedInPiecesMatchesGnuTar) {
    TESTKIT_REQUIRE_TOOL("tar");
    testkit::TempDir dir;
    auto tree = dir / "tree";
    for (int i = 0; i < 8; ++i) testkit::write_file(tree / ("part" + std::to_string(i)), testkit::text_bytes(3 << 20, uint64_t(40 + i)));
    for (int i = 0; i < 30; ++i) testkit::write_file(tree / "small" / std::to_string(i), testkit::text_bytes(size_t(100 * i), uint64_t(i)));
    ASSERT_EQ(testkit::run(cd_into(tree) + "tar -cf ../t.tar .").exit_code, 0);
    auto by_tar = dir / "by-tar";
    std::filesystem::create_directories(by_tar);
    ASSERT_EQ(testkit::run(cd_into(by_tar) + "tar -xf ../t.tar").exit_code, 0);
    // One member, and the same bytes as two members split inside a file.
    ASSERT_EQ(testkit::run(cd_into(dir.path()) + "gzip -1 -c t.tar > one.tar.gz && head -c 13000000 t.tar | gzip -1 > two.tar.gz"
                                            " && tail -c +13000001 t.tar | gzip -1 >> two.tar.gz").exit_code, 0);
    for (const char* name : {"one.tar.gz", "two.tar.gz"}) {
        SCOPED_TRACE(name);
        auto ours = dir / (std::string("us-") + name);
        // Listed first, as a browser does; an extraction right after opening would list as it goes.
        auto ctx = with_threads(4);
        auto listed = arkiv::open(dir / name, ctx);
        ASSERT_TRUE(listed.has_value()) << listed.error().display();
        ASSERT_FALSE(listed->backend->entries().empty());
        auto summary = listed->backend->extract(request_into(ours), ctx);
        ASSERT_TRUE(summary.has_value()) << summary.error().display();
        EXPECT_TRUE(summary->failures.empty());
        auto diff = testkit::run("diff -r " + sh_quote(by_tar.string()) + " " + sh_quote(ours.string()));
        EXPECT_EQ(diff.exit_code, 0) << diff.out << diff.err;
    }

    // Damaged after the listing, inside the first piece: the piece fails its checkpoint and none of
    // its bytes reach a file, whatever they decoded to.
    auto ctx = with_threads(4);
    auto opened = arkiv::open(dir / "one.tar.gz", ctx);
    ASSERT_TRUE(opened.has_value()) << opened.error().display();
    ASSERT_FALSE(opened->backend->entries().empty());
    auto size = std::filesystem::file_size(dir / "one.tar.gz");
    ASSERT_EQ(testkit::run(cd_into(dir.path()) + "printf 'XXXXXXXX' | dd of=one.tar.gz bs=1 seek=" + std::to_string(size / 8) +
                           " conv=notrunc status=none").exit_code, 0);
    auto out = dir / "damaged";
    auto damaged = opened->backend->extract(request_into(out), ctx);
    EXPECT_FALSE(damaged.has_value() && damaged->failures.empty());
    for (const auto& e : std::filesystem::recursive_directory_iterator(out)) {
        if (!e.is_regular_file()) continue;
        EXPECT_EQ(testkit::read_file(e.path()), testkit::read_file(by_tar / std::filesystem::relative(e.path(), out))) << e.path();
    }
}

}  // namespace
