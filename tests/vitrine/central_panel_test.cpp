// The central panel's decisions: which page shows, the drop overlay, the unlock banner's condition
// and the actions of the password card and banner; the start page's column, drop zone and rows.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "headless.hpp"
#include "shell_fakes.hpp"
#include "testkit.hpp"
#include "vitrine/start/draw.hpp"
#include "vitrine/start/pages.hpp"
#include "vitrine/viewer/seams.hpp"
#include "vitrine/window/archive_window.hpp"
#include "vitrine/window/slots.hpp"

using namespace vitrine;
using start::Page;
namespace fs = std::filesystem;

namespace {

// Builds a level in memory only. The default path names no real file, which is enough because the
// page and overlay decisions read just the fields set here.
viewer::ArchiveLevel level(std::string name, fs::path path = "/x/a.zip", arkiv::Format format = arkiv::Format::Zip) {
    viewer::ArchiveLevel level{.name = std::move(name), .path = std::move(path)};
    level.info.format = format;
    return level;
}

// The two ways of encrypting are separate: the flag says that some contents are encrypted, while
// `names` says that even the list of names needs a password.
viewer::ArchiveLevel encrypted(fs::path path, bool names = false) {
    viewer::ArchiveLevel l = level(path.filename().string(), path);
    l.info.flags = arkiv::ENTRY_ENCRYPTED;
    l.info.names_encrypted = names;
    return l;
}

}  // namespace

TEST(CentralPanel, PageChoiceAndDropOverlay) {
    testkit::TempDir dir;
    enum class Shown { Disk, OneZip, Nested, TemporaryCopy, ReadOnly };
    // Builds the levels anew for each case, because the window takes them over. Two levels stand
    // for an archive opened from inside another one.
    auto levels_of = [&](Shown shown) {
        std::vector<viewer::ArchiveLevel> levels;
        switch (shown) {
            case Shown::Disk: break;
            case Shown::OneZip: levels.push_back(level("a.zip")); break;
            case Shown::Nested:
                levels.push_back(level("outer.zip"));
                levels.push_back(level("inner.zip", "/tmp/nested-1-1/inner.zip"));
                break;
            case Shown::TemporaryCopy:
                fs::create_directories(dir / "nested-1-2");
                levels.push_back(level("copy.zip", dir / "nested-1-2" / "copy.zip"));
                // The level owns this folder from here on, and owning one is what marks the
                // archive as a temporary copy. The folder is made for real inside the test's own
                // directory.
                levels.back().temp_folder = viewer::TempFolder(dir / "nested-1-2");
                break;
            case Shown::ReadOnly: levels.push_back(level("a.iso", "/x/a.iso", arkiv::Format::Iso)); break;
        }
        return levels;
    };
    struct Case {
        const char* name;
        bool pending, loading, start_page, hovering;
        Shown shown;
        Page page;
        std::optional<std::string> overlay;
    };
    // The rows fix the order of precedence: a pending open comes before a loading archive, loading
    // before the start page, and the start flag counts only while no archive is open. The overlay
    // text depends on what is shown: with nothing open a drop opens or compresses, one writable
    // level takes files, and a nested, temporary or read-only archive refuses them.
    const Case cases[] = {
        {"a pending open hides a loading archive", true, true, false, true, Shown::Disk, Page::PendingOpen,
         "Drop to open or compress"},
        {"loading", false, true, true, false, Shown::Disk, Page::Opening, std::nullopt},
        {"start page: its own drop zone, no overlay", false, false, true, true, Shown::Disk, Page::Start, std::nullopt},
        {"disk", false, false, false, true, Shown::Disk, Page::Listing, "Drop to open or compress"},
        {"one ZIP level", false, false, false, true, Shown::OneZip, Page::Listing, "Drop to add to this archive"},
        {"start flag with an archive open", false, false, true, true, Shown::OneZip, Page::Listing,
         "Drop to add to this archive"},
        {"nested", false, false, false, true, Shown::Nested, Page::Listing, "Cannot add files here"},
        {"temporary copy", false, false, false, true, Shown::TemporaryCopy, Page::Listing, "Cannot add files here"},
        {"read-only format", false, false, false, true, Shown::ReadOnly, Page::Listing, "Cannot add files here"},
        {"nothing hovers", false, false, false, false, Shown::Disk, Page::Listing, std::nullopt},
    };
    for (const Case& c : cases) {
        window::ArchiveWindow window;
        if (c.pending) window.pending_open = viewer::PendingOpen{};
        if (c.loading) window.loading = viewer::Loading{"big.7z"};
        window.show_start_page = c.start_page;
        window.drop_hover = c.hovering;
        window.path_stack = levels_of(c.shown);
        // Both functions are asked about the same window, so the page and the overlay cannot
        // disagree about its state.
        EXPECT_EQ(start::choose_page(window), c.page) << c.name;
        EXPECT_EQ(start::drop_overlay_message(window), c.overlay) << c.name;
    }
}

// A drop the shown archive cannot take gives a notice, never a job on the outer archive.
TEST(CentralPanel, ARefusedDropSubmitsNothing) {
    shell_test::Shell shell;
    window::ArchiveWindow& window = shell.main();
    window.path_stack.push_back(level("outer.zip"));
    window.path_stack.push_back(level("inner.zip", "/tmp/inner.zip"));
    // The inner archive is on top, so this drop is aimed at something that cannot take files, even
    // though the outer ZIP below it could.
    shell.host.drops = host::Drops{0, {"/x/notes.txt"}};
    shell_test::HeadlessFrame frame;
    // The fake host's drop is picked up here, before anything is drawn, and the refusal is already
    // visible as a notice when the call returns.
    window.prepare_frame(shell.host, shell.shared());
    EXPECT_EQ(window.notice, dialogs::Notice::info("Cannot add files here"));
    EXPECT_TRUE(window.job_follow_ups.empty());
}

// Two windows on one archive: what each shows follows the shared session passwords.
TEST(CentralPanel, UnlockBannerTruthTable) {
    const fs::path zip = "/x/secret.zip";
    struct Case {
        const char* name;
        bool dismissed = false, names_encrypted = false, level_password = false, session_password = false,
             default_password = false, default_skipped = false, entries_encrypted = true;
        bool shown;
    };
    // The banner shows only if contents are encrypted, names are not, and no password is known
    // from the level, the session or the default. A default password hides it until that default
    // is listed as failed for this archive; then the banner comes back.
    const Case cases[] = {
        {.name = "encrypted contents, nothing known", .shown = true},
        {.name = "dismissed", .dismissed = true, .shown = false},
        {.name = "names encrypted: the card asks instead", .names_encrypted = true, .shown = false},
        {.name = "the level has a password", .level_password = true, .shown = false},
        {.name = "the session knows the path", .session_password = true, .shown = false},
        {.name = "the session default is tried", .default_password = true, .shown = false},
        {.name = "the default was skipped for it", .default_password = true, .default_skipped = true, .shown = true},
        {.name = "plain contents", .entries_encrypted = false, .shown = false},
    };
    for (const Case& c : cases) {
        app::AppShared shared;
        window::ArchiveWindow first, second;
        // Both windows show the same archive, but everything set on `first` below stays with that
        // window. Only `shared` reaches both.
        for (window::ArchiveWindow* w : {&first, &second}) {
            w->path_stack.push_back(encrypted(zip, c.names_encrypted));
            // Clearing the flags makes the contents plain while the rest of the level stays the
            // same.
            if (!c.entries_encrypted) w->path_stack.back().info.flags = 0;
        }
        first.unlock_dismissed = c.dismissed;
        if (c.level_password) first.path_stack.back().password = arkiv::Password("p");
        // Written another way than the level's path: compared by components.
        if (c.session_password) shared.session_passwords.emplace("/x//secret.zip", arkiv::Password("p"));
        if (c.default_password) shared.default_password = app::DefaultPassword{.password = arkiv::Password("d")};
        // The failed list holds paths, so a default that does not fit this archive is still tried
        // on others.
        if (c.default_skipped) shared.default_password_failed.insert(zip.string());
        EXPECT_EQ(start::shows_unlock_banner(first, shared), c.shown) << c.name;
        // Dismissing the banner and giving a level its password affect one window only, so in
        // those rows the second window would answer differently and is not asked. In the other
        // rows, such as "the session knows the path", both must agree.
        bool shared_state_only = !c.dismissed && !c.level_password;
        if (shared_state_only) EXPECT_EQ(start::shows_unlock_banner(second, shared), c.shown) << c.name;
    }
    EXPECT_FALSE(start::shows_unlock_banner(window::ArchiveWindow{}, app::AppShared{})) << "nothing open";
}

// Runs the Unlock action three times on one window: with an empty field, with Remember, and
// without it. A second window on the same archive shows which of these results are shared.
TEST(CentralPanel, UnlockStoresThePasswordAndClearsThePrompt) {
    shell_test::Shell shell;
    app::AppShared& shared = shell.shared();
    window::ArchiveWindow& window = shell.main();
    window::ArchiveWindow other;
    const fs::path zip = "/x/secret.zip";
    window.path_stack.push_back(encrypted(zip));
    other.path_stack.push_back(encrypted(zip));
    window.unlock_message = "Wrong password, try again";
    window.unlock_dismissed = true;
    // An older password is already stored for this path. The new one has to replace it, which a
    // plain insert into the map would not do, because inserting leaves an existing key alone.
    shared.session_passwords.emplace(zip.string(), arkiv::Password("old"));

    // An empty field never acts.
    window.pending_actions = {viewer::Action::Unlock{}};
    // Actions are queued on the window and carried out by dispatch. The old password, the level
    // and the dismissed flag must all be as before, so an empty field does not count as an
    // attempt.
    viewer::dispatch(window, shell.host, shared);
    EXPECT_EQ(shared.session_passwords.at(zip.string()).view(), "old");
    EXPECT_FALSE(window.path_stack.back().password);
    EXPECT_TRUE(window.unlock_dismissed);

    window.unlock_password.assign("right");
    window.unlock_remember = true;
    window.pending_actions = {viewer::Action::Unlock{}};
    viewer::dispatch(window, shell.host, shared);
    // The typed text is removed from the field once the password has been handed on, so it does
    // not stay in the prompt.
    EXPECT_TRUE(window.unlock_password.empty());
    ASSERT_TRUE(window.path_stack.back().password);
    EXPECT_EQ(window.path_stack.back().password->view(), "right");
    // Still one entry: the old one was replaced and no second one was added for the same archive.
    ASSERT_EQ(shared.session_passwords.size(), 1u);
    EXPECT_EQ(shared.session_passwords.begin()->second.view(), "right");
    // A successful unlock also clears what earlier attempts left behind, both the message and the
    // dismissal. The dismissal has to go, or the banner would stay hidden if this password later
    // turned out not to fit.
    EXPECT_TRUE(window.unlock_message.empty());
    EXPECT_FALSE(window.unlock_dismissed);
    EXPECT_FALSE(start::shows_unlock_banner(window, shared));
    EXPECT_FALSE(start::shows_unlock_banner(other, shared)) << "the other window on the archive knows it too";

    // Without Remember only this window's level learns it.
    shared.session_passwords.clear();
    // Both places that know the password are emptied, so the next unlock starts from an archive
    // without a known password, and a result cannot come from the step before.
    window.path_stack.back().password.reset();
    window.unlock_remember = false;
    window.unlock_password.assign("again");
    window.pending_actions = {viewer::Action::Unlock{}};
    viewer::dispatch(window, shell.host, shared);
    EXPECT_EQ(window.path_stack.back().password->view(), "again");
    EXPECT_TRUE(shared.session_passwords.empty());
    // The other window still asks, because without Remember nothing was written to the shared
    // passwords.
    EXPECT_TRUE(start::shows_unlock_banner(other, shared));
}

TEST(CentralPanel, PendingOpenIsConfirmedOnlyWithAPasswordAndDiscardedWithItsCopy) {
    testkit::TempDir dir;
    shell_test::Shell shell;
    window::ArchiveWindow& window = shell.main();
    fs::create_directories(dir / "nested-1-9");
    // The file only has to exist. The test checks that loading starts and does not wait for it to
    // finish, so the contents do not matter.
    std::ofstream(dir / "nested-1-9" / "inner.zip") << "not a zip";
    // The request carries the folder of the extracted copy along with the archive's path, which is
    // how discarding the card later knows what to remove.
    viewer::OpenRequest request{.archive = dir / "nested-1-9" / "inner.zip",
                                .display_name = "inner.zip",
                                .temp_folder = dir / "nested-1-9",
                                .kind = viewer::LoadKind::Nested};
    window.pending_open = viewer::PendingOpen{.request = request};

    // Enter or Unlock with an empty field: the card stays as it is.
    window.pending_actions = {viewer::Action::ConfirmPendingOpen{}};
    viewer::dispatch(window, shell.host, shell.shared());
    ASSERT_TRUE(window.pending_open);
    EXPECT_FALSE(window.loading);

    // With a password typed, the confirmation turns the pending open into a loading one: the card
    // is gone, and the loading state takes over the display name.
    window.pending_open->typed.assign("pw");
    window.pending_actions = {viewer::Action::ConfirmPendingOpen{}};
    viewer::dispatch(window, shell.host, shell.shared());
    EXPECT_FALSE(window.pending_open);
    ASSERT_TRUE(window.loading);
    EXPECT_EQ(window.loading->name, "inner.zip");

    // Back to a waiting card with the same request, this time to take the other way out.
    window.loading.reset();
    window.pending_open = viewer::PendingOpen{.request = request};
    window.pending_actions = {viewer::Action::DiscardPendingOpen{}};
    viewer::dispatch(window, shell.host, shell.shared());
    EXPECT_FALSE(window.pending_open);
    EXPECT_FALSE(fs::exists(dir / "nested-1-9")) << "the nested copy's folder goes with the card";
}

// The card drawn headless: Enter with an empty field does nothing; one character enables Unlock.
TEST(CentralPanel, CardEnterNeedsAPassword) {
    headless::Context ui;
    window::ArchiveWindow window;
    window.pending_open = viewer::PendingOpen{.request = {.display_name = "enc.7z"}};
    auto draw = [&] {
        ImGui::Begin("card");
        start::unlock_card(window_palette(false), window, window.pending_actions);
        ImGui::End();
    };
    // The test never clicks the password field, so the card must give it the keyboard focus by
    // itself. The frames drawn before the first key let that focus settle.
    ui.frame(draw);
    ui.frame(draw);
    ui.key(headless::Enter, draw);
    EXPECT_TRUE(window.pending_actions.empty());
    ui.frame(draw);
    ui.type("x", draw);
    ui.key(headless::Enter, draw);
    // Exactly one action is queued: the earlier Enter on the empty field added nothing, and the
    // second one did not fire twice.
    EXPECT_EQ(window.pending_actions, (std::vector<viewer::Action>{viewer::Action::ConfirmPendingOpen{}}));
}

TEST(StartPage, ColumnTilesDropZoneAndRecentTexts) {
    // The column is at most 720 wide and centred: (1000 - 720) / 2 = 140.
    EXPECT_EQ(start::start_column(1000), (start::Column{720, 140}));
    EXPECT_EQ(start::start_column(500), (start::Column{500, 0})) << "narrower than 720: full width, no margin";
    // Half of the remaining 1.1 is 0.55. In steps of 1/32 that is 17.6, which goes to 18, and 18 /
    // 32 = 0.5625.
    EXPECT_EQ(start::start_column(721.1f), (start::Column{720, 0.5625f})) << "the margin on the 1/32 grid";
    // The left edge is 500 + 3 - 400 / 2 = 303, so the third argument shifts the card sideways.
    EXPECT_EQ(start::card_rect(500, 400, 3), (start::Rect{303, 250, 400, 260}));

    // 0.15 s from idle to full: 40 % to 100 % outline, 4 % to 16 % fill; and back.
    float t = 0;
    // Nine frames of 1/60 s add up to 0.15 s, the whole way from 0 to 1. The step depends on the
    // time passed and not on the number of frames, so the fade lasts equally long at any frame
    // rate.
    for (int frame = 0; frame < 9; ++frame) t = start::step_highlight(t, true, 1.0f / 60);
    EXPECT_FLOAT_EQ(t, 1.0f);
    EXPECT_FLOAT_EQ(start::drop_zone_look(t).outline, 1.0f);
    EXPECT_FLOAT_EQ(start::drop_zone_look(t).fill, 0.16f);
    // 0.075 s is half of the full time, so the value falls from 1 to 0.5. The step of a whole
    // second after it would go far below zero and is held at 0, which gives the idle look again.
    t = start::step_highlight(t, false, 0.075f);
    EXPECT_FLOAT_EQ(t, 0.5f);
    t = start::step_highlight(t, false, 1);
    EXPECT_FLOAT_EQ(start::drop_zone_look(t).outline, 0.4f);
    EXPECT_FLOAT_EQ(start::drop_zone_look(t).fill, 0.04f);
    const Color purple = window_palette(false)[12];
    // All four channels are scaled, alpha included: 255 x 0.04 = 10.2 becomes 10.
    EXPECT_EQ(start::multiplied(purple, 0.04f), (Color{6, 3, 9, 10}));
    // Factors above 1 are allowed: 250 x 1.2 = 300 is held at 255 and does not wrap around.
    EXPECT_EQ(start::multiplied(Color{250, 250, 250, 255}, 1.2f), (Color{255, 255, 255, 255}));

    auto tiles = start::start_tiles("/home/ann");
    // The third tile leads to the home folder that was passed in, through the same action that a
    // click on a crumb uses.
    EXPECT_EQ(tiles[2].action, viewer::Action(viewer::Action::GoToCrumb{{viewer::CrumbTarget::Folder{"/home/ann"}}}));

    struct Case {
        fs::path path;
        start::RecentText text;
    };
    // The first text is the file name, the second its folder. A bare name has no folder, the root
    // has neither, and ".." is not shown as a name. Linux paths may hold bytes that are not valid
    // UTF-8, so 0xFF is replaced by U+FFFD, whose three bytes are EF BF BD.
    const Case cases[] = {
        {"/home/ann/a.zip", {"a.zip", "/home/ann"}},
        {"/a.zip", {"a.zip", "/"}},
        {"a.zip", {"a.zip", ""}},
        {"/", {"", ""}},
        {"/x/..", {"", "/x"}},
        {"/x/\xff.zip", {"\xEF\xBF\xBD.zip", "/x"}},
    };
    for (const Case& c : cases) EXPECT_EQ(start::recent_text(c.path), c.text) << c.path;
}

// Whether a recent archive exists is read on the worker: unknown at first, then known, and asked
// again once the answer is older than two seconds.
TEST(StartPage, RecentRowsLearnOfTheirFilesOnTheWorker) {
    testkit::TempDir dir;
    std::ofstream(dir / "a.zip") << "x";
    tree::DiskCache disk([] {});
    // The time is passed to each question, so the test can make an answer look three seconds old
    // without sleeping.
    auto now = std::chrono::steady_clock::now();
    // The first question cannot be answered yet and returns nothing, but it is also what sets the
    // worker to look. The caller is never held up by a slow disk.
    EXPECT_EQ(disk.exists(dir / "a.zip", now), std::nullopt);
    EXPECT_EQ(disk.exists(dir / "gone.zip", now), std::nullopt);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The loop asks whether an answer is there, not whether it is yes: an optional holding false
    // counts as known, so the missing file ends the wait too. The deadline keeps a stuck worker
    // from hanging the test.
    while ((!disk.exists(dir / "a.zip", now) || !disk.exists(dir / "gone.zip", now)) &&
           std::chrono::steady_clock::now() < deadline)
        disk.poll(deadline);
    EXPECT_EQ(disk.exists(dir / "a.zip", now), true);
    EXPECT_EQ(disk.exists(dir / "gone.zip", now), false);
    fs::remove(dir / "a.zip");
    // The file is already gone, but at the same `now` the stored answer has not aged, so the disk
    // is not asked again.
    EXPECT_EQ(disk.exists(dir / "a.zip", now), true) << "still fresh";
    // Three seconds is past the limit of two, so this question starts a new look at the disk.
    // Returning the old answer until then keeps the row from flickering back to unknown.
    EXPECT_EQ(disk.exists(dir / "a.zip", now + std::chrono::seconds(3)), true) << "stale: the old answer meanwhile";
    // Waits for the worker's new answer, which then replaces the old one for the last check.
    disk.poll(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    EXPECT_EQ(disk.exists(dir / "a.zip", now + std::chrono::seconds(3)), false);
}
