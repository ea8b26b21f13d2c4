/*
 * Sends launch requests through handle_launch_request to a fake Shell and checks what they leave
 * behind: window state such as the folder, the loading archive, a dialog or a notice, or the jobs
 * submitted to the fake. Direct adds go through direct_add, which reads the submitted job back.
 * Tests whose result depends on what is on disk, such as folders or names already taken, create
 * real entries in a TempDir. Table rows and separate blocks build a new Shell each, so no state
 * carries over from one request to the next.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "shell_fakes.hpp"
#include "testkit.hpp"
#include "vitrine/app/launch.hpp"

using namespace vitrine;
using shell_test::Shell;
namespace fs = std::filesystem;

namespace {

// The temporary stream closes at the end of the statement, so the file is on disk when the call
// returns. An existing file is overwritten.
void touch(const fs::path& path) { std::ofstream(path) << "x"; }

// The Create job a direct Add submits.
conveyor::CreateJob direct_add(Shell& shell, LaunchAdd request) {
    // The window, host and shared state all come from the same shell, whose job record is read
    // next.
    handle_launch_request(shell.main(), shell.host, shell.shared(), std::move(request));
    auto specs = shell.jobs.started(1);
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    // With no job the caller gets a blank CreateJob, so its own checks fail instead of front()
    // reading an empty vector. A job of another kind makes std::get throw.
    EXPECT_EQ(specs.size(), 1u);
    return specs.empty() ? conveyor::CreateJob{} : std::get<conveyor::CreateJob>(specs.front());
}

}  // namespace

TEST(LaunchRequest, OpenBrowsesAFolderAndOpensAnythingElseAsAnArchive) {
    testkit::TempDir dir;
    Shell shell;
    handle_launch_request(shell.main(), shell.host, shell.shared(), LaunchOpen{dir.path()});
    EXPECT_EQ(shell.main().current_folder, dir.path());
    EXPECT_FALSE(shell.main().loading);
    // This file was never created, yet loading starts under its name: a path that is not a folder
    // goes the archive way without having to exist.
    handle_launch_request(shell.main(), shell.host, shell.shared(), LaunchOpen{dir / "missing.zip"});
    ASSERT_TRUE(shell.main().loading);
    EXPECT_EQ(shell.main().loading->name, "missing.zip");
}

TEST(LaunchRequest, ActivateShowsTheStartPageOnlyWithNothingOpen) {
    Shell shell;
    // Cleared first, so that the check after the request can only pass if the request sets it.
    shell.main().show_start_page = false;
    handle_launch_request(shell.main(), shell.host, shell.shared(), LaunchActivate{});
    EXPECT_TRUE(shell.main().show_start_page);
    // The flag is still true from the request before, so the last check shows that Activate also
    // clears it once a level is open.
    shell.main().path_stack.push_back(viewer::ArchiveLevel{.name = "a.zip"});
    handle_launch_request(shell.main(), shell.host, shell.shared(), LaunchActivate{});
    EXPECT_FALSE(shell.main().show_start_page);
}

TEST(LaunchRequest, AddWithTheDialogReplacesTheWindowsAddDialog) {
    Shell shell;
    // An earlier dialog with another source makes a replacement distinguishable from a merge of
    // the two source lists.
    shell.main().add_dialog = add_dialog::AddDialog{.sources = {"/old"}};
    // The output path is split for the dialog: /x/out.7z becomes folder /x and name "out", without
    // the extension. None of these paths needs to exist.
    handle_launch_request(shell.main(), shell.host, shell.shared(),
                          LaunchAdd{{"/x/a", "/x/b"}, fs::path("/x/out.7z"), true, arkiv::Format::SevenZip});
    ASSERT_TRUE(shell.main().add_dialog);
    EXPECT_EQ(shell.main().add_dialog->sources, (std::vector<fs::path>{"/x/a", "/x/b"}));
    EXPECT_EQ(shell.main().add_dialog->format, arkiv::Format::SevenZip);
    EXPECT_EQ(shell.main().add_dialog->folder, "/x");
    EXPECT_EQ(shell.main().add_dialog->name, "out");
    // Without a format of its own the request takes the settings' format.
    handle_launch_request(shell.main(), shell.host, shell.shared(),
                          LaunchAdd{{"/x/a"}, std::nullopt, true, std::nullopt});
    EXPECT_EQ(shell.main().add_dialog->format, shell.shared().settings.compress.format);
    // Neither request submitted a job, since both asked for the dialog.
    EXPECT_TRUE(shell.shared().job_windows.empty());
}

TEST(LaunchRequest, DirectAddWithoutPathsOrProposedNameSubmitsNothing) {
    Shell shell;
    handle_launch_request(shell.main(), shell.host, shell.shared(), LaunchAdd{{}, std::nullopt, false, std::nullopt});
    // ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(shell.main().notice);
    EXPECT_EQ(*shell.main().notice, dialogs::Notice::info("Select files or folders to add first."));
    // "/" gives no name to propose: dropped without a message.
    shell.main().notice.reset();
    handle_launch_request(shell.main(), shell.host, shell.shared(),
                          LaunchAdd{{"/"}, std::nullopt, false, std::nullopt});
    // The earlier notice was reset, so one found here would come from this request.
    EXPECT_FALSE(shell.main().notice);
    EXPECT_TRUE(shell.shared().job_windows.empty());
}

// Gzip and Xz compress a single stream, so several items or a folder must be packed in a tar
// first. Zip holds many entries by itself and needs none.
TEST(LaunchRequest, DirectAddWrapsSeveralItemsOrAFolderInTarForStreamFormats) {
    testkit::TempDir dir;
    fs::create_directories(dir / "docs");
    touch(dir / "a.txt");
    touch(dir / "b.txt");
    struct Case {
        std::vector<fs::path> paths;
        arkiv::Format format;
        bool tar;
        std::string output;
    };
    // Several items take the name of their parent folder, a single one its own name without the
    // extension: a.txt becomes a.gz. The tar wrap also shows in the extension, as in docs.tar.xz.
    const Case cases[] = {
        {{dir / "a.txt", dir / "b.txt"}, arkiv::Format::Gzip, true, dir.path().filename().string() + ".tar.gz"},
        {{dir / "docs"}, arkiv::Format::Xz, true, "docs.tar.xz"},
        {{dir / "a.txt"}, arkiv::Format::Gzip, false, "a.gz"},
        {{dir / "a.txt", dir / "b.txt"}, arkiv::Format::Zip, false, dir.path().filename().string() + ".zip"},
    };
    for (const Case& c : cases) {
        Shell shell;
        conveyor::CreateJob job = direct_add(shell, LaunchAdd{c.paths, std::nullopt, false, c.format});
        EXPECT_EQ(job.options.tar_wrap, c.tar) << c.output;
        // The job stores the format as a plain byte, hence the cast.
        EXPECT_EQ(job.options.format, uint8_t(c.format)) << c.output;
        EXPECT_EQ(job.output.filename(), c.output);
        EXPECT_EQ(job.sources, c.paths);
    }
}

TEST(LaunchRequest, DirectAddTakesTheSettingsAndTheDefaultPasswordWhereTheFormatAllows) {
    testkit::TempDir dir;
    touch(dir / "a.txt");
    struct Case {
        arkiv::Format format;
        bool password, encrypt_names, solid;
    };
    // Settings and default password ask for everything in each row, so a false here comes from the
    // format: Tar takes no password, and only 7z takes encrypted names and solid mode.
    const Case cases[] = {
        {arkiv::Format::SevenZip, true, true, true},
        {arkiv::Format::Zip, true, false, false},
        {arkiv::Format::Tar, false, false, false},
    };
    for (const Case& c : cases) {
        settings::Settings settings;
        settings.compress.level = 9;
        settings.compress.solid = true;
        Shell shell(LaunchActivate{}, settings);
        shell.shared().default_password = app::DefaultPassword{
            .password = arkiv::Password("pw"), .encrypt_names = true, .zip_legacy = true, .for_all_archives = true};
        conveyor::CreateJob job = direct_add(shell, LaunchAdd{{dir / "a.txt"}, std::nullopt, false, c.format});
        SCOPED_TRACE(std::string(arkiv::name(c.format)));
        EXPECT_EQ(job.options.level, 9);
        EXPECT_EQ(job.options.solid, c.solid);
        EXPECT_EQ(job.options.password.has_value(), c.password);
        if (c.password) {
            EXPECT_EQ(job.options.password->view(), "pw");
        }
        // The legacy flag follows the password: kept for 7z as well as Zip, dropped for Tar.
        EXPECT_EQ(job.options.zip_legacy, c.password);
        EXPECT_EQ(job.options.encrypt_names, c.encrypt_names);
    }
}

TEST(LaunchRequest, DirectAddNeverReplacesAnUnrelatedFileAtTheProposedName) {
    testkit::TempDir dir;
    // The source "a" proposes a.zip, which the next file already occupies, so numbering starts at
    // (2).
    touch(dir / "a");
    touch(dir / "a.zip");
    {
        Shell shell;
        EXPECT_EQ(direct_add(shell, LaunchAdd{{dir / "a"}, std::nullopt, false, arkiv::Format::Zip}).output,
                  dir / "a (2).zip");
    }
    touch(dir / "a (2).zip");
    // fs::exists follows links and would report this name as free, so the search has to look at
    // the link itself. With (2) and (3) taken the next name is (4).
    fs::create_symlink(dir / "nowhere", dir / "a (3).zip");  // a dangling link takes the name too
    {
        Shell shell;
        EXPECT_EQ(direct_add(shell, LaunchAdd{{dir / "a"}, std::nullopt, false, arkiv::Format::Zip}).output,
                  dir / "a (4).zip");
    }
    {
        Shell shell;
        // Only the complete name counts: a.zip does not block a.gz.
        EXPECT_EQ(direct_add(shell, LaunchAdd{{dir / "a"}, std::nullopt, false, arkiv::Format::Gzip}).output,
                  dir / "a.gz");
    }
    // An output the caller named is the caller's choice.
    Shell shell;
    EXPECT_EQ(direct_add(shell, LaunchAdd{{dir / "a"}, dir / "a.zip", false, arkiv::Format::Zip}).output,
              dir / "a.zip");
    // The extension is passed whole, so the number goes before all of it: "a (2).tar.gz" and not
    // "a.tar (2).gz".
    EXPECT_EQ(free_archive_name(dir / "a.tar.gz", "tar.gz"), dir / "a.tar.gz");
    touch(dir / "a.tar.gz");
    EXPECT_EQ(free_archive_name(dir / "a.tar.gz", "tar.gz"), dir / "a (2).tar.gz");
}

TEST(LaunchRequest, ExtractAndTestRequests) {
    testkit::TempDir dir;
    {
        Shell shell;
        handle_launch_request(shell.main(), shell.host, shell.shared(),
                              LaunchExtract{{dir / "a.zip"}, false, LaunchExtractMode::Dialog});
        EXPECT_TRUE(shell.main().loading);  // one archive: opened first
        ASSERT_TRUE(shell.main().extract_sheet);
        EXPECT_EQ(shell.main().extract_sheet->archives, (std::vector<fs::path>{dir / "a.zip"}));
    }
    {
        Shell shell;
        handle_launch_request(shell.main(), shell.host, shell.shared(),
                              LaunchExtract{{dir / "a.zip", dir / "b.zip"}, false, LaunchExtractMode::Dialog});
        // With two archives neither is opened; the sheet just lists both.
        EXPECT_FALSE(shell.main().loading);
        EXPECT_EQ(shell.main().extract_sheet->archives.size(), 2u);
    }
    Shell shell;
    // Session passwords are keyed by the archive's path as a string. Only b.zip has one, so a.zip
    // must be tested without.
    shell.shared().session_passwords.emplace((dir / "b.zip").string(), arkiv::Password("for b"));
    handle_launch_request(shell.main(), shell.host, shell.shared(), LaunchTest{{dir / "a.zip", dir / "b.zip"}});
    auto specs = shell.jobs.started(2);
    ASSERT_EQ(specs.size(), 2u);
    // Collected by archive path, so the checks do not depend on the order in which the jobs were
    // submitted.
    std::map<fs::path, std::optional<arkiv::Password>> passwords;
    for (const auto& spec : specs) {
        const auto& test = std::get<conveyor::TestJob>(spec);
        passwords[test.archive] = test.password;
    }
    EXPECT_FALSE(passwords[dir / "a.zip"]);
    ASSERT_TRUE(passwords[dir / "b.zip"]);
    EXPECT_EQ(passwords[dir / "b.zip"]->view(), "for b");
}
