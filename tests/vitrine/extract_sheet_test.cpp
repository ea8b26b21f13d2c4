#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <cmath>

#include "osbridge/paths.hpp"
#include "shell_fakes.hpp"
#include "testkit.hpp"
#include "vitrine/extract/sheet.hpp"
#include "vitrine/window/archive_window.hpp"

using namespace vitrine;
using extract::ExtractDialog;
using settings::OverwriteMode;
using shell_test::HeadlessFrame;
using shell_test::Shell;
namespace fs = std::filesystem;

TEST(ExtractSheet, GeometryAndMotion) {
    EXPECT_EQ(extract::sheet_width(300), 276);
    EXPECT_EQ(extract::sheet_width(434), 410);
    EXPECT_EQ(extract::sheet_width(1200), 410);
    EXPECT_EQ(extract::sheet_ease(0), 0);
    EXPECT_FLOAT_EQ(extract::sheet_ease(0.5f), 0.875f);
    EXPECT_EQ(extract::sheet_ease(1), 1);
    EXPECT_EQ(extract::backdrop_alpha(0), 0);
    EXPECT_EQ(extract::backdrop_alpha(0.5f), 55);
    EXPECT_EQ(extract::backdrop_alpha(1), 110);
    // 0.18 s from out of sight to fully in, and back.
    float t = 0;
    for (int frame = 0; frame < 9; ++frame) t = extract::advance_openness(t, true, 0.02);
    EXPECT_FLOAT_EQ(t, 1.0f);
    EXPECT_FLOAT_EQ(extract::advance_openness(1, false, 0.09), 0.5f);
    EXPECT_EQ(extract::advance_openness(0.1f, false, 1), 0);
    EXPECT_TRUE(extract::sheet_drawn(0, true));
    EXPECT_TRUE(extract::sheet_drawn(0.01f, false));
    EXPECT_FALSE(extract::sheet_drawn(0.0005f, false));
}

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
        sheet.destination = "  /out/x \t";
        sheet.shrink = c.shrink;
        sheet.extract_selected = c.selected;
        sheet.selected_entries = {3, 5};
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
        EXPECT_FALSE(request.max_unpacked_size || request.max_entries || request.max_ratio) << c.name;
    }
}

TEST(ExtractSheet, TypedDestinationsNeverLandInTheWorkingFolder) {
    const fs::path home = std::getenv("HOME");
    struct Case {
        const char* typed;
        fs::path resolved;
    };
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
    for (int i = 0; i < 12; ++i) settings.destinations.push_back("/old/" + std::to_string(i));
    settings.destinations[5] = (dir / "dest").string() + "/";  // the same folder, spelt differently
    ExtractDialog::open(shell.main(), shell.shared(), {dir / "a.zip", dir / "b.zip"}, false);
    ExtractDialog& sheet = *shell.main().extract_sheet;
    sheet.destination = " dest ";
    sheet.overwrite = OverwriteMode::Skip;
    sheet.folder = settings::FolderMode::Always;
    sheet.open_after = false;
    sheet.keep_broken = true;
    ExtractDialog sheet_copy = sheet;
    extract::confirm_extract(shell.main(), shell.shared());

    EXPECT_FALSE(shell.main().extract_sheet);
    ASSERT_EQ(settings.destinations.size(), 12u);
    EXPECT_EQ(settings.destinations.front(), dir / "dest");
    EXPECT_EQ(std::count_if(settings.destinations.begin(), settings.destinations.end(),
                            [&](const fs::path& p) { return settings::same_path(p, dir / "dest"); }),
              1);
    EXPECT_EQ(settings.destinations.back(), "/old/11");
    EXPECT_EQ(settings.extract.overwrite, OverwriteMode::Skip);
    EXPECT_EQ(settings.extract.folder, settings::FolderMode::Always);
    EXPECT_FALSE(settings.extract.open_after);
    EXPECT_TRUE(settings.extract.keep_broken);
    fs::remove(*osbridge::paths::settings_file());
    shell.main().extract_sheet = sheet_copy;
    extract::confirm_extract(shell.main(), shell.shared());
    EXPECT_TRUE(fs::exists(*osbridge::paths::settings_file()));

    auto specs = shell.jobs.started(4);
    ASSERT_EQ(specs.size(), 4u);
    std::set<fs::path> archives;
    for (const auto& spec : specs) {
        const auto& job = std::get<conveyor::ExtractJob>(spec);
        archives.insert(job.archive);
        EXPECT_EQ(job.request.destination, dir / "dest");
        EXPECT_EQ(job.folder, settings::FolderMode::Always);
    }
    EXPECT_EQ(archives, (std::set<fs::path>{dir / "a.zip", dir / "b.zip"}));
}

TEST(ExtractSheet, ConfirmWithShrinkQueuesOneRequestPerArchiveInOrder) {
    Shell shell;
    ExtractDialog::open(shell.main(), shell.shared(), {"/d/a.zip", "/d/b.zip"}, false);
    shell.main().extract_sheet->shrink = true;
    shell.main().extract_sheet->destination = "/out";
    extract::confirm_extract(shell.main(), shell.shared());
    ASSERT_EQ(shell.main().shrink_queue.size(), 2u);
    EXPECT_EQ(shell.main().shrink_queue[0].archive, "/d/a.zip");
    EXPECT_EQ(shell.main().shrink_queue[1].archive, "/d/b.zip");
    EXPECT_EQ(shell.main().shrink_queue[0].request.destination, "/out");
    EXPECT_TRUE(shell.shared().jobs->snapshots().empty());
}

TEST(ExtractSheet, ClosedSheetSlidesOutAndIsDropped) {
    Shell shell;
    HeadlessFrame frame;
    ExtractDialog::open(shell.main(), shell.shared(), {"/d/a.zip"}, false);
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
    extract::extract_sheet(shell.main(), shell.host, shell.shared());
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Escape] = 256;  // as the host maps it
    io.KeysDown[256] = true;
    frame.next();
    extract::extract_sheet(shell.main(), shell.host, shell.shared());
    ASSERT_TRUE(shell.main().extract_sheet);
    EXPECT_FALSE(shell.main().extract_sheet->showing);
    io.KeysDown[256] = false;
}

TEST(ExtractSheet, BackdropAndSheetLieAboveTheWindowsPanels) {
    Shell shell;
    HeadlessFrame frame;
    // The launch opens the sheet before the window's first frame.
    ExtractDialog::open(shell.main(), shell.shared(), {"/d/a.zip"}, false);
    for (int i = 0; i < 3; ++i) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1120, 720));
        ImGui::Begin("##window", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBringToFrontOnFocus);
        shell.main().update(shell.host, shell.shared());
        ImGui::End();
        frame.next();
    }
    std::vector<std::string> order;
    for (ImGuiWindow* w : GImGui->Windows)
        if (!(w->Flags & ImGuiWindowFlags_ChildWindow) && w->WasActive) order.push_back(w->Name);
    EXPECT_EQ(order, (std::vector<std::string>{"##window", "extract_sheet_backdrop", "extract_sheet"}));
}
