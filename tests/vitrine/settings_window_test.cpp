// The settings window drawn by the dialogs host in a headless frame, driven through the items it
// records for the window's report: what a click stores, what it saves, and what it leaves alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include <fmt/format.h>

#include "fake_default_apps.hpp"
#include "fake_keychain.hpp"
#include "headless.hpp"
#include "scratch_config.hpp"
#include "testkit.hpp"
#include "vitrine/dialogs/host.hpp"
#include "vitrine/dialogs/settings_window.hpp"
#include "vitrine/host/ui_report.hpp"

using namespace vitrine;

namespace {

// Clicks through the settings window and looks at what follows: the settings in memory, the
// services called, the job settings handed on and the file on disk. SettingsUi draws frames
// through the dialogs host, finds an item's rectangle in the report of the last frame and clicks
// inside it. SettingsSlots is what the host calls back: it draws the pages and notes the job
// settings it is given. Lookups see only the last frame written, so a test that changes a setting
// directly has to draw a frame before it looks for the new text.
struct SettingsSlots : dialogs::WindowSlots {
    app::AppShared* shared = nullptr;
    dialogs::SettingsServices services;
    std::filesystem::path settings_file;
    std::vector<conveyor::JobSettings> applied;
    std::vector<bool> saved_when_applied;  // whether the file held the settings' jobs table then

    // Hands the pages the process-wide tab and file type state by reference, so what they change
    // there outlives this window. The return value tells the host whether a setting changed;
    // switching tabs leaves it false.
    bool settings_pages(const WindowPalette&) override {
        dialogs::SettingsWindowState& state = dialogs::settings_window_state();
        bool changed = false;
        dialogs::settings_window(state.tab, state.file_types, shared->settings, changed, services);
        return changed;
    }
    void apply_job_settings(const conveyor::JobSettings& jobs) override {
        applied.push_back(jobs);
        // Looks at the file at the moment of the call, which is what reveals the order of applying
        // and saving. The existence test comes first, so a file not yet written counts as false
        // and is not read.
        saved_when_applied.push_back(std::filesystem::exists(settings_file) &&
                                     settings::Settings::load(read(settings_file))->jobs == jobs);
    }
    static std::string read(const std::filesystem::path& file) {
        auto bytes = testkit::read_file(file);
        return std::string(bytes.begin(), bytes.end());
    }
};

struct Item {
    ImRect rect;
};

// One archive window with the settings window open, in a toolkit context of its own.
class SettingsUi {
public:
    // The services capture this object and read its members when called, so a test can change
    // processors, picked or store between frames and the next call sees it. For the same reason
    // the object must stay where it was built. Frames are drawn here so that items can be found
    // right after construction.
    SettingsUi() : report_(dir_.path() / "report.jsonl") {
        slots.shared = &shared;
        slots.settings_file = config.settings_file();
        slots.services.processors = [this] { return processors; };
        slots.services.apply_theme = [this](settings::Theme theme) { themes.push_back(theme); };
        slots.services.pick_folder = [this](const std::optional<std::filesystem::path>&) { return picked; };
        slots.services.default_apps = &store;
        dialogs_.settings = true;
        host::set_ui_report(&report_);
        draw_ = [this] {
            // Items recorded while the host draws belong to the window opened here and closed by
            // end_window, and finish_frame completes the frame's report that find reads. With
            // origin 0, 0 and scale 1 the reported rectangles serve as click positions unchanged.
            report_.begin_window();
            // Tall enough that every row of a page is on the screen.
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(720, 880));
            dialogs::run_host(dialogs_, notice_, slots, shared, keychain_);
            report_.end_window("a.zip - Zarnik", 0, 0, 1.0f);
            report_.finish_frame();
        };
        ui_.frame(draw_);
        ui_.frame(draw_);
    }
    // The host keeps a global pointer to a member of this object. The destructor body runs before
    // the members are destroyed, so the pointer is cleared while the report still exists.
    ~SettingsUi() { host::set_ui_report(nullptr); }

    void frame() { ui_.frame(draw_); }
    // The item of this kind and text, when the last frame drew it.
    std::optional<ImRect> find(std::string_view kind, std::string_view text) const {
        std::istringstream lines(report_.last_written());
        // Matches the raw report text including the closing quote, so looking for Fast does not
        // find Fastest. The trailing comma and space put the position fields directly after the
        // match.
        std::string wanted = fmt::format("\"kind\": \"{}\", \"text\": \"{}\", ", kind, text);
        for (std::string line; std::getline(lines, line);) {
            size_t at = line.find(wanted);
            if (at == std::string::npos) continue;
            float x, y, w, h;
            // Reads on from the end of the match and needs all four numbers; otherwise the search
            // moves to the next line. The report gives a size and ImRect wants corners, so x 10
            // with w 50 becomes 10 to 60.
            if (std::sscanf(line.c_str() + at + wanted.size(), "\"x\": %f, \"y\": %f, \"w\": %f, \"h\": %f", &x, &y, &w,
                            &h) == 4)
                return ImRect(x, y, x + w, y + h);
        }
        return std::nullopt;
    }
    bool shows(std::string_view kind, std::string_view text) const { return find(kind, text).has_value(); }
    // Clicks the item at the fraction of its width, halfway down.
    void click(std::string_view kind, std::string_view text, float across = 0.5f) {
        std::optional<ImRect> rect = find(kind, text);
        // A fatal assertion leaves only this helper and the test goes on without the click, so the
        // message prints the whole report to show what was drawn.
        ASSERT_TRUE(rect) << kind << " " << text << " in\n" << report_.last_written();
        ui_.click(ImVec2(rect->Min.x + across * rect->GetWidth(), (rect->Min.y + rect->Max.y) / 2), draw_);
        // Draws once more so that the report shows the effect of the click, such as the items of a
        // menu it opened.
        ui_.frame(draw_);
    }
    bool saved() const { return std::filesystem::exists(config.settings_file()); }
    std::string saved_text() const { return SettingsSlots::read(config.settings_file()); }
    // Forgets the file, so that the next save shows.
    void forget_save() { std::filesystem::remove(config.settings_file()); }

    vitrine_test::ScratchConfig config;
    app::AppShared shared;
    SettingsSlots slots;
    FakeDefaultApps store;
    // Ten processors make the automatic thread count 5 and the slider run from 1 to 10, which the
    // thread test relies on.
    long processors = 10;
    std::vector<settings::Theme> themes;
    // Empty stands for a cancelled folder picker.
    std::optional<std::filesystem::path> picked;

private:
    testkit::TempDir dir_;
    host::UiReport report_;
    headless::Context ui_;
    dialogs::WindowDialogs dialogs_;
    std::optional<dialogs::Notice> notice_;
    FakeKeychain keychain_;
    std::function<void()> draw_;
};

class SettingsWindow : public ::testing::Test {
protected:
    // The state outlives each SettingsUi, so without this reset a tab chosen in one test would be
    // open in the next.
    void SetUp() override { dialogs::settings_window_state() = {}; }
    void TearDown() override { dialogs::settings_window_state() = {}; }
};

}  // namespace

TEST_F(SettingsWindow, ThemeTakesEffectAtOnceAndRepickingSavesNothing) {
    SettingsUi ui;
    ASSERT_TRUE(ui.shows("button", "General"));
    EXPECT_FALSE(ui.saved());
    ui.click("button", "Dark");
    EXPECT_EQ(ui.shared.settings.theme, settings::Theme::Dark);
    EXPECT_EQ(ui.themes, std::vector<settings::Theme>{settings::Theme::Dark});
    ASSERT_TRUE(ui.saved());
    EXPECT_NE(ui.saved_text().find("theme = \"Dark\""), std::string::npos) << ui.saved_text();
    ui.forget_save();
    ui.click("button", "Dark");
    // Both buttons name the value already set, so neither writes the file nor applies a theme.
    ui.click("button", "Smart folder");
    EXPECT_FALSE(ui.saved());
    EXPECT_EQ(ui.themes.size(), 1u);
}

// The drop-down lists: picking the current item saves nothing; another is stored and saved. A level
// that no item names shows the face of its range.
TEST_F(SettingsWindow, DropDownListsStoreOnlyAnotherPick) {
    SettingsUi ui;
    // No item stands for level 4, but it shares the face Fast with 3.
    ui.shared.settings.compress.level = 4;
    ui.frame();
    ASSERT_TRUE(ui.shows("menu", "Fast"));
    ui.click("menu", "Fast");
    ui.click("menuitem", "Fast");
    // Picking Fast stores 3, which differs from 4 although the face is the same, so this counts as
    // a change. The second pick finds 3 already stored and saves nothing.
    EXPECT_EQ(ui.shared.settings.compress.level, 3);
    EXPECT_TRUE(ui.saved());
    ui.forget_save();
    ui.click("menu", "Fast");
    ui.click("menuitem", "Fast");
    EXPECT_FALSE(ui.saved());

    // A list is found by the value it shows at the moment, so this name works only while the
    // format is ZIP.
    ui.click("menu", "ZIP");
    EXPECT_TRUE(ui.shows("menuitem", "Apple Archive"));
    ui.click("menuitem", "ZIP");
    EXPECT_FALSE(ui.saved());
    ui.click("menu", "ZIP");
    ui.click("menuitem", "7z");
    EXPECT_EQ(ui.shared.settings.compress.format, arkiv::Format::SevenZip);
    EXPECT_TRUE(ui.saved());

    ui.forget_save();
    ui.click("menu", "Ask");
    ui.click("menuitem", "Skip");
    EXPECT_EQ(ui.shared.settings.extract.overwrite, settings::OverwriteMode::Skip);
    EXPECT_NE(ui.saved_text().find("overwrite = \"Skip\""), std::string::npos);
}

// A change goes to the job queue first, then into the file.
TEST_F(SettingsWindow, JobsTableReachesTheQueueBeforeTheSave) {
    SettingsUi ui;
    ui.click("button", "Performance");
    EXPECT_TRUE(ui.slots.applied.empty());  // a tab is no setting
    EXPECT_FALSE(ui.saved());
    ui.click("check", "One at a time");
    // Exactly one call, although more frames are drawn after the click: a change is handed on once
    // and not with each frame.
    ASSERT_EQ(ui.slots.applied.size(), 1u);
    EXPECT_TRUE(ui.slots.applied[0].sequential);
    EXPECT_EQ(ui.slots.saved_when_applied, std::vector<bool>{false});
    EXPECT_NE(ui.saved_text().find("sequential = true"), std::string::npos);
}

TEST_F(SettingsWindow, OneAtATimeHoldsTheParallelSlider) {
    for (bool sequential : {true, false}) {
        SettingsUi ui;
        ui.shared.settings.jobs.max_parallel = 3;
        ui.shared.settings.jobs.sequential = sequential;
        ui.click("button", "Performance");
        ui.click("field", "Parallel jobs");  // the middle of the track
        // 3 lies far from the middle of the track, so a click that gets through has to move the
        // value well past 10.
        if (sequential) EXPECT_EQ(ui.shared.settings.jobs.max_parallel, 3u);
        else EXPECT_GT(ui.shared.settings.jobs.max_parallel, 10u);
        EXPECT_EQ(ui.saved(), !sequential);
    }
}

TEST_F(SettingsWindow, UntickingAutomaticKeepsTheShownThreadCount) {
    SettingsUi ui;
    ui.click("button", "Performance");
    ui.click("field", "Threads per job");  // disabled: nothing moves
    EXPECT_FALSE(ui.shared.settings.jobs.threads_per_job);
    ui.click("check", "Automatic");
    EXPECT_EQ(ui.shared.settings.jobs.threads_per_job, 5u);
    // Nine tenths of the way from 1 to 10 is about 1 + 0.9 × 9 = 9.1. Asking for at least 8 leaves
    // room for how the toolkit maps the ends of the track.
    ui.click("field", "Threads per job", 0.9f);  // near the top of 1..10
    ASSERT_TRUE(ui.shared.settings.jobs.threads_per_job);
    EXPECT_GE(*ui.shared.settings.jobs.threads_per_job, 8u);
}

TEST_F(SettingsWindow, TemporaryFolderFromThePickerAndBack) {
    SettingsUi ui;
    ui.click("button", "Performance");
    EXPECT_TRUE(ui.shows("text", "System default"));
    EXPECT_FALSE(ui.shows("button", "Reset"));
    ui.click("button", "Browse\xE2\x80\xA6");  // cancelled
    EXPECT_FALSE(ui.saved());
    ui.picked = "/srv/scratch";
    ui.click("button", "Browse\xE2\x80\xA6");
    EXPECT_EQ(ui.shared.settings.temp_dir, std::filesystem::path("/srv/scratch"));
    // The line shows the path while the folder is being checked and when it is unavailable too, so
    // this holds whether or not the folder exists.
    EXPECT_TRUE(ui.shows("text", "/srv/scratch"));
    ASSERT_TRUE(ui.saved());
    ui.forget_save();
    ui.click("button", "Reset");
    EXPECT_FALSE(ui.shared.settings.temp_dir);
    EXPECT_TRUE(ui.saved());
}

// The chosen tab belongs to the process, not to one window.
TEST_F(SettingsWindow, TabChosenInOneWindowShowsInAnother) {
    {
        // The block destroys the first window before the second is built, so only state kept by
        // the process can carry the tab over.
        SettingsUi first;
        EXPECT_FALSE(first.shows("check", "One at a time"));
        first.click("button", "Performance");
        EXPECT_TRUE(first.shows("check", "One at a time"));
    }
    SettingsUi second;
    EXPECT_TRUE(second.shows("check", "One at a time"));
}

TEST_F(SettingsWindow, FileTypesApplyIsEnabledByPendingChangesOnly) {
    SettingsUi ui;
    // Set before the File types page is first drawn, so the page finds ARJ already handled by this
    // application.
    ui.store.ours = {"application/x-arj"};
    ui.click("button", "File types");
    EXPECT_FALSE(ui.shows("text", "com.velmora.zarnik.desktop is not installed"));
    ui.click("button", "Apply");  // greyed
    EXPECT_TRUE(ui.store.set_calls.empty());
    ui.click("check", "ARJ");  // ours: unticking it is no change
    ui.click("button", "Apply");
    EXPECT_TRUE(ui.store.set_calls.empty());
    ui.click("check", "Other archives");  // mixed: ticks the group
    EXPECT_TRUE(dialogs::ticks_of(dialogs::settings_window_state().file_types,
                                  dialogs::group_extensions(dialogs::FILE_TYPE_GROUPS[1]))
                    .all);
    // Ticks are pending now, so Apply can be clicked, but the store does not know the application:
    // nothing is set and the page says why.
    ui.store.known = false;
    ui.click("button", "Apply");
    EXPECT_TRUE(ui.store.set_calls.empty());
    EXPECT_TRUE(ui.shows("text", "com.velmora.zarnik.desktop is not installed"));
    // Once the application is known, the same button reaches the store and the message from the
    // failed attempt goes away.
    ui.store.known = true;
    ui.click("button", "Common");
    ui.click("button", "Apply");
    EXPECT_EQ(ui.store.set_calls.size(), 18u);
    EXPECT_FALSE(ui.shows("text", "com.velmora.zarnik.desktop is not installed"));
    EXPECT_FALSE(ui.saved());  // the page changes no setting
}
