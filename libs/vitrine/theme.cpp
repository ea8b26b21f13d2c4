#include "vitrine/theme.hpp"

#include <algorithm>

#include "osbridge/appearance.hpp"
#include "vitrine/fonts.hpp"
#include "vitrine/palette.hpp"

namespace vitrine {

bool theme_is_dark(settings::Theme theme) {
    switch (theme) {
        case settings::Theme::Dark: return true;
        case settings::Theme::Light: return false;
        case settings::Theme::System: break;
    }
    return osbridge::appearance::system_prefers_dark().value_or(true);
}

ImGuiStyle make_style(bool dark, float scale) {
    ImGuiStyle style;
    // Everything the theme does not set keeps the toolkit's own look for that theme.
    if (dark)
        ImGui::StyleColorsDark(&style);
    else
        ImGui::StyleColorsLight(&style);
    const ThemeVisuals& v = theme_visuals(dark);

    style.ItemSpacing = ImVec2(8, 6);
    style.WindowPadding = ImVec2(14, 14);
    // A button's label keeps 10 x 5 points from its border; the vertical padding grows so that a
    // widget of body text reaches the minimum height.
    style.FramePadding = ImVec2(10, 5);
    style.WindowRounding = v.window_rounding;
    style.ChildRounding = v.window_rounding;
    style.PopupRounding = v.menu_rounding;
    style.FrameRounding = v.widget_rounding;
    style.GrabRounding = v.widget_rounding;
    style.WindowBorderSize = v.window_border_width;
    style.PopupBorderSize = v.window_border_width;
    style.FrameBorderSize = v.inactive.border_width;

    ImVec4* c = style.Colors;
    c[ImGuiCol_Text] = v.non_interactive.text.vec();
    c[ImGuiCol_WindowBg] = v.panel_fill.vec();
    c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_PopupBg] = v.window_fill.vec();
    c[ImGuiCol_Border] = v.window_border.vec();
    c[ImGuiCol_Separator] = v.non_interactive.border.vec();
    c[ImGuiCol_FrameBg] = v.text_field_fill.vec();
    c[ImGuiCol_FrameBgHovered] = v.hovered.fill.vec();
    c[ImGuiCol_FrameBgActive] = v.pressed.fill.vec();
    c[ImGuiCol_Button] = v.inactive.fill.vec();
    c[ImGuiCol_ButtonHovered] = v.hovered.fill.vec();
    c[ImGuiCol_ButtonActive] = v.pressed.fill.vec();
    c[ImGuiCol_Header] = v.selection_fill.vec();
    c[ImGuiCol_HeaderHovered] = v.hovered.fill.vec();
    c[ImGuiCol_HeaderActive] = v.pressed.fill.vec();
    c[ImGuiCol_TextSelectedBg] = v.selection_fill.vec();
    c[ImGuiCol_NavHighlight] = v.selection_border.vec();
    c[ImGuiCol_CheckMark] = v.selection_border.vec();
    c[ImGuiCol_TableRowBgAlt] = v.faint_fill.vec();
    // The toolkit's table headers and column lines (light style), and its title bars and resize
    // grips (both styles), are blue.
    c[ImGuiCol_TableHeaderBg] = v.inactive.fill.vec();
    c[ImGuiCol_TableBorderLight] = v.window_border.vec();
    c[ImGuiCol_TableBorderStrong] = v.hovered.border.vec();
    c[ImGuiCol_TitleBg] = v.inactive.fill.vec();
    c[ImGuiCol_TitleBgActive] = v.inactive.fill.vec();
    c[ImGuiCol_TitleBgCollapsed] = v.inactive.fill.vec();
    c[ImGuiCol_ResizeGrip] = v.window_border.vec();
    c[ImGuiCol_ResizeGripHovered] = v.hovered.border.vec();
    c[ImGuiCol_ResizeGripActive] = v.selection_border.vec();
    c[ImGuiCol_MenuBarBg] = v.panel_fill.vec();
    c[ImGuiCol_ScrollbarBg] = v.deepest_fill.vec();

    style.ScaleAllSizes(scale);
    // Unrounded, after scaling: the toolkit's scaling rounds down, which would lose the minimum.
    float body_points = text_style_points(TextStyle::Body);
    style.FramePadding.y = std::max(5.0f, (min_widget_height - body_points) / 2) * scale;
    return style;
}

}  // namespace vitrine
