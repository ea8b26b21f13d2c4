/*
 * Pins the colours and measures that make_style and window_palette give for the dark and the light
 * look. Both take the look as a bool, true for dark, and make_style also takes a scale that
 * multiplies the measures. Colours are written as 0 to 255 and turned into ImGui's 0 to 1 floats
 * by a small helper before they are compared.
 */
#include <gtest/gtest.h>

#include "vitrine/palette.hpp"
#include "vitrine/theme.hpp"

namespace {
ImVec4 rgb(int r, int g, int b) { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f); }
// Compares within a few float rounding steps, since the style may reach the same fraction by
// another calculation.
void expect_color(const ImVec4& actual, const ImVec4& expected) {
    EXPECT_FLOAT_EQ(actual.x, expected.x);
    EXPECT_FLOAT_EQ(actual.y, expected.y);
    EXPECT_FLOAT_EQ(actual.z, expected.z);
    EXPECT_FLOAT_EQ(actual.w, expected.w);
}
}  // namespace

TEST(Theme, ForcedThemesAndTheirStyles) {
    EXPECT_TRUE(vitrine::theme_is_dark(vitrine::settings::Theme::Dark));
    EXPECT_FALSE(vitrine::theme_is_dark(vitrine::settings::Theme::Light));

    // Both styles are made at scale 1, so the measures checked on them are the unscaled ones.
    ImGuiStyle dark = vitrine::make_style(true, 1.0f), light = vitrine::make_style(false, 1.0f);
    expect_color(dark.Colors[ImGuiCol_WindowBg], rgb(17, 18, 20));
    expect_color(light.Colors[ImGuiCol_WindowBg], rgb(246, 246, 248));
    expect_color(dark.Colors[ImGuiCol_Text], rgb(232, 232, 236));
    expect_color(light.Colors[ImGuiCol_Button], rgb(237, 237, 242));
    expect_color(dark.Colors[ImGuiCol_ButtonActive], rgb(46, 38, 69));
    // Table headers, column lines, title bars and grips are the palette's, not the toolkit's blue.
    expect_color(light.Colors[ImGuiCol_TableHeaderBg], rgb(237, 237, 242));
    expect_color(light.Colors[ImGuiCol_TableBorderLight], rgb(225, 225, 232));
    expect_color(dark.Colors[ImGuiCol_TableBorderStrong], rgb(59, 60, 69));
    expect_color(dark.Colors[ImGuiCol_TitleBgActive], rgb(34, 35, 40));
    expect_color(dark.Colors[ImGuiCol_ResizeGrip], rgb(42, 43, 49));
    EXPECT_EQ(dark.ItemSpacing.x, 8);
    EXPECT_EQ(dark.ItemSpacing.y, 6);
    EXPECT_EQ(dark.WindowPadding.x, 14);
    EXPECT_EQ(dark.FramePadding.x, 10);
    // A body-text button is at least the minimum widget height.
    EXPECT_GE(13.5f + 2 * dark.FramePadding.y, vitrine::min_widget_height);
    EXPECT_EQ(dark.FrameRounding, 8);
    EXPECT_EQ(dark.WindowRounding, 12);

    // ItemSpacing.x goes from 8 to 16 here, and a vertical window padding of 28 means 14 at scale
    // 1.
    ImGuiStyle doubled = vitrine::make_style(true, 2.0f);
    EXPECT_EQ(doubled.ItemSpacing.x, 16);
    EXPECT_EQ(doubled.WindowPadding.y, 28);
}

// Entry 0 is the same colour the styles use for the window background. In the last check only the
// alpha changes: 255 × 0.14 is 35.7, which rounds to 36.
TEST(Palette, EntriesOfBothLooks) {
    EXPECT_EQ(vitrine::window_palette(true)[0], (vitrine::Color{17, 18, 20, 255}));
    EXPECT_EQ(vitrine::window_palette(false)[0], (vitrine::Color{246, 246, 248, 255}));
    EXPECT_EQ(vitrine::window_palette(true)[16], (vitrine::Color{255, 107, 107, 255}));
    EXPECT_EQ(vitrine::window_palette(false)[10], (vitrine::Color{232, 149, 15, 255}));
    // The badge's tint: the colour at 14 %, rounded.
    EXPECT_EQ((vitrine::Color{245, 165, 36, 255}.faded(0.14f)), (vitrine::Color{245, 165, 36, 36}));
}
