/*
 * Checks how single dialog widgets answer the mouse, using a headless toolkit context. Each test
 * wraps its widget in in_window and draws one frame so that the widget's place is known, then
 * clicks there and compares the value and the number of reported changes. The draw lambdas write
 * to locals of the test, and these carry the widget's rectangle out and its value from frame to
 * frame.
 */
#include <gtest/gtest.h>

#include <array>

#include "headless.hpp"
#include "vitrine/dialogs/settings_checkbox.hpp"
#include "vitrine/widgets/dialog_widgets.hpp"

namespace {

// Draws the widget alone at the top left of a plain window.
template <class Draw>
std::function<void()> in_window(Draw draw) {
    // The draw function is copied into the result because the parameter is gone once in_window
    // returns. What that function captured by reference must still outlive every frame.
    return [draw] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 400));
        ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
        draw();
        ImGui::End();
    };
}

}  // namespace

TEST(DialogWidgets, MixedCheckboxBecomesCheckedOnClick) {
    headless::Context ui;
    bool value = false, changed_seen = false;
    int changes = 0;
    ImRect box;
    auto draw = in_window([&] {
        bool changed = vitrine::dialogs::settings_checkbox(value, true, "Archives");
        // LastItemData describes the item submitted last, so it has to be read right after the
        // widget and before anything else is drawn.
        box = ImGui::GetCurrentContext()->LastItemData.Rect;
        changes += changed;
        changed_seen |= changed;
    });
    ui.frame(draw);
    EXPECT_FALSE(changed_seen);
    ui.click(headless::centre(box), draw);
    EXPECT_TRUE(value);
    EXPECT_EQ(changes, 1);  // in the one frame of the click
    // The mixed argument is still true here, yet the click turns the checked value off: only the
    // first click, from false, leads to checked.
    ui.click(headless::centre(box), draw);
    EXPECT_FALSE(value);
    EXPECT_EQ(changes, 2);
}

TEST(DialogWidgets, FolderModeChoiceReportsOnlyAnotherRule) {
    headless::Context ui;
    auto folder = vitrine::settings::FolderMode::Always;
    int changes = 0;
    ImVec2 start;
    auto draw = in_window([&] {
        start = ImGui::GetCursorScreenPos();
        changes += vitrine::widgets::folder_mode_choice(folder);
    });
    ui.frame(draw);
    // The cells as the choice lays them out: 3 points of track margin, labels + 16 wide, 2 apart.
    ImFont* font = ImGui::GetFont();
    auto width = [&](const char* label) { return font->CalcTextSizeA(12.5f, FLT_MAX, 0, label).x + 16; };
    float smart = width("Smart folder"), always = width("Always folder");
    // From the left edge this skips the 3 points of margin, the whole Smart cell and the gap of 2,
    // then goes half of its own width in. The label widths come from the font, so the points
    // follow a change of font.
    ImVec2 always_cell(start.x + 3 + smart + 2 + always / 2, start.y + 15);
    ImVec2 smart_cell(start.x + 3 + smart / 2, start.y + 15);

    ui.click(always_cell, draw);  // the rule already chosen
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(folder, vitrine::settings::FolderMode::Always);
    ui.click(smart_cell, draw);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(folder, vitrine::settings::FolderMode::Smart);
}

TEST(DialogWidgets, DisabledPrimaryButtonNeverClicks) {
    headless::Context ui;
    // The enabled round shows that the click does land on the button, so the 0 of the disabled
    // round is not just a miss.
    for (bool enabled : {false, true}) {
        int clicks = 0;
        ImRect button;
        auto draw = in_window([&] {
            clicks += vitrine::widgets::primary_button("Save", enabled);
            button = ImGui::GetCurrentContext()->LastItemData.Rect;
        });
        ui.frame(draw);
        ui.click(headless::centre(button), draw);
        EXPECT_EQ(clicks, enabled ? 1 : 0);
    }
}

TEST(DialogWidgets, SwitchRowTogglesOnAClickAnywhereOnIt) {
    headless::Context ui;
    bool value = false;
    ImRect row;
    auto draw = in_window([&] {
        vitrine::widgets::switch_row(value, "Encrypt file names", "Hide names inside 7z and RAR archives");
        row = ImGui::GetCurrentContext()->LastItemData.Rect;
    });
    ui.frame(draw);
    EXPECT_NEAR(row.GetHeight(), 42, 0.01);
    // 34 points down is still inside the row's 42, but away from the title line and from the row's
    // right end.
    ui.click(ImVec2(row.Min.x + 12, row.Min.y + 34), draw);  // on the description
    EXPECT_TRUE(value);
}
