/*
 * Plays the jobs' side of the questions a window puts to its user. A helper queues a prompt
 * holding the sending end of a channel and hands the test the receiving end; answering the front
 * prompt sends the reply and removes the prompt from the queue. Dropping the receiver stands for a
 * job that has gone away. The later tests follow the typed password itself, checking that it is
 * wiped when nobody takes it and that the toolkit's text field keeps no trace of it.
 */
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>

#include "codecs/secure.hpp"
#include "headless.hpp"
#include "shell_fakes.hpp"
#include "vitrine/jobs/draw.hpp"
#include "vitrine/jobs/prompts.hpp"
#include "vitrine/window/archive_window.hpp"

using namespace vitrine;
using arkiv::OverwriteChoice;
using shell_test::Shell;

namespace {

using Choices = codecs::Receiver<OverwriteChoice>;
using PasswordAnswers = codecs::Receiver<std::optional<arkiv::Password>>;

// The caller must keep the returned receiver for as long as the job is meant to be listening.
Choices ask_overwrite(window::ArchiveWindow& window, uint64_t job) {
    auto [reply, answers] = codecs::unbounded_channel<OverwriteChoice>();
    window.prompts.push_back({job, conveyor::OverwritePrompt{{}, std::move(reply)}});
    // Names from a structured binding are not moved implicitly on return, so the move is spelled
    // out.
    return std::move(answers);
}

// Like the overwrite helper, but the answer is an optional password: an empty optional means the
// user cancelled.
PasswordAnswers ask_password(window::ArchiveWindow& window, uint64_t job, uint32_t attempt = 0) {
    auto [reply, answers] = codecs::unbounded_channel<std::optional<arkiv::Password>>();
    window.prompts.push_back({job, conveyor::PasswordPrompt{"/x/locked.zip", {}, attempt, std::move(reply)}});
    return std::move(answers);
}

// Wiped buffers of at least this size that were all zeros afterwards.
size_t wiped_secrets = 0;
// Smaller wipes are ignored. It is set to the length of the secret before the observer is
// installed, so wipes of short buffers do not count.
size_t secret_size = 0;
// Receives just an address and a size, so it keeps its count in the file's variables. The buffer
// must already be zeroed when this is called, or it is not counted.
void count_wipe(const void* data, size_t bytes) {
    const auto* p = static_cast<const unsigned char*>(data);
    if (bytes >= secret_size && std::all_of(p, p + bytes, [](unsigned char b) { return b == 0; })) ++wiped_secrets;
}

}  // namespace

// Cancel has no form for all: with the box ticked it still sends plain Cancel, while the other
// three buttons change to their All choice.
TEST(JobPrompts, QuestionsAreAnsweredInTurnWithTheirAllForms) {
    Shell shell;
    window::ArchiveWindow& window = shell.main();
    struct Case {
        jobs::OverwriteButton button;
        bool all;
        OverwriteChoice sent;
    };
    const Case cases[] = {
        {jobs::OverwriteButton::Overwrite, false, OverwriteChoice::Overwrite},
        {jobs::OverwriteButton::Skip, false, OverwriteChoice::Skip},
        {jobs::OverwriteButton::Rename, false, OverwriteChoice::Rename},
        {jobs::OverwriteButton::Overwrite, true, OverwriteChoice::OverwriteAll},
        {jobs::OverwriteButton::Skip, true, OverwriteChoice::SkipAll},
        {jobs::OverwriteButton::Rename, true, OverwriteChoice::RenameAll},
        {jobs::OverwriteButton::Cancel, false, OverwriteChoice::Cancel},
        {jobs::OverwriteButton::Cancel, true, OverwriteChoice::Cancel},
    };
    for (const Case& c : cases) {
        // Two jobs ask at once: the first is answered first, the second waits its turn.
        Choices first = ask_overwrite(window, 1), second = ask_overwrite(window, 2);
        window.apply_to_all = c.all;
        jobs::answer_front_prompt(window, shell.shared(), jobs::overwrite_choice(c.button, window.apply_to_all));
        EXPECT_EQ(first.try_recv(), c.sent);
        EXPECT_FALSE(second.try_recv());
        EXPECT_FALSE(window.apply_to_all);  // clear again for the next question
        // Stops here if the queue is empty, since front() on it would be undefined.
        ASSERT_EQ(window.prompts.size(), 1u);
        EXPECT_EQ(window.prompts.front().job, 2u);
        jobs::answer_front_prompt(window, shell.shared(), OverwriteChoice::Skip);
        EXPECT_EQ(second.try_recv(), OverwriteChoice::Skip);
        EXPECT_TRUE(window.prompts.empty());
    }
    // A job that stopped listening: the answer goes nowhere, without a word.
    { Choices gone = ask_overwrite(window, 3); }
    // The receiver died with the block above, so the send finds no listener. The prompt must still
    // leave the queue, or it would block the ones behind it.
    jobs::answer_front_prompt(window, shell.shared(), OverwriteChoice::Overwrite);
    EXPECT_TRUE(window.prompts.empty());
}

TEST(JobPrompts, PasswordsAreRememberedWhenAskedAndWipedWhenNobodyTakesThem) {
    Shell shell;
    window::ArchiveWindow& window = shell.main();
    PasswordAnswers kept = ask_password(window, 1);
    window.prompt_password.text.assign("open sesame");
    window.prompt_password.remember = true;
    jobs::answer_front_prompt(window, shell.shared(), jobs::unlock(window.prompt_password));
    EXPECT_TRUE(window.prompt_password.text.empty());
    auto sent = kept.try_recv();
    // There are two optionals to tell apart: the outer one says whether an answer arrived, the
    // inner one whether it carries a password.
    ASSERT_TRUE(sent && *sent);
    EXPECT_EQ((*sent)->view(), "open sesame");
    EXPECT_EQ(shell.shared().session_passwords.at("/x/locked.zip").view(), "open sesame");

    // Not remembered; an empty field sends an empty password; Cancel sends none.
    shell.shared().session_passwords.clear();
    PasswordAnswers plain = ask_password(window, 2);
    window.prompt_password.remember = false;
    // The field is still empty from the first unlock, which took its text. The job therefore gets
    // a password of no characters, which is not the same as getting none.
    jobs::answer_front_prompt(window, shell.shared(), jobs::unlock(window.prompt_password));
    sent = plain.try_recv();
    ASSERT_TRUE(sent && *sent);
    EXPECT_TRUE((*sent)->empty());
    EXPECT_TRUE(shell.shared().session_passwords.empty());
    PasswordAnswers refused = ask_password(window, 3);
    // A default answer carries no password, which is what Cancel sends.
    jobs::answer_front_prompt(window, shell.shared(), jobs::PasswordAnswer{});
    sent = refused.try_recv();
    ASSERT_TRUE(sent);
    EXPECT_FALSE(*sent);

    // The job went away: the typed password is wiped as it is dropped.
    { PasswordAnswers gone = ask_password(window, 4); }
    secret_size = std::strlen("dropped secret");
    wiped_secrets = 0;
    codecs::set_wipe_observer(count_wipe);
    window.prompt_password.text.assign("dropped secret");
    // Read after the field is filled, so a wipe caused by storing the text cannot pass for the
    // wipe of the dropped answer.
    size_t before = wiped_secrets;
    jobs::answer_front_prompt(window, shell.shared(), jobs::unlock(window.prompt_password));
    // Taken out before the checks, so that wipes in later tests do not reach the counter.
    codecs::set_wipe_observer(nullptr);
    EXPECT_GT(wiped_secrets, before);
    EXPECT_TRUE(window.prompts.empty());
}

// The entry counts as newer when both times are known and its own is strictly later. The first
// number decides before the second: {99, 999} is older than {100, 5}, while {100, 6} is newer.
TEST(JobPrompts, OverwriteDetailsTellTheNewerEntry) {
    arkiv::OverwriteRequest request;
    EXPECT_FALSE(jobs::entry_is_newer(request));  // no times
    request.existing_modified = arkiv::Timestamp{100, 5};
    EXPECT_FALSE(jobs::entry_is_newer(request));  // the entry has none
    request.entry.modified = arkiv::Timestamp{100, 5};
    EXPECT_FALSE(jobs::entry_is_newer(request));
    request.entry.modified = arkiv::Timestamp{100, 6};
    EXPECT_TRUE(jobs::entry_is_newer(request));
    request.entry.modified = arkiv::Timestamp{99, 999};
    EXPECT_FALSE(jobs::entry_is_newer(request));
}

namespace {

// Whether any run of four characters of the secret is left anywhere in the toolkit's editing state,
// spare capacity and undo record included.
bool state_holds(const ImGuiInputTextState& state, std::string_view secret) {
    // Searches the whole capacity, not the text's length, because characters past the current end
    // stay in memory after text is shortened.
    auto holds_bytes = [&](const char* data, int capacity) {
        if (data == nullptr) return false;
        std::string_view all(data, static_cast<size_t>(capacity));
        // A partly overwritten secret is found too: the 13 letters of "hunter2secret" give ten
        // runs of four, and one match is enough.
        for (size_t i = 0; i + 4 <= secret.size(); ++i)
            if (all.find(secret.substr(i, 4)) != std::string_view::npos) return true;
        return false;
    };
    // The wide buffers hold one ImWchar for each character, so they are compared element by
    // element, not as bytes.
    auto holds_wide = [&](const ImWchar* data, int capacity) {
        if (data == nullptr) return false;
        for (size_t i = 0; i + 4 <= secret.size(); ++i)
            for (int at = 0; at + 4 <= capacity; ++at)
                if (std::equal(secret.begin() + long(i), secret.begin() + long(i) + 4, data + at,
                               [](char c, ImWchar w) { return ImWchar(static_cast<unsigned char>(c)) == w; }))
                    return true;
        return false;
    };
    return holds_bytes(state.TextA.Data, state.TextA.Capacity) ||
           holds_bytes(state.InitialTextA.Data, state.InitialTextA.Capacity) ||
           holds_wide(state.TextW.Data, state.TextW.Capacity) ||
           holds_wide(state.Stb.undostate.undo_char, IM_ARRAYSIZE(state.Stb.undostate.undo_char));
}

}  // namespace

// Types a password into the real prompt, then leaves it once by Enter and once by Cancel, each
// time with a new shell and toolkit context so that no editing state carries over.
TEST(JobPrompts, NoTypedPasswordStaysWithTheToolkitAfterUnlockOrClose) {
    const std::string secret = "hunter2secret";
    for (bool by_enter : {true, false}) {
        Shell shell;
        headless::Context ui;
        window::ArchiveWindow& window = shell.main();
        PasswordAnswers answers = ask_password(window, 1);
        // Every frame uses this same drawing. The fixed position and size keep the button in place
        // while the pointer searches for it.
        auto draw = [&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(500, 400));
            ImGui::Begin("job_window");
            ImGui::PushItemWidth(440);
            jobs::show_prompt(window, shell.shared(), window_palette(true));
            ImGui::PopItemWidth();
            ImGui::End();
        };
        ui.frame(draw);
        ui.frame(draw);  // the field has taken the keyboard
        ui.type(secret, draw);
        ui.type("x", draw);
        ui.key(headless::Backspace, draw);  // an edit for the undo record
        ASSERT_EQ(window.prompt_password.text.view(), secret);
        // Proves that the search can find the secret while it is being edited. Without this, the
        // final check would also pass if the search looked in the wrong place.
        ASSERT_TRUE(state_holds(GImGui->InputTextState, secret));
        if (by_enter) {
            ui.key(headless::Enter, draw);
            auto sent = answers.try_recv();
            ASSERT_TRUE(sent && *sent);
            EXPECT_EQ((*sent)->view(), secret);
        } else {
            // Cancel, found where the pointer hovers it; the text stays in the window's own storage.
            ImGuiWindow* drawn = ImGui::FindWindowByName("job_window");
            ASSERT_NE(drawn, nullptr);
            int job = 1;
            // Rebuilds the button's id as the toolkit does: the label hashed with the job number's
            // id as seed, which is itself seeded with the window's id. If the prompt nested its
            // ids differently, the scan below would find nothing.
            ImGuiID cancel = ImHashStr("Cancel", 0, ImHashData(&job, sizeof job, drawn->ID));
            std::optional<ImVec2> at;
            // Tries the window in steps of 4 down and 16 across, drawing a frame at each point
            // because hovering is worked out while drawing. Both loops stop at the first hit.
            for (float y = 0; y < 300 && !at; y += 4)
                for (float x = 0; x < 440 && !at; x += 16) {
                    ImGui::GetIO().MousePos = ImVec2(x, y);
                    ui.frame(draw);
                    if (GImGui->HoveredId == cancel) at = ImVec2(x, y);
                }
            ASSERT_TRUE(at);
            ui.click(*at, draw);
            auto sent = answers.try_recv();
            ASSERT_TRUE(sent);
            EXPECT_FALSE(*sent);
            // Cancel leaves the typed text in the window's own field, so the check below is about
            // the toolkit's copies alone.
            EXPECT_EQ(window.prompt_password.text.view(), secret);
        }
        EXPECT_TRUE(window.prompts.empty());
        EXPECT_FALSE(state_holds(GImGui->InputTextState, secret)) << (by_enter ? "Unlock" : "Cancel");
    }
}
