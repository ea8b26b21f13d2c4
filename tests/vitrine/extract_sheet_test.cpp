/*
 * Checks the extract sheet from its pure helpers up to its life inside an archive window. The
 * first tests feed plain numbers, or a hand-filled dialog, to the code that computes geometry,
 * destinations, previews and requests. The others build a fake shell, open the sheet on its main
 * window, then confirm it or draw it frame by frame. Drawing tests also need a headless ImGui
 * frame, and state moves on as one draw is followed by one step to the next frame. Confirming
 * empties the window's sheet slot and hands the work to either the job queue or the shrink queue.
 */
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <cmath>

#include "osbridge/paths.hpp"
#include "shell_fakes.hpp"
#include "testkit.hpp"
#include "vitrine/extract/sheet.hpp"
#include "vitrine/palette.hpp"
#include "vitrine/window/archive_window.hpp"

using namespace vitrine;
using extract::ExtractDialog;
using settings::OverwriteMode;
using shell_test::HeadlessFrame;
using shell_test::Shell;
namespace fs = std::filesystem;

TEST(ExtractSheet, GeometryAndMotion) {
    // Width is the window's less 24, capped at 410: 300 gives 276, and 434 is the first width that
    // reaches the cap.
    EXPECT_EQ(extract::sheet_width(300), 276);
    EXPECT_EQ(extract::sheet_width(434), 410);
    EXPECT_EQ(extract::sheet_width(1200), 410);
    EXPECT_EQ(extract::sheet_ease(0), 0);
    // Halfway in time the sheet is already 0.875 of the way in, which fits a cubic ease-out: 1 -
    // 0.5 * 0.5 * 0.5.
    EXPECT_FLOAT_EQ(extract::sheet_ease(0.5f), 0.875f);
    EXPECT_EQ(extract::sheet_ease(1), 1);
    EXPECT_EQ(extract::backdrop_alpha(0), 0);
    // The backdrop's alpha grows linearly with openness up to 110, so half open gives 55.
    EXPECT_EQ(extract::backdrop_alpha(0.5f), 55);
    EXPECT_EQ(extract::backdrop_alpha(1), 110);
    // 0.18 s from out of sight to fully in, and back.
    float t = 0;
    // Nine steps of 0.02 s add up to the full 0.18 s; the float comparison below allows for
    // rounding in the sum.
    for (int frame = 0; frame < 9; ++frame) t = extract::advance_openness(t, true, 0.02);
    EXPECT_FLOAT_EQ(t, 1.0f);
    EXPECT_FLOAT_EQ(extract::advance_openness(1, false, 0.09), 0.5f);
    // A step longer than the time left stops at exactly 0 instead of going negative.
    EXPECT_EQ(extract::advance_openness(0.1f, false, 1), 0);
    // A sheet that is just opening has openness 0 but must be drawn, or its motion could not
    // begin. A closing one counts as gone once it is nearly 0, as 0.0005 is.
    EXPECT_TRUE(extract::sheet_drawn(0, true));
    EXPECT_TRUE(extract::sheet_drawn(0.01f, false));
    EXPECT_FALSE(extract::sheet_drawn(0.0005f, false));
}

// Each row fills a dialog by hand and reads the request built from it. Entry indices mean
// something within one archive, so the selection survives only with a single archive and without
// shrink; otherwise the request covers everything.
TEST(ExtractSheet, RequestFollowsTheSheetsChoices) {
    struct Case {
        const char* name;
        size_t archives;
        bool shrink, selected;
        OverwriteMode overwrite;
        bool has_selection;
        arkiv::OverwritePolicy policy;
    };
    const Case cases[] = {
        {"selected of one archive", 1, false, true, OverwriteMode::Skip, true, arkiv::OverwritePolicy::Skip},
        {"everything of one", 1, false, false, OverwriteMode::Rename, false, arkiv::OverwritePolicy::Rename},
        {"selected of two: everything", 2, false, true, OverwriteMode::Ask, false, arkiv::OverwritePolicy::Ask},
        {"shrink: Skip becomes Overwrite, no selection", 1, true, true, OverwriteMode::Skip, false,
         arkiv::OverwritePolicy::Overwrite},
        {"shrink keeps Ask", 1, true, false, OverwriteMode::Ask, false, arkiv::OverwritePolicy::Ask},
    };
    for (const Case& c : cases) {
        ExtractDialog sheet;
        for (size_t i = 0; i < c.archives; ++i) sheet.archives.push_back("/data/a" + std::to_string(i) + ".zip");
        // The blanks and the tab around the path must be trimmed before it becomes the request's
        // destination.
        sheet.destination = "  /out/x \t";
        sheet.shrink = c.shrink;
        sheet.selected_only = c.selected;
        // Set in every row, even where the request must drop it, so a missing selection comes from
        // the rules and not from an empty input.
        sheet.selection = std::vector<uint32_t>{3, 5};
        sheet.overwrite = c.overwrite;
        sheet.keep_broken = true;
        arkiv::ExtractRequest request = sheet.request();
        EXPECT_EQ(request.destination, "/out/x") << c.name;
        EXPECT_EQ(request.selection.has_value(), c.has_selection) << c.name;
        if (c.has_selection) {
            EXPECT_EQ(*request.selection, (std::vector<uint32_t>{3, 5})) << c.name;
        }
        EXPECT_EQ(request.overwrite, c.policy) << c.name;
        EXPECT_EQ(request.path_mode.kind, arkiv::ExtractPathMode::Kind::Full) << c.name;
        EXPECT_TRUE(request.keep_broken && request.restore_times && request.restore_attributes) << c.name;
        // The sheet puts no limits on size, entry count or ratio, so all three optionals must stay
        // empty.
        EXPECT_FALSE(request.max_unpacked_size || request.max_entries || request.max_ratio) << c.name;
    }
}

// Relative text is resolved against the folder of the first archive, not the process's working
// folder. With /data/w/x.zip first, "../up/x" becomes /data/up/x, and the second archive's
// /elsewhere plays no part.
TEST(ExtractSheet, TypedDestinationsNeverLandInTheWorkingFolder) {
    const fs::path home = std::getenv("HOME");
    struct Case {
        const char* typed;
        fs::path resolved;
    };
    // Paths compare by component, so "/abs//y" equals "/abs/y", but a trailing slash counts as an
    // extra empty component. That is why the empty text expects "/data/w/" with its slash.
    const Case cases[] = {
        {"~/out", home / "out"}, {" ~ ", home},         {"out", "/data/w/out"},         {"../up/x", "/data/up/x"},
        {"", "/data/w/"},        {"/abs//y", "/abs/y"}, {"~user/x", "/data/w/~user/x"},  // only "~" alone or "~/" names
                                                                                         // the home folder
    };
    for (const Case& c : cases) {
        ExtractDialog sheet;
        sheet.archives = {"/data/w/x.zip", "/elsewhere/y.zip"};
        sheet.destination = c.typed;
        EXPECT_EQ(sheet.resolved_destination(), c.resolved) << c.typed;
    }
}

TEST(ExtractSheet, ConfirmRemembersTheDestinationAndSubmitsAJobPerArchive) {
    testkit::TempDir dir;
    Shell shell;
    settings::Settings& settings = shell.shared().settings;
    // Twelve old entries show that the list keeps its length: the entry at index 5 is dropped as a
    // duplicate and the new one goes in front, so 12 - 1 + 1 = 12.
    for (int i = 0; i < 12; ++i) settings.destinations.push_back("/old/" + std::to_string(i));
    settings.destinations[5] = (dir / "dest").string() + "/";  // the same folder, spelt differently
    ExtractDialog::open(shell.main(), shell.shared(), {dir / "a.zip", dir / "b.zip"}, false);
    ExtractDialog& sheet = *shell.main().extract_sheet;
    // Relative and padded with blanks: it is trimmed and then resolved against the first archive's
    // folder, giving dir / "dest".
    sheet.destination = " dest ";
    sheet.overwrite = OverwriteMode::Skip;
    sheet.folder = settings::FolderMode::Always;
    sheet.open_after = false;
    sheet.keep_broken = true;
    // Confirming clears the window's sheet, which leaves the reference above dangling. The copy is
    // taken first so that the same choices can be confirmed a second time.
    ExtractDialog sheet_copy = sheet;
    extract::confirm_extract(shell.main(), shell.shared());

    EXPECT_FALSE(shell.main().extract_sheet);
    ASSERT_EQ(settings.destinations.size(), 12u);
    EXPECT_EQ(settings.destinations.front(), dir / "dest");
    // Counted with same_path because plain path equality would tell "dest/" from "dest" and miss a
    // leftover duplicate.
    EXPECT_EQ(std::count_if(settings.destinations.begin(), settings.destinations.end(),
                            [&](const fs::path& p) { return settings::same_path(p, dir / "dest"); }),
              1);
    // The oldest entry is still there, so making room for the new destination did not push it off
    // the end.
    EXPECT_EQ(settings.destinations.back(), "/old/11");
    EXPECT_EQ(settings.extract.overwrite, OverwriteMode::Skip);
    EXPECT_EQ(settings.extract.folder, settings::FolderMode::Always);
    EXPECT_FALSE(settings.extract.open_after);
    EXPECT_TRUE(settings.extract.keep_broken);
    // Removing the file first makes its existence after the second confirm proof that this confirm
    // saved the settings, even though it repeats the same choices.
    fs::remove(*osbridge::paths::settings_file());
    shell.main().extract_sheet = sheet_copy;
    extract::confirm_extract(shell.main(), shell.shared());
    EXPECT_TRUE(fs::exists(*osbridge::paths::settings_file()));

    // Two confirms of two archives each make four jobs.
    auto specs = shell.jobs.started(4);
    ASSERT_EQ(specs.size(), 4u);
    // Collected in a set because each archive turns up twice and the order in which jobs start is
    // not part of the check.
    std::set<fs::path> archives;
    for (const auto& spec : specs) {
        const auto& job = std::get<conveyor::ExtractJob>(spec);
        archives.insert(job.archive);
        EXPECT_EQ(job.request.destination, dir / "dest");
        EXPECT_EQ(job.folder, settings::FolderMode::Always);
    }
    EXPECT_EQ(archives, (std::set<fs::path>{dir / "a.zip", dir / "b.zip"}));
}

// With shrink on, confirming goes through the window's confirmation and its queue instead of
// starting jobs. Of two archives the first is being checked and one is left waiting.
TEST(ExtractSheet, ConfirmWithShrinkQueuesOneRequestPerArchiveInOrder) {
    Shell shell;
    ExtractDialog::open(shell.main(), shell.shared(), {"/d/a.zip", "/d/b.zip"}, false);
    shell.main().extract_sheet->shrink = true;
    shell.main().extract_sheet->destination = "/out";
    extract::confirm_extract(shell.main(), shell.shared());
    // The first is taken at once for its space check; the second waits for it.
    ASSERT_TRUE(shell.main().confirm);
    const auto& checking = std::get<shrink::ShrinkConfirm>(*shell.main().confirm);
    EXPECT_EQ(checking.request.archive, "/d/a.zip");
    EXPECT_EQ(checking.request.request.destination, "/out");
    ASSERT_EQ(shell.main().shrink_queue.size(), 1u);
    EXPECT_EQ(shell.main().shrink_queue[0].archive, "/d/b.zip");
    // No ordinary extract job may be started alongside the shrink requests.
    EXPECT_TRUE(shell.shared().jobs->snapshots().empty());
}

// Closing is a change of flag, not a removal: the sheet object must outlive it while it slides
// out, and drawing drops it at the end of the motion.
TEST(ExtractSheet, ClosedSheetSlidesOutAndIsDropped) {
    Shell shell;
    HeadlessFrame frame;
    ExtractDialog::open(shell.main(), shell.shared(), {"/d/a.zip"}, false);
    // Twenty frames are enough for the opening to finish; the exact 1 below shows that openness
    // stops there.
    for (int i = 0; i < 20; ++i) {
        extract::extract_sheet(shell.main(), shell.host, shell.shared());
        frame.next();
    }
    ASSERT_TRUE(shell.main().extract_sheet);
    EXPECT_EQ(shell.main().extract_sheet->openness, 1);
    shell.main().extract_sheet->showing = false;
    extract::extract_sheet(shell.main(), shell.host, shell.shared());
    ASSERT_TRUE(shell.main().extract_sheet);  // sliding out
    EXPECT_FALSE(shell.host.repaints.empty());
    // The draw above already used the current frame, so this loop steps to the next frame before
    // it draws.
    for (int i = 0; i < 20; ++i) {
        frame.next();
        extract::extract_sheet(shell.main(), shell.host, shell.shared());
    }
    EXPECT_FALSE(shell.main().extract_sheet);
}

TEST(ExtractSheet, EscapeClosesIt) {
    Shell shell;
    HeadlessFrame frame;
    ExtractDialog::open(shell.main(), shell.shared(), {"/d/a.zip"}, false);
    // One frame is drawn without the key, so the press that follows is seen by a sheet that is
    // already up.
    extract::extract_sheet(shell.main(), shell.host, shell.shared());
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Escape] = 256;  // as the host maps it
    // ImGui works out key presses when a new frame starts, so the key must be down before the step
    // to the next frame.
    io.KeysDown[256] = true;
    frame.next();
    extract::extract_sheet(shell.main(), shell.host, shell.shared());
    // Escape starts the slide out; the sheet itself is still held by the window in this frame.
    ASSERT_TRUE(shell.main().extract_sheet);
    EXPECT_FALSE(shell.main().extract_sheet->showing);
    io.KeysDown[256] = false;
}

TEST(ExtractSheet, BackdropAndSheetLieAboveTheWindowsPanels) {
    Shell shell;
    HeadlessFrame frame;
    // The launch opens the sheet before the window's first frame.
    ExtractDialog::open(shell.main(), shell.shared(), {"/d/a.zip"}, false);
    // The order is checked after several frames, so it is the lasting one and not just that of the
    // frame in which the windows first appear.
    for (int i = 0; i < 3; ++i) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1120, 720));
        // Without NoBringToFrontOnFocus, focusing this window could raise it above the backdrop
        // and the sheet.
        ImGui::Begin("##window", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBringToFrontOnFocus);
        shell.main().update(shell.host, shell.shared());
        ImGui::End();
        frame.next();
    }
    std::vector<std::string> order;
    // ImGui keeps its windows in drawing order, back to front. Child windows are skipped, and
    // WasActive is read because the last step began a new frame, in which nothing has been
    // submitted yet.
    for (ImGuiWindow* w : GImGui->Windows)
        if (!(w->Flags & ImGuiWindowFlags_ChildWindow) && w->WasActive) order.push_back(w->Name);
    EXPECT_EQ(order, (std::vector<std::string>{"##window", "extract_sheet_backdrop", "extract_sheet"}));
}

TEST(ExtractSheet, PlacesInTheirOrderAndOnlyThoseThatAreFolders) {
    testkit::TempDir home;
    fs::create_directories(home / "Downloads");
    fs::create_directories(home / "Documents");
    // A plain file with a place's name must not be offered, since nothing can be extracted into
    // it.
    testkit::write_file(home / "Desktop", "a file, not a folder");
    auto labels = [](const std::vector<extract::Place>& found) {
        std::vector<std::string> out;
        for (const auto& place : found) out.push_back(place.label);
        return out;
    };
    auto found = extract::places("/d/a.zip", home.path());
    EXPECT_EQ(labels(found), (std::vector<std::string>{"Next to archive", "Downloads", "Documents"}));
    EXPECT_EQ(found[0].folder, "/d");
    EXPECT_EQ(found[1].folder, home / "Downloads");
    // Without a home folder just the archive's own folder is left. A bare "a.zip", below, has no
    // parent path, so that place is dropped instead.
    EXPECT_EQ(labels(extract::places("/d/a.zip", std::nullopt)), (std::vector<std::string>{"Next to archive"}));
    EXPECT_EQ(labels(extract::places("a.zip", home.path())), (std::vector<std::string>{"Downloads", "Documents"}));
}

// A place is marked as chosen when the typed path names the same folder after trimming and
// tidying. Comparing whole components keeps "/h/Download" from matching as a prefix and
// "/h/Downloads/x" from matching as a child.
TEST(ExtractSheet, ADestinationNamesAPlaceComponentByComponent) {
    struct Case {
        const char* typed;
        bool selected;
    };
    const Case cases[] = {
        {"/h/Downloads", true},
        {"/h/Downloads/", true},
        {"  /h//Downloads/ ", true},
        {"/h/./Downloads", true},
        {"/h/Download", false},
        {"/h/Downloads/x", false},
        {"", false},
    };
    for (const Case& c : cases) {
        ExtractDialog sheet;
        sheet.archives = {"/d/a.zip"};
        sheet.destination = c.typed;
        EXPECT_EQ(sheet.names_folder("/h/Downloads"), c.selected) << c.typed;
    }
}

TEST(ExtractSheet, BreadcrumbsRecentLocationsAndPreview) {
    // The trailing slash must not add a fourth, empty crumb. Each crumb carries the whole path up
    // to itself, so the last one leads to /data/out.
    auto crumbs = extract::breadcrumbs("/data/out/");
    ASSERT_EQ(crumbs.size(), 3u);
    EXPECT_EQ(crumbs[0].label, "/");
    EXPECT_EQ(crumbs[0].folder, "/");
    EXPECT_EQ(crumbs[1].label, "data");
    EXPECT_EQ(crumbs[2].label, "out");
    EXPECT_EQ(crumbs[2].folder, "/data/out");

    std::vector<fs::path> twelve;
    for (int i = 0; i < 12; ++i) twelve.push_back("/r/" + std::to_string(i));
    // At most five are shown, taken from the front, where confirming puts the latest destination.
    auto shown = extract::recent_destinations(twelve);
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown.front(), "/r/0");
    EXPECT_EQ(shown.back(), "/r/4");
    EXPECT_EQ(extract::recent_destinations(std::span(twelve).first(2)).size(), 2u);

    struct Case {
        settings::FolderMode folder;
        size_t archives;
        std::string preview;
    };
    // The folder name drops the double extension, so photos.tar.gz previews as /out/photos. With
    // several archives no single name fits, so Always describes the rule instead.
    const Case cases[] = {
        {settings::FolderMode::Smart, 1, "/out (adds an archive-named folder only for multiple top-level items)"},
        {settings::FolderMode::Always, 1, "/out/photos"},
        {settings::FolderMode::Always, 2, "/out (one named folder per archive)"},
        {settings::FolderMode::Never, 2, "/out"},
    };
    for (const Case& c : cases) {
        ExtractDialog sheet;
        sheet.archives = {"/d/photos.tar.gz", "/d/more.zip"};
        // Cutting the list to one leaves photos.tar.gz as the archive that gives its name to the
        // folder.
        sheet.archives.resize(c.archives);
        sheet.destination = " /out ";
        sheet.folder = c.folder;
        EXPECT_EQ(sheet.folder_preview(), c.preview);
    }
}

// The text field needs valid UTF-8, but a Linux path may hold any bytes. The dialog therefore
// keeps the picked path beside its displayed text and uses it for as long as that text is
// unchanged.
TEST(ExtractSheet, APickedFolderIsUsedAsPickedWhileItsTextIsLeftAsShown) {
    ExtractDialog sheet;
    sheet.archives = {"/d/a.zip"};
    const fs::path raw = "/d/caf\xE9";  // not UTF-8
    sheet.pick(raw);
    // The stray byte E9 is shown as U+FFFD, whose UTF-8 form is EF BF BD.
    EXPECT_EQ(sheet.destination, "/d/caf\xEF\xBF\xBD");
    EXPECT_EQ(sheet.resolved_destination(), raw);
    EXPECT_EQ(sheet.request().destination, raw);
    // Once edited, the text no longer stands for the picked folder, so it is resolved as typed,
    // replacement character included.
    sheet.destination += "/sub";
    EXPECT_EQ(sheet.resolved_destination(), "/d/caf\xEF\xBF\xBD/sub");
}

// Shrink overrides the selection when the request is built and leaves the stored choice untouched,
// so switching shrink off brings the same entries back.
TEST(ExtractSheet, ShrinkForcesEverythingAndTheSelectionComesBack) {
    Shell shell;
    HeadlessFrame frame;
    ExtractDialog sheet;
    sheet.archives = {"/d/a.zip"};
    sheet.destination = "/out";
    sheet.selection = std::vector<uint32_t>{1, 2, 3};
    sheet.selected_count = 2;
    sheet.selected_only = true;
    sheet.shrink_allowed = true;
    sheet.shrink = true;
    sheet.overwrite = OverwriteMode::Rename;
    EXPECT_STREQ(sheet.confirm_label(), "Shrink-extract");
    // Rename is chosen here, yet shrink still warns about replacing files; the warning goes when
    // shrink is switched off.
    EXPECT_TRUE(sheet.warns_replace());
    EXPECT_TRUE(sheet.offers_selection());
    for (int i = 0; i < 3; ++i) {
        ImGui::Begin("sheet");
        EXPECT_EQ(sheet.ui(410, shell.shared().settings.destinations, window_palette(false)),
                  extract::SheetAnswer::None);
        ImGui::End();
        frame.next();
    }
    EXPECT_TRUE(sheet.selected_only) << "drawing under shrink leaves the choice alone";
    EXPECT_FALSE(sheet.request().selection);
    sheet.shrink = false;
    EXPECT_STREQ(sheet.confirm_label(), "Extract");
    EXPECT_FALSE(sheet.warns_replace());
    ASSERT_TRUE(sheet.request().selection);
    EXPECT_EQ(*sheet.request().selection, (std::vector<uint32_t>{1, 2, 3}));
    sheet.archives.push_back("/d/b.zip");
    EXPECT_FALSE(sheet.offers_selection()) << "several archives: no WHAT TO EXTRACT";
    // Blanks alone count as no destination, so the sheet cannot be confirmed.
    sheet.destination = "  ";
    EXPECT_FALSE(sheet.can_confirm());
}

TEST(ExtractSheet, OpenTakesTheWindowsSelectionOnlyForTheArchiveItShows) {
    Shell shell;
    window::ArchiveWindow& window = shell.main();
    // With no archives there is nothing to extract, and no sheet is opened.
    ExtractDialog::open(window, shell.shared(), {}, true);
    EXPECT_FALSE(window.extract_sheet);
    ExtractDialog::open(window, shell.shared(), {"/d/a.zip"}, true);
    ASSERT_TRUE(window.extract_sheet);
    // The window's selection was asked for, but the window does not show /d/a.zip, so its entry
    // indices would not fit and the sheet starts without them.
    EXPECT_FALSE(window.extract_sheet->selection);
    EXPECT_EQ(window.extract_sheet->selected_count, 0u);
    EXPECT_FALSE(window.extract_sheet->selected_only);
    // The destination starts as the archive's own folder.
    EXPECT_EQ(window.extract_sheet->destination, "/d");
    EXPECT_EQ(window.extract_sheet->shrink_allowed, arkiv::supports_volumes(arkiv::Format::Zip));
    // Opening again replaces the sheet, and shrink is worked out anew from the new archive's
    // format.
    ExtractDialog::open(window, shell.shared(), {"/d/a.cab"}, false);
    EXPECT_FALSE(window.extract_sheet->shrink_allowed);
}
