// A compressed tar extracted (or tested) whole right after opening is listed and extracted in one
// walk of the stream. Everything the user sees must be what listing first and then extracting
// gives: the overwrite questions and their order, the tree, the summary, and for a damaged stream
// the same failures and errors.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <functional>
#include <span>

#include "arkiv/archive.hpp"
#include "arkiv/backend/stream/chain.hpp"
#include "scripted_prompter.hpp"
#include "testkit.hpp"

using arkiv::OverwriteChoice;
using testkit::sh_quote;

namespace {

struct Codec {
    const char* name;
    const char* compress;  // stdin to stdout
};

// Several xz blocks and zstd frames, so the parallel decoders have pieces to share out.
const Codec CODECS[] = {
    {"gz", "pigz -c"},
    {"xz", "xz -T0 --block-size=256KiB -c"},
    {"zst", "zstd -q -T0 -B262144 -c"},
};

std::string cd(const std::filesystem::path& p) { return "cd " + sh_quote(p.string()) + " && "; }

// t.tar by GNU tar: folders, small files, a file of several blocks, a hard and a symbolic link, and
// "top/a" stored a second time, newer. tree/ holds the files as first stored.
void make_tar(const testkit::TempDir& dir) {
    auto tree = dir / "tree";
    for (const char* name : {"a", "b", "c", "d"})
        testkit::write_file(tree / "top" / name, testkit::text_bytes(700 + name[0], uint64_t(name[0])));
    testkit::write_file(tree / "top" / "sub" / "e", testkit::text_bytes(5000, 5));
    testkit::write_file(tree / "big", testkit::text_bytes(1 << 20, 9));
    testkit::run_ok(cd(tree) + "ln big top/hl && ln -s a top/sl && touch -d @1600000000 top/a top/b top/c top/d top/sub/e big"
                               " && tar -cf ../t.tar top big");
    testkit::write_file(dir / "second" / "top" / "a", std::string("the newer a"));
    testkit::run_ok(cd(dir / "second") + "touch -d @1600000100 top/a && tar -rf ../t.tar top/a");
}

std::filesystem::path compress(const testkit::TempDir& dir, const Codec& c, const std::string& tar = "t.tar") {
    auto out = dir / (tar + "." + c.name);
    testkit::run_ok(cd(dir.path()) + c.compress + " < " + tar + " > " + sh_quote(out.string()));
    return out;
}

// What the destination held before: names the archive also stores, with other content and times.
void prefill(const std::filesystem::path& dest) {
    testkit::write_file(dest / "top" / "a", std::string("old a"));
    testkit::write_file(dest / "top" / "c", std::string("old cc"));
    testkit::write_file(dest / "top" / "sub" / "e", std::string("old e"));
    testkit::write_file(dest / "big", std::string("old big"));
    testkit::run_ok(cd(dest) + "touch -d @1500000000 top/a top/c top/sub/e big");
}

// Every path with its type, mode and, for files, size, time, link count and content (links: their
// target). A folder's time is left out: a run that stops early leaves it at the time of the run.
std::string describe(const std::filesystem::path& root) {
    auto r = testkit::run(cd(root) + "find . -mindepth 1 \\( -type l -printf '%P -> %l\\n' \\) -o \\( -type d -printf '%P/ %m\\n' \\)"
                                     " -o -printf '%P %s %m %T@ %n\\n' | sort && find . -type f -print0 | sort -z | xargs -0 md5sum");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
}

std::string failures_text(const std::vector<arkiv::Failure>& failures) {
    std::string out;
    for (const auto& f : failures) out += "\n  " + f.entry + ": " + f.message;
    return out;
}

std::string outcome_text(const arkiv::Result<arkiv::ExtractSummary>& r) {
    if (!r) return "error: " + r.error().display();
    return "files=" + std::to_string(r->files) + " folders=" + std::to_string(r->folders) + " bytes=" +
           std::to_string(r->bytes) + " skipped=" + std::to_string(r->skipped) + failures_text(r->failures);
}

std::string outcome_text(const arkiv::Result<arkiv::TestSummary>& r) {
    if (!r) return "error: " + r.error().display();
    return "entries=" + std::to_string(r->entries) + " bytes=" + std::to_string(r->bytes) + failures_text(r->failures);
}

std::string listing_text(const arkiv::Backend& backend) {
    std::string out;
    for (const auto& e : backend.entries())
        out += e.name + " " + std::to_string(int(e.kind)) + " " + std::to_string(e.size.value_or(0)) + "\n";
    const auto& info = backend.info();
    return out + std::to_string(info.files) + " files " + std::to_string(info.folders) + " folders " +
           std::to_string(info.unpacked_size) + " bytes";
}

enum class Path { Lazy, Listed };

struct Seen {
    std::string open;  // the open's error, when it failed
    std::string outcome;
    std::vector<std::string> prompts;
    std::string tree;
    std::string listing;  // asked for after the run
};

// Opens the archive and extracts it into a fresh, prefilled dest: at once (Lazy), or after the
// entries were asked for (Listed). test: a test run instead, nothing written. file_size_limit: the
// extraction runs with writes past that size refused.
Seen run(const std::filesystem::path& archive, const std::filesystem::path& dest, Path path, uint32_t threads,
         testkit::OverwriteScript script, bool test = false, std::optional<rlim_t> file_size_limit = std::nullopt) {
    Seen seen;
    auto prompter = std::make_shared<testkit::ScriptedPrompter>(std::move(script));
    auto ctx = arkiv::OpContext::create();
    ctx.threads = threads;
    ctx.prompter = prompter;
    auto opened = arkiv::open(archive, ctx);
    if (!opened) {
        seen.open = opened.error().display();
        return seen;
    }
    auto& backend = *opened->backend;
    if (path == Path::Listed) (void)backend.entries();
    if (test) {
        seen.outcome = outcome_text(backend.test(std::nullopt, ctx));
    } else {
        prefill(dest);
        arkiv::ExtractRequest request;
        request.destination = dest;
        request.restore_times = true;
        request.restore_attributes = true;
        request.overwrite = arkiv::OverwritePolicy::Ask;
        struct rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        auto old_handler = signal(SIGXFSZ, SIG_IGN);
        if (file_size_limit) {
            struct rlimit small = old;
            small.rlim_cur = *file_size_limit;
            EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        }
        seen.outcome = outcome_text(backend.extract(request, ctx));
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, old_handler);
        seen.tree = describe(dest);
    }
    seen.prompts = prompter->overwrite_names();
    seen.listing = listing_text(backend);
    return seen;
}

void expect_same(const Seen& lazy, const Seen& listed) {
    EXPECT_EQ(lazy.open, listed.open);
    EXPECT_EQ(lazy.outcome, listed.outcome);
    EXPECT_EQ(lazy.prompts, listed.prompts);
    EXPECT_EQ(lazy.tree, listed.tree);
    EXPECT_EQ(lazy.listing, listed.listing);
}

class OnePassTar : public ::testing::TestWithParam<Codec> {};

TEST_P(OnePassTar, PromptsAndTreesMatchTheListedPath) {
    const Codec& c = GetParam();
    TESTKIT_REQUIRE_TOOL("tar");
    TESTKIT_REQUIRE_TOOL(std::string(c.compress).substr(0, std::string(c.compress).find(' ')));
    testkit::TempDir dir;
    make_tar(dir);
    const std::vector<testkit::OverwriteScript> scripts = {
        {OverwriteChoice::Overwrite, OverwriteChoice::Skip, OverwriteChoice::Rename, OverwriteChoice::Overwrite,
         OverwriteChoice::Skip, OverwriteChoice::Overwrite, OverwriteChoice::Rename},
        {OverwriteChoice::SkipAll},
        {OverwriteChoice::Rename, OverwriteChoice::RenameAll},
        {OverwriteChoice::Overwrite, OverwriteChoice::Cancel},
        {OverwriteChoice::OverwriteAll},
    };
    // GNU tar replaces what it finds: the tree every "overwrite all" run must give.
    auto by_tar = dir / "by-tar";
    prefill(by_tar);
    testkit::run_ok(cd(by_tar) + "tar -xf ../t.tar");
    const std::string expected_all = describe(by_tar);

    int run_no = 0;
    auto archive = compress(dir, c);
    // The walk that writes each file itself, and the one with writer threads; the first does not
    // depend on the codec.
    for (uint32_t threads : {1u, 4u}) {
        if (threads == 1 && std::string(c.name) != "gz") continue;
        for (size_t s = 0; s < scripts.size(); ++s) {
            SCOPED_TRACE(std::to_string(threads) + " threads, script " + std::to_string(s));
            Seen seen[2];
            for (Path path : {Path::Lazy, Path::Listed})
                seen[int(path)] = run(archive, dir / ("out" + std::to_string(run_no++)), path, threads, scripts[s]);
            EXPECT_EQ(seen[0].open, "");
            EXPECT_GE(seen[0].prompts.size(), s == 0 ? 4u : 1u);
            expect_same(seen[0], seen[1]);
            if (s + 1 == scripts.size()) {
                EXPECT_EQ(seen[0].tree, expected_all);
            }
        }
    }
}

// tar-level damage: the header of the member at `nth` (counting from the last) gets a wrong
// checksum, the compressed stream around it staying intact.
void break_header(const testkit::TempDir& dir, int nth_from_end, const std::string& out) {
    testkit::run_ok("python3 -c " + sh_quote(R"(
import sys, tarfile
data = bytearray(open(sys.argv[1], 'rb').read())
with tarfile.open(sys.argv[1]) as t:
    members = t.getmembers()
    offset = members[max(-len(members), -int(sys.argv[2]))].offset
data[offset + 148] ^= 0x11
open(sys.argv[3], 'wb').write(data)
)") + " " + sh_quote((dir / "t.tar").string()) + " " + std::to_string(nth_from_end) + " " + sh_quote((dir / out).string()));
}

struct Damage {
    const char* name;
    const char* tar;  // the tar compressed
    std::function<void(const std::filesystem::path&)> apply;  // to the compressed file
    bool tested = false;  // a test run too, besides the extraction
};

// Each damage on both paths: an extraction with writer threads, and a test run when asked for,
// which walks on its own.
void expect_damage_alike(const testkit::TempDir& dir, const Codec& c, std::span<const Damage> damages) {
    int run_no = 0;
    for (const Damage& d : damages) {
        auto archive = compress(dir, c, d.tar);
        if (d.apply) d.apply(archive);
        for (bool test : {false, true}) {
            if (test && !d.tested) continue;
            SCOPED_TRACE(std::string(d.name) + (test ? ", test" : ", extract"));
            Seen seen[2];
            for (Path path : {Path::Lazy, Path::Listed})
                seen[int(path)] = run(archive, dir / ("out" + std::to_string(run_no++)), path, test ? 1 : 4,
                                      {OverwriteChoice::OverwriteAll}, test);
            expect_same(seen[0], seen[1]);
        }
        std::filesystem::remove(archive);
    }
}

TEST_P(OnePassTar, DamagedStreamFailsAsTheListedPath) {
    const Codec& c = GetParam();
    TESTKIT_REQUIRE_TOOL("tar");
    TESTKIT_REQUIRE_TOOL(std::string(c.compress).substr(0, std::string(c.compress).find(' ')));
    testkit::TempDir dir;
    make_tar(dir);
    const auto cut = [](double at) {
        return [at](const std::filesystem::path& p) { std::filesystem::resize_file(p, uint64_t(double(std::filesystem::file_size(p)) * at)); };
    };
    const Damage damages[] = {
        {"cut inside the big file", "t.tar", cut(0.5), true},
        {"cut near the end", "t.tar", cut(0.97)},
        {"trailer cut", "t.tar", [](const std::filesystem::path& p) { std::filesystem::resize_file(p, std::filesystem::file_size(p) - 3); }, true},
        {"bytes overwritten", "t.tar",
         [](const std::filesystem::path& p) {
             testkit::run_ok("printf 'UUUUUUUUUUUUUUUU' | dd of=" + sh_quote(p.string()) + " bs=1 seek=" +
                             std::to_string(std::filesystem::file_size(p) / 3) + " conv=notrunc status=none");
         }},
        {"garbage after the stream", "t.tar", [](const std::filesystem::path& p) { testkit::run_ok("printf 'garbage' >> " + sh_quote(p.string())); }},
    };
    expect_damage_alike(dir, c, damages);
}

// A malformed record inside intact compressed data is the tar's damage, not the stream's.
TEST_P(OnePassTar, BrokenHeaderFailsAsTheListedPath) {
    const Codec& c = GetParam();
    TESTKIT_REQUIRE_TOOL("tar");
    TESTKIT_REQUIRE_TOOL("python3");
    TESTKIT_REQUIRE_TOOL(std::string(c.compress).substr(0, std::string(c.compress).find(' ')));
    testkit::TempDir dir;
    make_tar(dir);
    break_header(dir, 1, "last-header.tar");
    break_header(dir, 4, "middle-header.tar");
    break_header(dir, 100, "first-header.tar");  // clamps to the first member
    const Damage damages[] = {
        {"last header broken", "last-header.tar", nullptr},
        {"middle header broken", "middle-header.tar", nullptr, true},
        {"first header broken", "first-header.tar", nullptr},
    };
    expect_damage_alike(dir, c, damages);
}

// Writes refused (the file-size limit) fail every member but the smallest, the last included, in a
// walk that writes each file itself; with a cut trailer the run must still fail as the listed walk
// does.
TEST_P(OnePassTar, RefusedWritesAndACutTrailerFailAsTheListedPath) {
    const Codec& c = GetParam();
    TESTKIT_REQUIRE_TOOL("tar");
    TESTKIT_REQUIRE_TOOL(std::string(c.compress).substr(0, std::string(c.compress).find(' ')));
    testkit::TempDir dir;
    make_tar(dir);
    auto archive = compress(dir, c);
    std::filesystem::resize_file(archive, std::filesystem::file_size(archive) - 3);
    Seen seen[2];
    for (Path path : {Path::Lazy, Path::Listed})
        seen[int(path)] = run(archive, dir / ("out" + std::to_string(int(path))), path, 1, {OverwriteChoice::OverwriteAll},
                              false, 8);
    EXPECT_NE(seen[0].outcome.find("error"), std::string::npos) << seen[0].outcome;
    expect_same(seen[0], seen[1]);
}

INSTANTIATE_TEST_SUITE_P(Codecs, OnePassTar, ::testing::ValuesIn(CODECS),
                         [](const ::testing::TestParamInfo<Codec>& info) { return std::string(info.param.name); });

// The decoded size the stream states for progress: XZ's index, a Zstandard frame header (written
// when the compressor knew the size), gzip's trailer.
TEST(StreamSizeHint, ComesFromTheStream) {
    for (const char* tool : {"pigz", "xz", "zstd"}) TESTKIT_REQUIRE_TOOL(tool);
    testkit::TempDir dir;
    testkit::write_file(dir / "t.tar", testkit::text_bytes(1 << 20, 4));
    testkit::run_ok(cd(dir.path()) + "xz -T0 --block-size=100KiB -k t.tar && zstd -q t.tar && pigz -k t.tar && zstd -q -c < t.tar > piped.zst");
    struct Case {
        const char* file;
        arkiv::Format format;
        std::optional<uint64_t> hint;
    };
    const Case cases[] = {
        {"t.tar.xz", arkiv::Format::Xz, 1 << 20},
        {"t.tar.zst", arkiv::Format::Zstd, 1 << 20},
        {"piped.zst", arkiv::Format::Zstd, std::nullopt},
        {"t.tar.gz", arkiv::Format::Gzip, 1 << 20},
        {"t.tar", arkiv::Format::Xz, std::nullopt},  // no XZ footer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        arkiv::backend::stream::StreamSource source(arkiv::OpContext::create(), arkiv::ArchiveSource::file(dir / c.file), 1, c.format);
        EXPECT_EQ(source.decoded_size_hint(), c.hint);
    }
}

}  // namespace
