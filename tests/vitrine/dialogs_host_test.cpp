/*
 * Drives the host that draws all of a window's dialogs, through run_host in a headless toolkit
 * context. Window bundles the dialog state, the notice, the shared data and a fake keychain with
 * RecordingSlots, which stands in for the window's own actions and notes each call. A test sets
 * the state, draws frames, sends keys or clicks, and then reads which dialogs are left and what
 * was recorded. Other tests call the helpers behind the dialogs directly: notice answers, content
 * classes and repair paths. The password tests also search the toolkit's own text buffers, since
 * wiping the dialog's fields alone would leave copies there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <stdlib.h>

#include "fake_keychain.hpp"
#include "headless.hpp"
#include "osbridge/paths.hpp"
#include "testkit.hpp"
#include "vitrine/dialogs/host.hpp"
#include "vitrine/dialogs/modal.hpp"
#include "vitrine/dialogs/quick_view_content.hpp"
#include "vitrine/widgets/widgets.hpp"

using namespace vitrine;

namespace {

// A window whose confirmation is a plain modal and whose actions are recorded.
struct RecordingSlots : dialogs::WindowSlots {
    // confirming works as the open state: it stays true until the modal reports a dismissal, and a
    // test sets it to show the confirmation.
    bool confirming = false, confirmation_dismissed = false;
    std::vector<uint64_t> retried;
    int previews_reloaded = 0;

    bool has_confirmation() const override { return confirming; }
    void confirmation(const WindowPalette&, bool topmost) override {
        dialogs::ModalFrame frame = dialogs::begin_modal("confirm_delete", 300, topmost);
        ImGui::TextUnformatted("Delete 3 items?");
        // The modal is ended before its result is acted on, so begin and end stay paired in the
        // frame that closes it too.
        dialogs::end_modal();
        if (frame.dismissed) {
            confirming = false;
            confirmation_dismissed = true;
        }
    }
    // This is what the settings pages report as "something changed in this frame"; the host saves
    // on it.
    bool settings_change = false;
    bool settings_pages(const WindowPalette&) override { return settings_change; }
    void retry_job(uint64_t job) override { retried.push_back(job); }
    void reload_previews() override { ++previews_reloaded; }

    std::vector<std::filesystem::path> archives;
    // 0 leads to submit_repair and 1 to submit_recovery, as the repair test shows. The initial 2
    // is neither of them.
    uint8_t repair_answer = 2;
    std::vector<std::filesystem::path> repairs, recoveries;
    std::vector<std::filesystem::path> archives_for_command() const override { return archives; }
    uint8_t repair_body(const WindowPalette&, const std::string&, uint8_t, bool) override { return repair_answer; }
    // Only the output path is kept, because that is the part the host works out itself.
    void submit_repair(const std::filesystem::path&, const std::filesystem::path& output) override {
        repairs.push_back(output);
    }
    void submit_recovery(const std::filesystem::path&, const std::filesystem::path& folder) override {
        recoveries.push_back(folder);
    }
};

struct Window {
    dialogs::WindowDialogs dialogs;
    std::optional<dialogs::Notice> notice;
    RecordingSlots slots;
    app::AppShared shared;
    FakeKeychain keychain;
    std::function<void()> draw() {
        // The lambda holds a pointer to this Window, so the object must stay in place for as long
        // as the function is used.
        return [this] { dialogs::run_host(dialogs, notice, slots, shared, keychain); };
    }
};

// The toolkit keeps its windows in drawing order, back to front, so a larger index lies further
// up. An unknown name gives a null pointer that matches no entry, hence -1.
int display_index(const char* name) {
    ImGuiWindow* window = ImGui::FindWindowByName(name);
    const auto& windows = ImGui::GetCurrentContext()->Windows;
    for (int i = 0; i < windows.Size; ++i)
        if (windows[i] == window) return i;
    return -1;
}

// Whether any byte of the secret is still in the toolkit's text-editing state: its buffers over
// their whole capacity and its undo record.
bool text_state_holds_any_byte_of(std::string_view secret) {
    const ImGuiInputTextState& state = ImGui::GetCurrentContext()->InputTextState;
    // One shared character is enough for a hit: with "Zq7#pW!x" a single leftover "q" counts.
    // Zeros are skipped since wiped and unused room holds them. The loop runs to the capacity, not
    // the length, because a shorter text leaves the end of the earlier one in place.
    auto holds = [&](auto* data, int capacity) {
        if (data == nullptr) return false;
        for (int i = 0; i < capacity; ++i)
            if (data[i] != 0 && secret.find(static_cast<char>(data[i])) != std::string_view::npos) return true;
        return false;
    };
    const auto& undo = state.Stb.undostate;
    return holds(state.TextA.Data, state.TextA.Capacity) || holds(state.TextW.Data, state.TextW.Capacity) ||
           holds(state.InitialTextA.Data, state.InitialTextA.Capacity) ||
           holds(undo.undo_char, IM_ARRAYSIZE(undo.undo_char));
}

}  // namespace

TEST(DialogsHost, NoticeLiesAboveTheConfirmationAndTakesEscapeFirst) {
    headless::Context ui;
    Window window;
    window.slots.confirming = true;
    window.notice = dialogs::Notice::error("This archive cannot be modified.");
    auto draw = window.draw();
    ui.frame(draw);
    ui.frame(draw);
    EXPECT_GT(display_index("notice"), display_index("confirm_delete"));
    EXPECT_GT(display_index("confirm_delete"), display_index("##backdrop_confirm_delete"));

    // One key press may close one dialog only: the notice lies on top and takes the first Escape,
    // and the confirmation gets the second.
    ui.key(headless::Escape, draw);
    EXPECT_FALSE(window.notice);
    EXPECT_TRUE(window.slots.confirming);
    ui.key(headless::Escape, draw);
    EXPECT_TRUE(window.slots.confirmation_dismissed);
}

TEST(DialogsHost, EnterDismissesAFailedJobsNoticeWithoutRetrying) {
    headless::Context ui;
    Window window;
    window.notice = dialogs::Notice::job_failed("Extracting a.zip: CRC error", 7);
    auto draw = window.draw();
    ui.frame(draw);
    ui.frame(draw);
    EXPECT_TRUE(window.notice);
    // Enter must mean dismiss here: if it meant retry, job 7 would appear in the retried list.
    ui.key(headless::Enter, draw);
    EXPECT_FALSE(window.notice);
    EXPECT_TRUE(window.slots.retried.empty());
}

TEST(DialogsHost, NoticeAnswers) {
    using dialogs::Notice;
    EXPECT_FALSE(dialogs::notice_look(Notice::Kind::Info).retry);
    EXPECT_FALSE(dialogs::notice_look(Notice::Kind::Error).retry);
    EXPECT_TRUE(dialogs::notice_look(Notice::Kind::JobFailed).retry);
    EXPECT_STREQ(dialogs::notice_look(Notice::Kind::Error).title, "Something went wrong");
    EXPECT_EQ(dialogs::notice_look(Notice::Kind::Info).colour_entry, 13u);
    struct Case {
        Notice notice;
        dialogs::NoticeAnswer answer;
        bool closed;
        bool stays;
        std::optional<uint64_t> retried;
    };
    // The first flag of an answer closes the notice, the second asks for a retry, and closed
    // stands for a dismissal from outside the buttons. Each of them removes the notice, but only a
    // retry on a failed job returns its number, here 9. An info notice has no job, so the same
    // flag gives nothing back.
    const Case cases[] = {
        {Notice::job_failed("x", 9), {false, true}, false, false, 9},
        {Notice::job_failed("x", 9), {true, false}, false, false, std::nullopt},
        {Notice::job_failed("x", 9), {}, true, false, std::nullopt},  // a backdrop click
        {Notice::job_failed("x", 9), {}, false, true, std::nullopt},
        {Notice::info("x"), {false, true}, false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        // The function clears the notice it is given, so it works on a copy of the constant case.
        std::optional<Notice> notice = c.notice;
        EXPECT_EQ(dialogs::apply_notice_answer(notice, c.answer, c.closed), c.retried);
        EXPECT_EQ(notice.has_value(), c.stays);
    }
}

// The typed password is the session default after Save, and the toolkit keeps no byte of it, after
// Save as after a close.
TEST(DialogsHost, TypedPasswordsLeaveNothingInTheTextState) {
    const std::string secret = "Zq7#pW!x";
    for (headless::Key closing : {headless::Enter, headless::Escape}) {
        // Each round gets a new context and window, so text left by the Enter round cannot affect
        // the Escape round.
        headless::Context ui;
        Window window;
        window.dialogs.password_dialog = passwords::open_password_dialog(window.shared);
        auto draw = window.draw();
        // The first field needs some frames to appear and take the keyboard; text typed earlier
        // would reach no field.
        for (int i = 0; i < 3; ++i) ui.frame(draw);
        ui.type(secret, draw);
        // Tab moves to the confirmation field, which needs the same text for the Save by Enter to
        // go through.
        ui.key(headless::Tab, draw);
        ui.type(secret, draw);
        ASSERT_TRUE(window.dialogs.password_dialog);
        EXPECT_EQ(window.dialogs.password_dialog->password.view(), secret);
        EXPECT_EQ(window.dialogs.password_dialog->confirmation.view(), secret);
        EXPECT_TRUE(text_state_holds_any_byte_of(secret));  // the check sees the typed text

        ui.key(closing, draw);
        EXPECT_FALSE(window.dialogs.password_dialog);
        // Only Enter stores the password as the session default; Escape drops what was typed. The
        // saved one also makes the previews reload once, as they may now open.
        EXPECT_EQ(window.shared.default_password.has_value(), closing == headless::Enter);
        if (closing == headless::Enter) {
            EXPECT_EQ(window.shared.default_password->password.view(), secret);
            EXPECT_EQ(window.slots.previews_reloaded, 1);
        }
        EXPECT_FALSE(text_state_holds_any_byte_of(secret)) << closing;
    }
}

// A window closed while the dialog shows: its toolkit context goes with a field still editing the
// password and typed characters not yet taken, and the host wipes both before the toolkit frees them.
TEST(DialogsHost, AWindowClosingOverTheDialogLeavesNothingOfTheTypedPassword) {
    const std::string secret = "Zq7#pW!x";
    headless::Context ui;
    Window window;
    window.dialogs.password_dialog = passwords::open_password_dialog(window.shared);
    auto draw = window.draw();
    for (int i = 0; i < 3; ++i) ui.frame(draw);
    ui.type(secret, draw);
    // No frame follows, so these characters stay untaken. The cast keeps a char with its high bit
    // set from becoming a huge number.
    for (char c : secret) ImGui::GetIO().AddInputCharacter(static_cast<unsigned char>(c));
    ASSERT_TRUE(text_state_holds_any_byte_of(secret));

    // The wipe is called directly, without another frame, as when the window goes away while a
    // field is still being edited.
    widgets::forget_all_text_fields();
    EXPECT_FALSE(text_state_holds_any_byte_of(secret));
    EXPECT_TRUE(ImGui::GetIO().InputQueueCharacters.empty());
}

// A field that hands the editing state to another one (here the form's password to its label) leaves
// nothing of its text in the room the label does not fill, while the form stays open.
TEST(DialogsHost, PasswordFieldLeavesNothingBehindForTheNextField) {
    const std::string secret = "Zq7#pW!xZq7#pW!x";  // longer than the label, and no letter of it
    headless::Context ui;
    Window window;
    window.dialogs.organizer.emplace();
    // Add opens an empty form inside the organizer, and its label field is the first to get the
    // keyboard.
    passwords::apply_organizer_action({passwords::OrganizerActionKind::Add}, window.dialogs.organizer, window.shared,
                                      window.keychain);
    auto draw = window.draw();
    for (int i = 0; i < 3; ++i) ui.frame(draw);  // the label field takes the keyboard
    ui.key(headless::Tab, draw);
    ui.type(secret, draw);
    ASSERT_EQ(window.dialogs.organizer->form->password.view(), secret);
    ui.key(headless::Tab, draw);  // back to the label
    // The label fills 2 places where the password filled 16, so up to 14 old characters would
    // remain behind it if the buffer were not wiped at the change of field.
    ui.type("ab", draw);
    ui.frame(draw);
    EXPECT_EQ(window.dialogs.organizer->form->label, "ab");  // a field reached by Tab starts all selected
    EXPECT_FALSE(text_state_holds_any_byte_of(secret));
    // Escape closes the form, the topmost layer, and leaves the organizer beneath it open.
    ui.key(headless::Escape, draw);
    EXPECT_FALSE(window.dialogs.organizer->form);
    EXPECT_TRUE(window.dialogs.organizer);
}

TEST(DialogsHost, BackdropClickClosesTheTopmostModalOnly) {
    headless::Context ui;
    Window window;
    // Three layers are open at once: the password dialog, the organizer above it and the
    // organizer's form on top.
    window.dialogs.password_dialog = passwords::open_password_dialog(window.shared);
    window.dialogs.organizer.emplace();
    window.dialogs.organizer->form.emplace();
    auto draw = window.draw();
    ui.frame(draw);
    // The point (4, 4) is near the window's corner, outside the modals, so it hits the backdrop.
    // Each click takes away one layer: the form, then the organizer, then the password dialog.
    ui.click(ImVec2(4, 4), draw);
    ASSERT_TRUE(window.dialogs.organizer);
    EXPECT_FALSE(window.dialogs.organizer->form);
    ui.click(ImVec2(4, 4), draw);
    EXPECT_FALSE(window.dialogs.organizer);
    EXPECT_TRUE(window.dialogs.password_dialog);
    ui.click(ImVec2(4, 4), draw);
    EXPECT_FALSE(window.dialogs.password_dialog);
}

// A change in the settings window is saved in its frame; a frame without one writes nothing.
TEST(DialogsHost, SettingsChangeIsSaved) {
    testkit::TempDir config;
    // The variable has to be set before the path is asked for, so that the file lies in the
    // scratch folder and not among the user's real settings.
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    std::filesystem::path file = *osbridge::paths::settings_file();
    headless::Context ui;
    Window window;
    window.dialogs.settings = true;
    // The value differs before the first frame, yet nothing is written then: the host goes by the
    // pages' report of a change and does not compare settings.
    window.shared.settings.jobs.max_parallel = 7;
    auto draw = window.draw();
    ui.frame(draw);
    EXPECT_FALSE(std::filesystem::exists(file));
    window.slots.settings_change = true;
    ui.frame(draw);
    // The environment belongs to the whole process, so it is reset before the ASSERT, which could
    // otherwise leave the test with it still set.
    unsetenv("XDG_CONFIG_HOME");
    ASSERT_TRUE(std::filesystem::exists(file));
    auto bytes = testkit::read_file(file);
    EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("max_parallel = 7"), std::string::npos);
    EXPECT_TRUE(window.dialogs.settings);
}

TEST(DialogsHost, QuickViewContentClassification) {
    // The zero at 8500 lies past the first 8192 bytes, which are all that count in the search for
    // zeros, so the content is still text.
    std::vector<uint8_t> zero_far(9000, 'a');
    zero_far[8500] = 0;
    std::vector<uint8_t> zero_near(10, 'a');
    zero_near[4] = 0;
    std::vector<uint8_t> utf16 = {'h', 0, 'e', 0, 'l', 0, 'l', 0, 'o', 0};
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool image, media;
        dialogs::ViewKind kind;
    };
    using dialogs::ViewKind;
    // A zero byte near the start means binary, except in UTF-16, which is recognised by its mark
    // or, as in "hello", by a zero in every second byte. The image and media flags go before the
    // bytes, and image wins when both are set.
    const Case cases[] = {
        {"empty", {}, false, false, ViewKind::Text},
        {"UTF-8 mark alone", {0xEF, 0xBB, 0xBF}, false, false, ViewKind::Text},
        {"UTF-16 mark", {0xFE, 0xFF, 0, 0, 0, 0}, false, false, ViewKind::Text},
        {"zero in 10 bytes", zero_near, false, false, ViewKind::Binary},
        {"zero in UTF-16 text", utf16, false, false, ViewKind::Text},
        {"zero past 8192", zero_far, false, false, ViewKind::Text},
        {"image", zero_near, true, true, ViewKind::Image},
        {"media", zero_near, false, true, ViewKind::Media},
    };
    for (const Case& c : cases) EXPECT_EQ(dialogs::classify_content(c.bytes, c.image, c.media), c.kind) << c.name;
    EXPECT_EQ(dialogs::quick_view_texture_name(12), "qv-12");
}

TEST(DialogsHost, RepairTargetsSitBesideTheArchive) {
    struct Case {
        std::filesystem::path archive, repaired, recovered;
    };
    // Only the last extension is kept for the repaired file: "backup.tar.gz" gives "backup",
    // "_repaired" and ".gz". The recovery folder has none at all. The dot that starts ".hidden"
    // belongs to the name and is not taken for an extension.
    const Case cases[] = {
        {"/d/data.zip", "/d/data_repaired.zip", "/d/data_recovered"},
        {"/d/backup.tar.gz", "/d/backup_repaired.gz", "/d/backup_recovered"},
        {"/d/noext", "/d/noext_repaired", "/d/noext_recovered"},
        {"/d/README", "/d/README_repaired", "/d/README_recovered"},
        {"/d/.hidden", "/d/.hidden_repaired", "/d/.hidden_recovered"},
        {"/d/photos.tar.gz", "/d/photos_repaired.gz", "/d/photos_recovered"},
        {"/d/data.rar", "/d/data_repaired.rar", "/d/data_recovered"},
    };
    for (const Case& c : cases) {
        dialogs::RepairTargets targets = dialogs::repair_targets(c.archive);
        EXPECT_EQ(targets.repaired, c.repaired);
        EXPECT_EQ(targets.recovered, c.recovered);
    }
}

TEST(DialogsHost, ARepairNeverReplacesAnExistingFileAndEitherChoiceClosesTheWindow) {
    testkit::TempDir dir;
    testkit::write_file(dir / "data_repaired.rar", "earlier");
    headless::Context ui;
    Window window;
    window.slots.archives = {dir / "data.rar"};
    window.dialogs.repair = true;
    window.slots.repair_answer = 0;
    auto draw = window.draw();
    ui.frame(draw);
    ASSERT_EQ(window.slots.repairs.size(), 1u);
    // "data_repaired.rar" is taken by the file written above, so the number 2 goes before the
    // extension.
    EXPECT_EQ(window.slots.repairs[0], dir / "data_repaired (2).rar");
    EXPECT_FALSE(window.dialogs.repair);

    // The repair answer closed the window, so it is opened again for the second choice.
    window.dialogs.repair = true;
    window.slots.repair_answer = 1;
    ui.frame(draw);
    EXPECT_EQ(window.slots.recoveries, (std::vector<std::filesystem::path>{dir / "data_recovered"}));
    EXPECT_FALSE(window.dialogs.repair);

    // Without an archive the answer is ignored and the window stays.
    window.slots.archives.clear();
    window.dialogs.repair = true;
    // The answer is still 1 from before, so it is the empty archive list alone that keeps a second
    // recovery from starting.
    ui.frame(draw);
    EXPECT_TRUE(window.dialogs.repair);
    EXPECT_EQ(window.slots.recoveries.size(), 1u);
}
