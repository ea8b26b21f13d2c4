// The drawing layer of a window's frame: the menu bar, the six panels at their sizes with their
// margins, fills and separators, then the actions, the sheets and the dialogs.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "vitrine/add_dialog/add_dialog.hpp"
#include "vitrine/app/shared.hpp"
#include "vitrine/extract/sheet.hpp"
#include "vitrine/jobs/progress.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/host/host.hpp"
#include "vitrine/palette.hpp"
#include "vitrine/window/archive_window.hpp"
#include "vitrine/window/passwords.hpp"
#include "vitrine/window/slots.hpp"

namespace vitrine::window {

namespace {

struct Margins {
    float left, right, top, bottom;
};

enum class Seam { None, Top, Left, Right };

// A panel of the frame: a child window at a screen rectangle with its fill and margins (points),
// a separator on its inner edge when asked. Returns the height its content took, in points.
template <class Body>
float panel(const char* name, ImVec2 min, ImVec2 size, Color fill, Margins m, Seam seam, Body body) {
    float s = host::ui_scale();
    ImGui::SetCursorScreenPos(min);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, fill.packed());
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 0);
    ImGui::BeginChild(name, ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
    float top = m.top * s;
    ImGui::SetCursorPos(ImVec2(m.left * s, top));
    const ImVec2 inner_max(min.x + size.x - m.right * s, min.y + size.y - m.bottom * s);
    ImGui::PushClipRect(ImVec2(min.x + m.left * s, min.y + top), inner_max, true);
    // The body's available room ends at the right and bottom margins too, as the clip does: a body
    // that fills what is available (a picture, a box, a right-aligned control) then keeps the margin.
    ImGuiWindow* child = ImGui::GetCurrentWindow();
    child->ContentRegionRect.Max = inner_max;
    child->WorkRect.Max = inner_max;
    ImGui::PushItemWidth(std::max(size.x - (m.left + m.right) * s, 1.0f));
    ImGui::BeginGroup();
    body();
    ImGui::EndGroup();
    float used = ImGui::GetItemRectSize().y / s;
    ImGui::PopItemWidth();
    ImGui::PopClipRect();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImU32 line = ImGui::GetColorU32(ImGuiCol_Separator);
    ImVec2 max(min.x + size.x, min.y + size.y);
    switch (seam) {
        case Seam::None: break;
        case Seam::Top: draw->AddLine(min, ImVec2(max.x, min.y), line); break;
        case Seam::Left: draw->AddLine(min, ImVec2(min.x, max.y), line); break;
        case Seam::Right: draw->AddLine(ImVec2(max.x - 1, min.y), ImVec2(max.x - 1, max.y), line); break;
    }
    ImGui::EndChild();
    return used;
}

// The measured content height of a bar, at least 20 points; another frame when it changed.
void settle(float& stored, float measured) {
    float wanted = std::max(measured, 20.0f);
    if (wanted != stored) {
        stored = wanted;
        host::request_repaint();
    }
}

// A handle on a side panel's inner edge that drags its width within its limits.
void splitter(const char* id, ImVec2 at, float height, float& width, float min_width, float max_width,
              bool grows_right) {
    float s = host::ui_scale();
    float grip = 6 * s;
    ImGui::SetCursorScreenPos(ImVec2(at.x - grip / 2, at.y));
    ImGui::InvisibleButton(id, ImVec2(grip, std::max(height, 1.0f)));
    if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    if (ImGui::IsItemActive()) {
        float delta = ImGui::GetIO().MouseDelta.x / s;
        width = std::clamp(width + (grows_right ? delta : -delta), min_width, max_width);
    }
}

}  // namespace

void ArchiveWindow::draw_frame(host::Host& host, app::AppShared& shared, const FrameFacts& facts) {
    const float menu_h = menu::menu_bar(*this, host, shared);

    const WindowPalette& palette = window_palette(host::dark());
    const float s = host::ui_scale();
    // The host's window covers the native window without margins; the panels fill it.
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImVec2 origin = viewport->Pos;
    const float width = viewport->Size.x, height = viewport->Size.y;
    float y = origin.y + menu_h;

    float toolbar_h = (panels.toolbar + 4 + 4) * s;
    float used = panel("toolbar", ImVec2(origin.x, y), ImVec2(width, toolbar_h), palette[0], {10, 10, 4, 4}, Seam::None,
                       [&] { menu::toolbar(*this, host, shared); });
    settle(panels.toolbar, used);
    y += toolbar_h;

    float path_bar_h = (panels.path_bar + 6 + 6) * s;
    used = panel("path_bar", ImVec2(origin.x, y), ImVec2(width, path_bar_h), palette[0], {10, 10, 6, 6}, Seam::None,
                 [&] { viewer::path_bar(facts.listing_shown, *this, host, shared); });
    settle(panels.path_bar, used);
    y += path_bar_h;

    float status_h = (panels.status_bar + 5 + 5) * s;
    float bottom = origin.y + height - status_h;
    used = panel("status_bar", ImVec2(origin.x, bottom), ImVec2(width, status_h), palette[0], {12, 12, 5, 5}, Seam::Top,
                 [&] { show_status_bar(*this, shared, facts.jobs); });
    settle(panels.status_bar, used);

    const float middle_h = std::max(bottom - y, 0.0f);
    float left = origin.x, right = origin.x + width;
    if (shared.settings.view.tree && facts.side_panels) {
        float w = panels.sidebar * s;
        panel("sidebar", ImVec2(left, y), ImVec2(w, middle_h), palette[1], {6, 6, 6, 6}, Seam::Right,
              [&] { show_sidebar(*this, shared); });
        splitter("##sidebar_edge", ImVec2(left + w, y), middle_h, panels.sidebar, 150, 420, true);
        left += w;
    }
    if (shared.settings.view.preview && facts.side_panels) {
        if (preview::run_preview_loader(*this, host, shared)) check_wrong_password(*this, shared, host.input_time());
        float w = panels.preview * s;
        panel("preview", ImVec2(right - w, y), ImVec2(w, middle_h), palette[1], {12, 12, 12, 12}, Seam::Left,
              [&] { preview::preview_pane(*this, host, shared); });
        splitter("##preview_edge", ImVec2(right - w, y), middle_h, panels.preview, 220, 560, false);
        right -= w;
    }
    panel("central", ImVec2(left, y), ImVec2(std::max(right - left, 0.0f), middle_h), palette[1], {8, 8, 4, 4},
          Seam::None, [&] { start::central_panel(*this, host, shared); });

    viewer::dispatch(*this, host, shared);
    extract::extract_sheet(*this, host, shared);
    add_dialog::show(*this, host, shared);
    dialogs::show(*this, host, shared);
    jobs::progress_layer(*this, host, shared, facts.jobs);
}

}  // namespace vitrine::window
