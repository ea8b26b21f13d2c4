// The refusals of a new shrink-extract (each before anything is written) and resuming.
#include <gtest/gtest.h>

#include <filesystem>

#include "arkiv/shrink/engine.hpp"
#include "scripted_prompter.hpp"
#include "testkit.hpp"

namespace {
namespace fs = std::filesystem;
using namespace arkiv::shrink;
using engine::ShrinkRequest;

// A ZIP holding exactly these names (python's zipfile keeps names as given).
void make_zip(const fs::path& out, const std::vector<std::pair<std::string, std::string>>& members) {
    std::string script = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n";
    for (const auto& [name, data] : members) script += "z.writestr('" + name + "', '" + data + "')\n";
    script += "z.close()\n";
    testkit::write_file(out.string() + ".py", script);
    auto r = testkit::run("python3 " + testkit::sh_quote(out.string() + ".py") + " " + testkit::sh_quote(out.string()));
    // A fatal assertion in a helper returns from the helper alone, so the calling test goes on
    // even when no archive was made.
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

ShrinkRequest request_into(const fs::path& dest) {
    ShrinkRequest r;
    r.destination = dest;
    r.overwrite = arkiv::OverwritePolicy::Overwrite;
    // With nothing held back, the expected messages can spell out "the 0 bytes" and free space is
    // compared with the need alone.
    r.keep_free = 0;
    return r;
}

arkiv::Result<arkiv::ExtractSummary> run(const fs::path& archive, const ShrinkRequest& r,
                                         std::shared_ptr<arkiv::Prompter> prompter = nullptr) {
    auto ctx = arkiv::OpContext::create();
    // Without a prompter the context keeps whatever create() gave it.
    if (prompter) ctx.prompter = std::move(prompter);
    return engine::run(archive, r, ctx);
}

TEST(ShrinkEngine, RefusalsLeaveEverythingAsItWas) {
    TESTKIT_REQUIRE_TOOL("python3");
    testkit::TempDir d;
    const fs::path out = d / "out";
    struct Case {
        std::vector<std::pair<std::string, std::string>> members;
        // Runs after the archive is made and the old output folder is gone, so a case can plant
        // files in the way or point the destination at the archive's own folder. Null leaves the
        // request as built.
        std::function<void(ShrinkRequest&)> adjust;
        std::string expected;
    };
    // The message opens with the second of the two clashing members, spelled as stored even when
    // only its normalized path clashes.
    const std::string twice = " appears more than once in the archive. Shrink-extract cannot tell which copy to keep.";
    // Clashes are judged on the path that would be written: a//b.txt and a/./b.txt both land on
    // a/b.txt, names differing in case or in Unicode composition count as one, and flattening
    // turns x/readme and y/readme into the same file.
    std::vector<Case> cases = {
        {{{"a.txt", "1"}}, [](ShrinkRequest& r) { r.selection = std::vector<uint32_t>{0}; },
         "Shrink-extract always extracts the whole archive, because the archive is removed as it goes."},
        {{{"a/b.txt", "1"}, {"a//b.txt", "2"}}, nullptr, "a//b.txt" + twice},
        {{{"a/b.txt", "1"}, {"a/./b.txt", "2"}}, nullptr, "a/./b.txt" + twice},
        {{{"Read.me", "1"}, {"read.ME", "2"}}, nullptr, "read.ME" + twice},
        {{{"caf\\u00e9", "1"}, {"cafe\\u0301", "2"}}, nullptr, "cafe\xCC\x81" + twice},
        {{{"x/readme", "1"}, {"y/readme", "2"}}, [](ShrinkRequest& r) { r.path_mode = arkiv::ExtractPathMode::flatten(); },
         "y/readme" + twice},
        {{{"a.txt", "1"}}, [&](ShrinkRequest& r) { r.overwrite = arkiv::OverwritePolicy::Skip; fs::create_directories(out); testkit::write_file(out / "a.txt", std::string("old")); },
         (out / "a.txt").string() + " already exists. Shrink-extract can only replace existing files, because anything it skips is lost with the archive."},
        {{{"a.txt", "1"}}, [&](ShrinkRequest&) { fs::create_directories(out / "a.txt"); },
         (out / "a.txt").string() + " is an existing folder."},
        {{{"x.zip", "1"}}, [&](ShrinkRequest& r) { r.destination = d.path(); },
         (d / "x.zip").string() + " would overwrite the archive being extracted"},
        {{{"x.zip.zarnik-shrink", "1"}}, [&](ShrinkRequest& r) { r.destination = d.path(); },
         (d / "x.zip.zarnik-shrink").string() + " would overwrite the archive being extracted"},
        {{{"a.txt", "1"}}, [](ShrinkRequest& r) { r.free_space_of = [](const fs::path&) -> arkiv::Result<uint64_t> { return 4095; }; },
         "Shrink-extract needs 4.2 KB free on the destination drive plus the 0 bytes it keeps free, and only 4.1 KB is free. Nothing was changed."},
    };
    for (auto& c : cases) {
        // An earlier case may have left a file or a folder at a.txt, which would change the
        // refusal this case gets.
        fs::remove_all(out);
        make_zip(d / "x.zip", c.members);
        auto before = testkit::read_file(d / "x.zip");
        ShrinkRequest r = request_into(out);
        if (c.adjust) c.adjust(r);
        auto got = run(d / "x.zip", r);
        ASSERT_FALSE(got) << c.expected;
        // The decomposed name is written as stored; compare it by bytes.
        EXPECT_EQ(got.error().display(), c.expected);
        // Neither journal nor tail file may exist after a refusal, since a leftover journal could
        // make the next run on this path a resume.
        EXPECT_EQ(testkit::read_file(d / "x.zip"), before);
        EXPECT_FALSE(fs::exists(d / "x.zip.zarnik-shrink"));
        EXPECT_FALSE(fs::exists(d / "x.zip.zarnik-tail"));
    }
}

TEST(ShrinkEngine, AskedAboutEachExistingFileUntilOverwriteAll) {
    TESTKIT_REQUIRE_TOOL("python3");
    testkit::TempDir d;
    make_zip(d / "x.zip", {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}});
    fs::create_directories(d / "out");
    for (const char* n : {"a", "b", "c", "d"}) testkit::write_file(d / "out" / n, std::string("old"));
    ShrinkRequest r = request_into(d / "out");
    r.overwrite = arkiv::OverwritePolicy::Ask;
    // Two answers serve four existing files: Overwrite settles one, and OverwriteAll settles the
    // next and all after it, so only two names are asked about.
    auto prompter = std::make_shared<testkit::ScriptedPrompter>(
        testkit::OverwriteScript{arkiv::OverwriteChoice::Overwrite, arkiv::OverwriteChoice::OverwriteAll});
    auto got = run(d / "x.zip", r, prompter);
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(prompter->overwrite_names().size(), 2u);
    // No question was asked about d, yet it holds the new data.
    EXPECT_EQ(testkit::read_file(d / "out/d"), std::vector<uint8_t>{'4'});
    EXPECT_FALSE(fs::exists(d / "x.zip"));

    // The first run left out/a in place, so this archive meets an existing file again. Answering
    // Skip ends in a refusal instead of passing over the member.
    make_zip(d / "y.zip", {{"a", "1"}});
    auto skip = std::make_shared<testkit::ScriptedPrompter>(testkit::OverwriteScript{arkiv::OverwriteChoice::Skip});
    auto refused = run(d / "y.zip", r, skip);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().display().find(" already exists. "), std::string::npos);
}

TEST(ShrinkEngine, FreeSpaceRunsOutThenResumes) {
    TESTKIT_REQUIRE_TOOL("zip");
    testkit::TempDir d;
    fs::create_directory(d / "src");
    for (int i = 0; i < 5; ++i) testkit::write_file(d / ("src/f" + std::to_string(i)), testkit::random_bytes(3000, uint64_t(i)));
    // Level 0 stores the members, so each takes its 3000 bytes plus headers, and naming them in
    // order puts f4 last, where the first cut falls.
    ASSERT_EQ(testkit::run("cd " + testkit::sh_quote((d / "src").string()) + " && zip -q0 ../x.zip f0 f1 f2 f3 f4").exit_code, 0);

    // Room for the whole plan, then one file per round, then none.
    auto calls = std::make_shared<int>(0);
    // The counter is shared through a pointer because copies of the callback must go on counting
    // together.
    ShrinkRequest r = request_into(d / "out");
    r.free_space_of = [calls](const fs::path&) -> arkiv::Result<uint64_t> {
        ++*calls;
        // Call 1 reports 2^40 bytes, calls 2 and 3 report 4096, which holds one 3000-byte file but
        // not two, and from call 4 on 100 bytes stops the run.
        return *calls == 1 ? uint64_t(1) << 40 : *calls <= 3 ? 4096 : 100;
    };
    auto stopped = run(d / "x.zip", r);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().display(),
              "Not enough free space to continue: the next part needs 4.1 KB and 100 bytes is available after the 0 bytes "
              "kept free. Free up space and retry; Shrink-extract continues where it stopped.");
    // Two rounds were done, highest first: f4 and f3 are out and cut away.
    EXPECT_TRUE(fs::exists(d / "out/f4"));
    EXPECT_TRUE(fs::exists(d / "out/f3"));
    EXPECT_FALSE(fs::exists(d / "out/f2"));
    // Three stored members with up to 100 bytes of headers each stay below 9300 bytes, while the
    // data of all five alone is 15000.
    EXPECT_LT(fs::file_size(d / "x.zip"), 3u * 3100);
    ASSERT_TRUE(pending(d / "x.zip"));

    // A second run while nothing changed continues; one after the archive was shortened refuses.
    fs::copy_file(d / "x.zip", d / "x.keep");
    // One missing byte is enough to be noticed. The copy taken above lets the test put the archive
    // back afterwards.
    fs::resize_file(d / "x.zip", fs::file_size(d / "x.zip") - 1);
    auto changed = run(d / "x.zip", request_into(d / "elsewhere"));
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().display(), "The archive changed after Shrink-extract stopped, so it cannot continue. "
                                         "The files extracted so far are in " + (d / "out").string() + ".");
    fs::rename(d / "x.keep", d / "x.zip");

    // The new destination is ignored in favour of the stopped run's folder, so the files are
    // looked for in out. This request has no free-space callback, so the scripted shortage is
    // over.
    auto resumed = run(d / "x.zip", request_into(d / "elsewhere"));
    ASSERT_TRUE(resumed) << resumed.error().display();
    // f4 and f3 come from the stopped run and f2 to f0 from this one; together they must match the
    // sources.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(testkit::read_file(d / ("out/f" + std::to_string(i))), testkit::read_file(d / ("src/f" + std::to_string(i))));
    for (const char* gone : {"x.zip", "x.zip.zarnik-shrink", "x.zip.zarnik-tail"}) EXPECT_FALSE(fs::exists(d / gone)) << gone;
}

}  // namespace
