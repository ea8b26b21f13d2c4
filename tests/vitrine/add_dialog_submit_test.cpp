// Confirming the add dialog: the checks in order, the options the writers get per format, the
// planned archives, the submitted jobs with their after-create records, and a create into an archive
// that exists already.
#include <gtest/gtest.h>

#include "conveyor/execute.hpp"
#include "scratch_config.hpp"
#include "shell_fakes.hpp"
#include "testkit.hpp"
#include "vitrine/add_dialog/submission.hpp"
#include "vitrine/jobs/follow_up.hpp"
#include "vitrine/window/archive_window.hpp"

using namespace vitrine;
using namespace vitrine::add_dialog;
namespace fs = std::filesystem;
using arkiv::Format;

namespace {

// Baseline that every case starts from: one source, an absolute folder and a name, so what a case
// sets is what it tests. It fills a plain AddDialog and skips AddDialog::make, so no settings,
// profile or session password reach it.
AddDialog dialog(Format format, std::vector<fs::path> sources = {"/src/a.txt"}) {
    AddDialog d;
    d.format = format;
    d.sources = std::move(sources);
    d.folder = "/out";
    d.name = "x";
    return d;
}

}  // namespace

// Calls create_options directly, not plan_submission. An option the format does not offer is
// dropped without an error here; the tests of refusals are in the next table.
TEST(AddDialogSubmit, OptionsCarryOnlyWhatTheFormatOffers) {
    // set changes the baseline dialog before the call, and check reads the options that come out.
    struct Case {
        const char* name;
        Format format;
        std::function<void(AddDialog&)> set;
        std::function<void(const arkiv::CreateOptions&)> check;
    } cases[] = {
        {"a method ZIP does not offer", Format::Zip, [](AddDialog& d) { d.method = arkiv::Method::Lzma; },
         [](const auto& o) { EXPECT_EQ(o.method, arkiv::Method::Automatic); }},
        {"Deflate64 for 7z", Format::SevenZip, [](AddDialog& d) { d.method = arkiv::Method::Deflate64; },
         [](const auto& o) { EXPECT_EQ(o.method, arkiv::Method::Automatic); }},
        {"a method 7z offers", Format::SevenZip, [](AddDialog& d) { d.method = arkiv::Method::Ppmd; },
         [](const auto& o) { EXPECT_EQ(o.method, arkiv::Method::Ppmd); }},
        {"a TAR password", Format::Tar,
         [](AddDialog& d) {
             // Both fields match, so the password goes missing because of the format and not
             // because of a mismatch.
             d.password.assign("pw");
             d.password_confirm.assign("pw");
         },
         [](const auto& o) { EXPECT_FALSE(o.password); }},
        {"ZIP names cannot be hidden", Format::Zip,
         [](AddDialog& d) {
             d.password.assign("pw");
             d.password_confirm.assign("pw");
             // Both switches are set here and in the 7z case below, and each format keeps only its
             // own: ZIP keeps zip_legacy and drops encrypt_names, 7z does the reverse.
             d.encrypt_names = d.zip_legacy = true;
         },
         [](const auto& o) {
             EXPECT_EQ(o.password->view(), "pw");
             EXPECT_FALSE(o.encrypt_names);
             EXPECT_TRUE(o.zip_legacy);
         }},
        {"7z names hidden", Format::SevenZip,
         [](AddDialog& d) {
             d.password.assign("pw");
             d.password_confirm.assign("pw");
             d.encrypt_names = d.zip_legacy = true;
         },
         [](const auto& o) {
             EXPECT_TRUE(o.encrypt_names);
             EXPECT_FALSE(o.zip_legacy);
         }},
        {"RAR quick open and references with volumes", Format::Rar,
         [](AddDialog& d) {
             // The unit is left at its default, which is MB: "10" becomes 10 * 1,048,576 =
             // 10,485,760 bytes, the 10u << 20 checked below. Splitting into volumes turns off
             // both RAR extras.
             d.volume = "10";
             d.quick_open = d.file_refs = true;
         },
         [](const auto& o) {
             EXPECT_EQ(o.volume_size, 10u << 20);
             EXPECT_FALSE(o.quick_open);
             EXPECT_FALSE(o.file_refs);
         }},
        {"RAR quick open with hidden names", Format::Rar,
         [](AddDialog& d) {
             d.password.assign("pw");
             d.password_confirm.assign("pw");
             // Hidden names rule out quick open but leave file references alone. The case after
             // this one sets encrypt_names with no password, which hides nothing, so quick open
             // stays on there.
             d.encrypt_names = d.quick_open = d.file_refs = true;
         },
         [](const auto& o) {
             EXPECT_FALSE(o.quick_open);
             EXPECT_TRUE(o.file_refs);
         }},
        {"RAR quick open without a password", Format::Rar, [](AddDialog& d) { d.encrypt_names = d.quick_open = true; },
         [](const auto& o) { EXPECT_TRUE(o.quick_open); }},
        {"a 7z solid block without solid", Format::SevenZip,
         [](AddDialog& d) {
             // A solid block size means something only while solid is on, so a size left over in
             // the dialog must not reach the writer.
             d.solid = false;
             d.solid_block = 1 << 24;
         },
         [](const auto& o) {
             EXPECT_FALSE(o.solid);
             EXPECT_FALSE(o.solid_block);
         }},
        {"a RAR solid block", Format::Rar, [](AddDialog& d) { d.solid_block = 1 << 24; },
         [](const auto& o) {
             // The case never sets solid, so this also shows that solid is on in a new AddDialog.
             // RAR takes the switch but not the block size.
             EXPECT_TRUE(o.solid);
             EXPECT_FALSE(o.solid_block);
         }},
        {"a CAB dictionary", Format::Cab, [](AddDialog& d) { d.dictionary = 1 << 20; },
         [](const auto& o) { EXPECT_FALSE(o.dictionary); }},
        {"an XZ dictionary and a gzip folder", Format::Xz,
         [](AddDialog& d) {
             // XZ compresses a single stream, so two sources have to be packed into a TAR first,
             // which is what tar_wrap asks for.
             d.dictionary = 1 << 20;
             d.sources = {"/a", "/b"};
         },
         [](const auto& o) {
             EXPECT_EQ(o.dictionary, 1u << 20);
             EXPECT_TRUE(o.tar_wrap);
         }},
        {"a TAR comment", Format::Tar, [](AddDialog& d) { d.comment = "hello"; },
         [](const auto& o) { EXPECT_FALSE(o.comment); }},
        {"a ZIP comment, trimmed", Format::Zip, [](AddDialog& d) { d.comment = "  hello \n"; },
         [](const auto& o) { EXPECT_EQ(o.comment, "hello"); }},
        {"store masks outside 7z, ZIP and RAR", Format::Tar, [](AddDialog& d) { d.store_uncompressed = true; },
         [](const auto& o) { EXPECT_TRUE(o.store_masks.empty()); }},
        {"store masks for ZIP", Format::Zip,
         [](AddDialog& d) {
             // The mask list is sent only when store_uncompressed is on and the format supports
             // it. The text is split at the comma and the space after it is trimmed.
             d.store_uncompressed = true;
             d.store_masks = "*.jpg, *.png";
         },
         [](const auto& o) {
             EXPECT_EQ(o.store_masks, (std::vector<std::string>{"*.jpg", "*.png"}));
         }},
        {"a ZIP lock is ignored", Format::Zip,
         [](AddDialog& d) {
             // A lock together with volumes is refused for RAR in the next test. ZIP has no lock,
             // so the same pair must go through, with the lock simply dropped.
             d.lock = true;
             d.volume = "5";
         },
         [](const auto& o) { EXPECT_FALSE(o.lock); }},
        {"the rest as chosen", Format::Rar,
         [](AddDialog& d) {
             d.level = 2;
             d.threads = 3;
             d.recovery = true;
             d.recovery_percent = 6;
             d.update_mode = UpdateMode::Freshen;
             d.delete_after = true;
         },
         [](const auto& o) {
             // The options carry the format as a plain number, hence the cast.
             EXPECT_EQ(o.format, uint8_t(Format::Rar));
             EXPECT_EQ(o.level, 2);
             EXPECT_EQ(o.threads, 3u);
             EXPECT_TRUE(o.recovery_record);
             EXPECT_EQ(o.recovery_percent, 6);
             // The dialog and the archive library each have an UpdateMode enum of their own; this
             // checks the mapping between the two.
             EXPECT_EQ(o.update_mode, arkiv::UpdateMode::Freshen);
             EXPECT_TRUE(o.delete_sources);
         }},
    };
    for (const Case& c : cases) {
        // Failures are raised inside the check lambdas, which do not know their case, so the trace
        // adds its name to the message.
        SCOPED_TRACE(c.name);
        AddDialog d = dialog(c.format);
        c.set(d);
        auto options = create_options(d);
        ASSERT_TRUE(options) << options.error();
        c.check(*options);
    }
}

// Most of the early cases break two rules at once, and the message tells which check ran first.
// Together they fix the order: sources, passwords, volume size, store masks, then the lock. Moving
// a check changes what the user is told first.
TEST(AddDialogSubmit, TheFirstFailingCheckIsTheMessage) {
    struct Case {
        const char* name;
        Format format;
        std::function<void(AddDialog&)> set;
        // Only the beginning of the error has to match, so a message may go on with details after
        // this text.
        std::string message;
    } cases[] = {
        {"no sources", Format::Zip,
         [](AddDialog& d) {
             // The lone password does not match its empty confirmation either, yet the missing
             // sources are reported.
             d.sources.clear();
             d.password.assign("a");
         },
         "Add at least one file or folder"},
        {"passwords", Format::Zip,
         [](AddDialog& d) {
             d.password.assign("a");
             d.volume = "0";
         },
         "Passwords do not match"},
        {"volume before masks", Format::Zip,
         [](AddDialog& d) {
             d.volume = "0";
             d.store_uncompressed = true;
             // The bracket is never closed, which makes the mask malformed.
             d.store_masks = "[a";
         },
         "Volume size must be greater than zero"},
        {"masks before the lock", Format::Rar,
         [](AddDialog& d) {
             d.volume = "1";
             d.lock = true;
             d.store_uncompressed = true;
             d.store_masks = "[a";
         },
         "Bad store mask"},
        {"a locked RAR in volumes", Format::Rar,
         [](AddDialog& d) {
             d.volume = "1";
             d.lock = true;
         },
         "A locked archive cannot be split into volumes"},
        {"a self-extractor in volumes", Format::Zip,
         [](AddDialog& d) {
             // No stub is set here either, as the next case shows, so the volume conflict is
             // reported before the missing stub.
             d.volume = "1";
             d.sfx = true;
         },
         "A self-extracting archive cannot be split into volumes"},
        {"no stub", Format::SevenZip, [](AddDialog& d) { d.sfx = true; },
         "The SFX module (zarnik-sfx) was not found next to Zarnik"},
        {"a long ZIP comment", Format::Zip, [](AddDialog& d) { d.comment = std::string(65536, 'c'); },
         "A ZIP comment holds at most 65,535 bytes; this one has 65536"},
        {"a relative folder", Format::Zip, [](AddDialog& d) { d.folder = "out"; },
         "\"out\" is not a full folder path; start it with / or ~"},
        {"a date", Format::Zip,
         [](AddDialog& d) {
             d.filter_mode = TimeFilter::ModifiedBefore;
             // The text has the right form but names a day that does not exist, so the form alone
             // is not enough.
             d.filter_date = "2025-02-30";
         },
         "\"2025-02-30\" is not a date (use YYYY-MM-DD)"},
        {"the archive as a source", Format::Zip,
         [](AddDialog& d) {
             // The baseline folder "/out", the name "x" and the ZIP extension give /out/x.zip,
             // which is the first source. Creating the archive would overwrite its own input.
             d.sources = {"/out/x.zip", "/out/y.txt"};
         },
         "The archive would replace \"/out/x.zip\", one of the items to add; choose another name"},
    };
    for (const Case& c : cases) {
        AddDialog d = dialog(c.format);
        c.set(d);
        auto plan = plan_submission(d);
        ASSERT_FALSE(plan) << c.name;
        EXPECT_TRUE(plan.error().starts_with(c.message)) << c.name << ": " << plan.error();
    }
    // A password applied while shown needs no confirmation; a long 7z comment is the writer's.
    AddDialog shown = dialog(Format::SevenZip);
    // The confirmation stays empty, which would be a mismatch if password_shown were off.
    shown.password.assign("a");
    shown.password_shown = true;
    shown.comment = std::string(70000, 'c');
    EXPECT_TRUE(plan_submission(shown));
}

// With separate on, each archive is named after its source and the dialog's own name "x" is not
// used. a.txt and a.pdf both come down to "a", so the second gets " (2)". The folder needs a TAR
// inside the gzip and becomes pics.tar.gz, while b.tar is a single file and becomes b.gz.
TEST(AddDialogSubmit, SeparateArchivesGetNamesOfTheirOwn) {
    testkit::TempDir dir;
    fs::create_directories(dir / "pics");
    for (const char* name : {"a.txt", "a.pdf", "b.tar"}) testkit::write_file(dir / name, "x");
    AddDialog d = dialog(Format::Gzip, {dir / "a.txt", dir / "a.pdf", dir / "pics", dir / "b.tar"});
    d.folder = dir.path().string();
    d.separate = true;
    d.exclude = "*.tmp; *.bak";
    d.filter_mode = TimeFilter::NewerThan;
    d.filter_amount = 2;
    d.filter_unit = FilterUnit::Hours;
    d.path_mode = StoredPaths::Full;
    // A fixed clock makes the relative time filter give an exact value.
    d.env.now = [] { return std::chrono::system_clock::from_time_t(1'000'000); };
    auto plan = plan_submission(d);
    ASSERT_TRUE(plan) << plan.error();
    ASSERT_EQ(plan->archives.size(), 4u);
    std::vector<std::string> names;
    for (const auto& a : plan->archives) names.push_back(a.output.filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"a.gz", "a (2).gz", "pics.tar.gz", "b.gz"}));
    // tar_wrap is decided for each archive by its own source: off for the file a.txt, on for the
    // folder pics.
    EXPECT_FALSE(plan->archives[0].options.tar_wrap);
    EXPECT_TRUE(plan->archives[2].options.tar_wrap);
    EXPECT_EQ(plan->archives[2].sources, (std::vector<fs::path>{dir / "pics"}));
    EXPECT_EQ(plan->filter.masks, (std::vector<std::string>{"*.tmp", "*.bak"}));
    // Two hours are 7,200 seconds, so the limit is 1,000,000 - 7,200 = 992,800 seconds after the
    // epoch. The filter belongs to the plan and is shared by its archives.
    EXPECT_EQ(plan->filter.newer_than, (arkiv::Timestamp{1'000'000 - 7200, 0}));
    EXPECT_FALSE(plan->filter.older_than);
    EXPECT_EQ(plan->filter.path_mode, conveyor::StoredPaths::Full);
    // One item is one archive whatever `separate` says.
    d.sources = {dir / "a.txt"};
    // separate is still on from above; only the number of sources has changed.
    EXPECT_EQ(plan_submission(d)->archives.size(), 1u);
}

// Follows submit through the window state: it takes the dialog out of the window, keeps its
// choices as the new defaults, starts the jobs and records for each job what has to happen after
// it.
TEST(AddDialogSubmit, SubmittingStartsOneCreateJobPerArchiveAndKeepsTheDefaults) {
    vitrine_test::ScratchConfig config;
    testkit::TempDir dir;
    testkit::write_file(dir / "a.txt", "a");
    testkit::write_file(dir / "b.txt", "b");
    // This file takes the name the second archive will get, so that one output exists before its
    // job runs and the other does not.
    testkit::write_file(dir / "b.zip", "existing");
    shell_test::Shell shell;
    // The scripted body fails at once and writes no archive. The test looks at the specs the jobs
    // were given and at the records kept for them, not at results.
    shell.jobs.set_body([](const conveyor::JobSpec&, const arkiv::OpContext&) {
        return conveyor::JobOutcome{conveyor::outcome::Failed{"scripted"}};
    });
    AddDialog d = dialog(Format::Zip, {dir / "a.txt", dir / "b.txt"});
    d.folder = dir.path().string();
    d.separate = true;
    d.level = 9;
    d.solid = false;
    d.delete_after = true;
    d.delete_mode = DeleteMode::RecycleBin;
    d.test_after = true;
    d.archive_time = ArchiveTime::LatestFile;
    d.when_done = WhenDone::OpenFolder;
    d.password.assign("pw");
    d.password_confirm.assign("pw");
    shell.main().add_dialog = std::move(d);
    submit(shell.main(), shell.shared());
    // The window gives up its dialog once the submission is accepted; the failing case at the end
    // keeps it.
    EXPECT_FALSE(shell.main().add_dialog);
    EXPECT_EQ(shell.shared().settings.compress.level, 9);
    EXPECT_FALSE(shell.shared().settings.compress.solid);
    EXPECT_TRUE(shell.shared().settings.compress.delete_after);
    // The new defaults must be written to disk as well as held in memory.
    EXPECT_TRUE(fs::exists(config.settings_file()));

    auto specs = shell.jobs.started(2);
    ASSERT_EQ(specs.size(), 2u);
    // The two jobs run side by side, so they start in either order.
    const auto& first = std::get<conveyor::CreateJob>(
        std::get<conveyor::CreateJob>(specs[0]).output == dir / "a.zip" ? specs[0] : specs[1]);
    EXPECT_EQ(first.output, dir / "a.zip");
    EXPECT_EQ(first.sources, (std::vector<fs::path>{dir / "a.txt"}));
    // The dialog's RecycleBin becomes Trash in the job. How the sources go is part of the job,
    // while the options only say that they go.
    EXPECT_EQ(first.deletion, conveyor::SourceDeletion::Trash);
    EXPECT_TRUE(first.options.delete_sources);
    EXPECT_EQ(first.options.password->view(), "pw");
    // The records are keyed by job id, one for each job started.
    ASSERT_EQ(shell.main().job_follow_ups.size(), 2u);
    bool saw_existing = false;
    for (const auto& [id, follow] : shell.main().job_follow_ups) {
        ASSERT_TRUE(follow.after_create);
        const jobs::AfterCreate& after = *follow.after_create;
        // The create job tests the archive before it deletes the sources: no second test.
        EXPECT_FALSE(after.test_after);
        EXPECT_EQ(after.archive_time, uint8_t(ArchiveTime::LatestFile));
        EXPECT_EQ(after.when_done, uint8_t(WhenDone::OpenFolder));
        // The follow-up keeps the password too, next to the one in the job's options.
        EXPECT_EQ(after.password->view(), "pw");
        if (after.output == dir / "b.zip") {
            saw_existing = true;
            // previous_time is filled only for an output that was there before the create: b.zip,
            // not a.zip.
            EXPECT_TRUE(after.previous_time);
        } else {
            EXPECT_FALSE(after.previous_time);
        }
    }
    // Without this, the loop could pass with no record for b.zip and the check of previous_time
    // would never have run.
    EXPECT_TRUE(saw_existing);

    // Without the deletion, the test asked for follows the create.
    shell.main().job_follow_ups.clear();
    // Built without the settings, so the delete_after saved as a default above does not carry over
    // and the sources are kept.
    AddDialog kept = dialog(Format::Zip, {dir / "a.txt"});
    kept.folder = dir.path().string();
    kept.name = "kept";
    kept.test_after = true;
    shell.main().add_dialog = std::move(kept);
    submit(shell.main(), shell.shared());
    ASSERT_EQ(shell.main().job_follow_ups.size(), 1u);
    EXPECT_TRUE(shell.main().job_follow_ups.begin()->second.after_create->test_after);

    // A failed check leaves the dialog open with an Error toast and starts nothing.
    shell.main().add_dialog = dialog(Format::Zip, {});
    submit(shell.main(), shell.shared());
    // Stops the test here if the dialog has closed, because the next lines read its toasts.
    ASSERT_TRUE(shell.main().add_dialog);
    EXPECT_EQ(shell.main().add_dialog->toasts.back().text, "Add at least one file or folder");
    EXPECT_EQ(shell.main().add_dialog->toasts.back().kind, ToastKind::Error);
}

// The dialog's create into an archive that exists adds to it; a file of another kind is refused.
TEST(AddDialogSubmit, AnExistingArchiveIsUpdatedNotReplaced) {
    // 7zz makes the first archive and lists the result, so the update is judged by a program other
    // than the code under test.
    TESTKIT_REQUIRE_TOOL("7zz");
    testkit::TempDir dir;
    testkit::write_file(dir / "old.txt", "old");
    testkit::write_file(dir / "new.txt", "new");
    ASSERT_EQ(testkit::run("cd " + testkit::sh_quote(dir.path().string()) + " && 7zz a -tzip a.zip old.txt").exit_code,
              0);
    AddDialog d = dialog(Format::Zip, {dir / "new.txt"});
    d.folder = dir.path().string();
    d.name = "a";
    d.update_mode = UpdateMode::AddReplace;
    auto plan = plan_submission(d);
    ASSERT_TRUE(plan) << plan.error();
    // This reference points into the current plan and must not be used after plan is assigned
    // again below.
    auto& archive = plan->archives.front();
    // Runs the planned job directly, without a window or a job queue, on real files.
    auto outcome = conveyor::job::execute(
        conveyor::CreateJob{
            .options = archive.options, .sources = archive.sources, .output = archive.output, .filter = plan->filter},
        arkiv::OpContext::create());
    ASSERT_TRUE(std::holds_alternative<conveyor::outcome::Created>(outcome))
        << std::get<conveyor::outcome::Failed>(outcome).message;
    auto listing = testkit::run("7zz l -ba " + testkit::sh_quote((dir / "a.zip").string()));
    // Finding the old entry beside the new one shows that the archive was added to; a replacement
    // would hold new.txt only.
    EXPECT_NE(listing.out.find("old.txt"), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find("new.txt"), std::string::npos) << listing.out;

    testkit::write_file(dir / "b.zip", "not an archive");
    d.name = "b";
    plan = plan_submission(d);
    // Planning accepts the name, since it does not judge what the file holds. The refusal comes
    // from the job.
    ASSERT_TRUE(plan);
    outcome = conveyor::job::execute(conveyor::CreateJob{.options = plan->archives[0].options,
                                                         .sources = plan->archives[0].sources,
                                                         .output = plan->archives[0].output},
                                     arkiv::OpContext::create());
    EXPECT_TRUE(std::holds_alternative<conveyor::outcome::Failed>(outcome));
    auto kept = testkit::read_file(dir / "b.zip");
    // The refused job must leave the file's content as it was.
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "not an archive");
}
