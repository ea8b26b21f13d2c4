/*
 * Checks that a stub and an archive are joined into one self-extracting file, and that requests
 * which cannot be met are refused before anything is created. The build tests pass a
 * PreparedWriter in place of a real archive writer: the builder calls it with a payload path, it
 * copies a ready-made archive there, and the builder puts the stub in front and commits the
 * destination. The Fixture keeps stub and sources outside the output folder, so a listing of that
 * folder shows exactly what a build left behind. The last tests go through create_archive instead.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "arkiv/backend/sfx/build.hpp"
#include "arkiv/create/create.hpp"
#include "helpers.hpp"
#include "testkit.hpp"

using namespace arkiv;
using create::InputItem;
using create_test::names_in;
namespace fs = std::filesystem;
using testkit::sh_quote;

namespace {

// A stand-in for the ZIP and 7z writers: writes a prepared archive through a staged output.
struct PreparedWriter {
    fs::path archive;
    std::function<void(const fs::path& payload)> meanwhile;  // runs before the payload is written
    Result<CreateSummary> operator()(const fs::path& payload, std::span<const InputItem>, const CreateOptions& options,
                                     const OpContext&) const {
        // The fixture's options name a stub, so the builder has to clear it before calling the
        // writer; the payload is a plain archive.
        EXPECT_FALSE(options.sfx_module);
        // Runs once the payload path is known but before anything is staged there, so a test can
        // look at the private folder or upset the build at this point.
        if (meanwhile) meanwhile(payload);
        auto committed = create_test::write_staged(payload, options.volume_size, testkit::read_file(archive), 4096);
        if (!committed) return fail(committed.error());
        // The entry and byte counts are fixed, so a test can see them passed through; 5700 is the
        // 5000 + 700 bytes of the two source files. The size is the payload's alone, while the
        // final summary must give the size of the whole file.
        return CreateSummary{committed->paths, 3, 5700, committed->size, 0};
    }
};

// Member order matters: stub and out are built from dir, so dir has to be declared first.
struct Fixture {
    testkit::TempDir dir;
    fs::path stub = dir / "stub";
    fs::path out = dir / "out";
    Fixture() {
        testkit::write_file(stub, testkit::random_bytes(5000, 4));
        fs::create_directories(out);
    }
    CreateOptions options(Format format) const {
        CreateOptions o;
        o.format = uint8_t(format);
        o.sfx_module = stub;
        return o;
    }
    // Makes p.zip or p.7z of a small tree with the given command ("zip -qr", "7zz a -bd").
    fs::path make_payload(const std::string& name, const std::string& command) const {
        testkit::write_file(dir / "src" / "a.txt", testkit::text_bytes(5000, 1));
        testkit::write_file(dir / "src" / "sub" / "b", testkit::random_bytes(700, 2));
        // The command and the name go into the shell line unquoted, which lets the command carry
        // its flags; both must be plain words. Running inside the folder keeps the stored names
        // relative, starting at src.
        auto made =
            testkit::run("cd " + sh_quote(dir.path().string()) + " && " + command + " " + name + " src >/dev/null");
        // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_EQ(made.exit_code, 0) << made.err;
        return dir / name;
    }
};

// Permission bits without the file type. A file that cannot be examined gives 0, which matches
// none of the modes the tests expect.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

TEST(SelfExtracting, ZipOffsetsShiftedByTheStub) {
    TESTKIT_REQUIRE_TOOL("zip");
    Fixture f;
    const auto payload = f.make_payload("p.zip", "zip -qr");
    const auto dest = f.out / "s.zip";
    // The input list stays empty because PreparedWriter ignores it.
    auto summary = backend::sfx::build_self_extracting(dest, {}, f.options(Format::Zip), OpContext::create(),
                                                       PreparedWriter{payload, {}});
    ASSERT_TRUE(summary) << summary.error().display();
    EXPECT_EQ(summary->paths, std::vector<fs::path>{dest});
    EXPECT_EQ(summary->size, fs::file_size(dest));
    EXPECT_EQ(summary->entries, 3u);
    EXPECT_EQ(summary->bytes, 5700u);
    EXPECT_EQ(names_in(f.out), std::vector<std::string>{"s.zip"});
    EXPECT_EQ(mode_of(dest), 0755u);

    const std::string reference_zip = sh_quote((f.dir / "r.zip").string());
    // The reference is made independently: stub and archive are joined with cat, then zip -A
    // adjusts the stored offsets to the new start. Comparing all bytes also proves that nothing
    // else was altered.
    auto reference = testkit::run("cat " + sh_quote(f.stub.string()) + " " + sh_quote(payload.string()) + " > " +
                                  reference_zip + " && zip -qA " + reference_zip);
    ASSERT_EQ(reference.exit_code, 0) << reference.err;
    EXPECT_EQ(testkit::read_file(dest), testkit::read_file(f.dir / "r.zip"));
}

TEST(SelfExtracting, SevenZipPayloadFollowsTheStubUnchanged) {
    TESTKIT_REQUIRE_TOOL("7zz");
    Fixture f;
    const auto payload = f.make_payload("p.7z", "7zz a -bd");
    const auto dest = f.out / "s.7z";
    auto summary = backend::sfx::build_self_extracting(dest, {}, f.options(Format::SevenZip), OpContext::create(),
                                                       PreparedWriter{payload, {}});
    ASSERT_TRUE(summary) << summary.error().display();
    // Offsets in a 7z archive count from its own signature header, so putting a stub in front
    // needs no change to the payload: the result is a plain concatenation.
    auto expected = testkit::read_file(f.stub);
    auto body = testkit::read_file(payload);
    expected.insert(expected.end(), body.begin(), body.end());
    EXPECT_EQ(testkit::read_file(dest), expected);
    EXPECT_EQ(mode_of(dest), 0755u);
}

TEST(SelfExtracting, BareNameWorksInTheCurrentFolderThroughAPrivateFolder) {
    TESTKIT_REQUIRE_TOOL("zip");
    Fixture f;
    const auto payload = f.make_payload("p.zip", "zip -qr");
    const fs::path saved = fs::current_path();
    // The current folder belongs to the whole process. It is put back before the first ASSERT,
    // which would otherwise return early and leave later tests in a folder that gets deleted. The
    // payload and stub paths must be absolute to resolve from here.
    fs::current_path(f.out);
    fs::path seen;
    unsigned folder_mode = 0;
    auto summary = backend::sfx::build_self_extracting(
        "s.zip", {}, f.options(Format::Zip), OpContext::create(), PreparedWriter{payload, [&](const fs::path& p) {
            // Recorded during the build, since the private folder is gone once it returns.
            seen = p;
            folder_mode = mode_of(p.parent_path());
        }});
    fs::current_path(saved);
    ASSERT_TRUE(summary) << summary.error().display();
    EXPECT_EQ(seen.filename(), "payload.zip");
    // A bare name has an empty parent path; the private folder must then be made in ".".
    EXPECT_EQ(seen.parent_path().parent_path(), fs::path("."));
    EXPECT_TRUE(seen.parent_path().filename().string().starts_with(".zarnik-sfx-"));
    // The prefix has 12 characters, which leaves 6 that vary.
    EXPECT_EQ(seen.parent_path().filename().string().size(), 18u);
    EXPECT_EQ(folder_mode, 0700u);
    EXPECT_EQ(names_in(f.out), std::vector<std::string>{"s.zip"});
}

// Whatever goes wrong, the destination keeps what it held and nothing of ours stays beside it.
TEST(SelfExtracting, FailuresLeaveNothingBehind) {
    TESTKIT_REQUIRE_TOOL("zip");
    struct Case {
        const char* what;
        std::function<void(Fixture&, const OpContext&, const fs::path& payload)> meanwhile;
        const char* error;  // the start of the display text
    };
    // The hooks strike while the payload is being made: a folder takes the place of the payload
    // file, the shared control is cancelled, or the stub is rewritten with 5001 bytes instead of
    // 5000.
    const Case cases[] = {
        {"writer fails", [](Fixture&, const OpContext&, const fs::path& payload) { fs::create_directories(payload); },
         ""},
        {"cancelled", [](Fixture&, const OpContext& ctx, const fs::path&) { ctx.control->cancel(); },
         "operation cancelled"},
        {"stub grew", [](Fixture& f, const OpContext&, const fs::path&) {
             testkit::write_file(f.stub, testkit::random_bytes(5001, 4));
         }, "stub changed while it was copied"},
    };
    for (const auto& c : cases) {
        // A new fixture for each case, since a hook may have changed the stub.
        Fixture f;
        const auto payload = f.make_payload("p.zip", "zip -qr");
        const auto dest = f.out / "s.zip";
        // An existing destination shows that a failed build does not replace or truncate it.
        testkit::write_file(dest, std::string("keep me"));
        auto ctx = OpContext::create();
        auto summary = backend::sfx::build_self_extracting(
            dest, {}, f.options(Format::Zip), ctx,
            PreparedWriter{payload, [&](const fs::path& p) { c.meanwhile(f, ctx, p); }});
        ASSERT_FALSE(summary) << c.what;
        EXPECT_NE(summary.error().display().find(c.error), std::string::npos)
            << c.what << ": " << summary.error().display();
        // The listing also proves that the private folder is removed, even when the hook has put a
        // folder inside it.
        EXPECT_EQ(names_in(f.out), std::vector<std::string>{"s.zip"}) << c.what;
        EXPECT_EQ(testkit::read_file(dest), std::vector<uint8_t>({'k', 'e', 'e', 'p', ' ', 'm', 'e'})) << c.what;
    }
}

TEST(CreateArchive, RefusalsInOrderCreateNothing) {
    struct Case {
        Format format;
        bool lock;
        uint64_t volume;
        bool sfx;
        const char* message;
    };
    // Several rows break more than one rule, and the message shows which check comes first. The
    // ARJ row asks for a lock, volumes and a stub, yet is refused for creation itself; the second
    // row is refused for its lock before its stub. A volume size of 0 means no volumes, so the
    // third row gets the shorter locking message.
    const Case cases[] = {
        {Format::Arj, true, 10, true, "ARJ does not support creating archives"},
        {Format::Zip, true, 10, true, "ZIP does not support locking multi-volume archives"},
        {Format::Zip, true, 0, true, "ZIP does not support locking archives"},
        {Format::Rar, true, 10'000'000, false, "RAR does not support locking multi-volume archives"},
        {Format::Tar, false, 10, true, "TAR does not support creating self-extracting archives"},
        {Format::SevenZip, false, 10, true, "7z does not support creating self-extracting volumes"},
    };
    for (const auto& c : cases) {
        Fixture f;
        CreateOptions options = f.options(c.format);
        options.lock = c.lock;
        options.volume_size = c.volume;
        // The fixture always sets a stub, so rows without one have to clear it.
        if (!c.sfx) options.sfx_module.reset();
        auto summary = create::create_archive(f.out / "x", {}, options, OpContext::create());
        ASSERT_FALSE(summary) << c.message;
        EXPECT_EQ(summary.error().display(), c.message);
        EXPECT_TRUE(names_in(f.out).empty()) << c.message;
    }
}

TEST(CreateArchive, UnusableStubFailsBeforeAnythingIsCreated) {
    Fixture f;
    ASSERT_EQ(::mkfifo((f.dir / "fifo-stub").c_str(), 0600), 0);  // opened without blocking, then refused
    // The second reason names the path itself, so the full message contains it twice: once after
    // "SFX module" and once in the reason.
    const std::pair<fs::path, std::string> cases[] = {
        {f.dir / "no-such-stub", "No such file or directory (os error 2)"},
        {f.dir / "fifo-stub", (f.dir / "fifo-stub").string() + " is not a regular file"},
    };
    for (const auto& [stub, reason] : cases) {
        CreateOptions options = f.options(Format::SevenZip);
        options.sfx_module = stub;
        auto summary = create::create_archive(f.out / "s.7z", {}, options, OpContext::create());
        ASSERT_FALSE(summary);
        // A stub that cannot be opened is reported as a Backend error, not as Io, even when the
        // reason comes from the system.
        EXPECT_EQ(summary.error().tag(), Error::Tag::Backend);
        EXPECT_EQ(summary.error().display(), "SFX module " + stub.string() + ": " + reason);
        EXPECT_TRUE(names_in(f.out).empty());
    }
}
