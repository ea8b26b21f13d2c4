/*
 * Draws each modal as two windows, a dimmed backdrop over the whole viewport and a centred dialog
 * above it, and paints boxes behind content whose height is known only once it is drawn.
 * begin_modal leaves the dialog open for the caller's content until end_modal, which must follow
 * even when a dismissal was reported. Open boxes are kept on a shared stack between begin_box and
 * end_box.
 */
#include "vitrine/dialogs/modal.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "vitrine/host/context.hpp"

namespace vitrine::dialogs {

namespace {

// Without NoFocusOnAppearing a new backdrop would take the keyboard focus.
constexpr ImGuiWindowFlags backdrop_flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                            ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav |
                                            ImGuiWindowFlags_NoFocusOnAppearing;
constexpr ImGuiWindowFlags dialog_flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                          ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                          ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize;

// Puts the window above every other window of the frame except popups and tooltips (the dialog's own
// menus stay above it); later modals then do the same above it.
void keep_above_windows(ImGuiWindow* window) {
    // The window list runs from back to front, so the walk meets only windows above this one. If
    // those are just popups, tooltips or children, the order stays as it is.
    ImGuiContext& g = *ImGui::GetCurrentContext();
    for (int i = g.Windows.Size - 1; i >= 0 && g.Windows[i] != window; --i) {
        const ImGuiWindow* other = g.Windows[i];
        bool plain =
            (other->Flags & (ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip | ImGuiWindowFlags_ChildWindow)) == 0;
        // WasActive covers a window drawn in the last frame whose turn in this one has not come
        // yet.
        if (plain && (other->Active || other->WasActive)) {
            ImGui::BringWindowToDisplayFront(window);
            return;
        }
    }
}

}  // namespace

ModalFrame begin_modal(const char* id, float width, bool topmost) {
    ModalFrame frame;
    float scale = host::ui_scale();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // The id is part of the name, so stacked modals each have a backdrop of their own.
    std::string backdrop = std::string("##backdrop_") + id;
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0.35f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::Begin(backdrop.c_str(), nullptr, backdrop_flags);
    keep_above_windows(ImGui::GetCurrentWindow());
    // A backdrop covered at the pointer by another window does not count as hovered, so clicks
    // inside the dialog do not dismiss it.
    if (ImGui::IsWindowHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) frame.dismissed = true;
    ImGui::End();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();

    // The pivot of one half puts the dialog's middle on the point: in a viewport 800 wide, a
    // dialog of 380 runs from 210 to 590.
    ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x / 2, viewport->Pos.y + viewport->Size.y / 2),
                            ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowContentSize(ImVec2(width * scale, 0));
    ImGui::Begin(id, nullptr, dialog_flags);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // A dialog measures itself in its first frames and is placed by that size: draw it again then.
    if (ImGui::IsWindowAppearing() || window->HiddenFramesCannotSkipItems > 0) host::request_repaint_after(0);
    // Raised after its backdrop; in the other order the dim layer would cover the dialog.
    keep_above_windows(window);
    if (topmost) {
        ImGuiContext& g = *ImGui::GetCurrentContext();
        // The keyboard belongs to the topmost modal; a menu it opened keeps it while open.
        bool menu_open = g.NavWindow != nullptr && (g.NavWindow->Flags & ImGuiWindowFlags_Popup) != 0;
        // Comparing root windows leaves the focus alone while it is in a child of the dialog.
        if (!menu_open && (g.NavWindow == nullptr || g.NavWindow->RootWindow != window)) ImGui::FocusWindow(window);
        // Key repeat is off, so holding Escape does not close one modal after another. While a
        // menu is open, the key is not taken as a dismissal.
        if (!menu_open && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) frame.dismissed = true;
    }
    return frame;
}

void end_modal() {
    // Has to come before End, because it measures the current window.
    redraw_until_fitted();
    ImGui::End();
}

void redraw_until_fitted() {
    const ImGuiWindow* window = ImGui::GetCurrentWindowRead();
    // What the toolkit measures as the fitted content at the start of the next frame.
    ImVec2 ideal(
        window->ContentSizeExplicit.x != 0
            ? window->ContentSizeExplicit.x
            : IM_FLOOR(ImMax(window->DC.CursorMaxPos.x, window->DC.IdealMaxPos.x) - window->DC.CursorStartPos.x),
        window->ContentSizeExplicit.y != 0
            ? window->ContentSizeExplicit.y
            : IM_FLOOR(ImMax(window->DC.CursorMaxPos.y, window->DC.IdealMaxPos.y) - window->DC.CursorStartPos.y));
    // ContentSizeIdeal was measured at the start of this frame. A height of 240 now against 200
    // then asks for another frame; once both agree, the requests stop.
    if (ideal.x != window->ContentSizeIdeal.x || ideal.y != window->ContentSizeIdeal.y) host::request_repaint_after(0);
}

namespace {

struct OpenBox {
    BoxStyle style;
    ImVec2 start;
    float width;
};
// The box opened last is closed first; end_box needs a matching begin_box, as it reads the back
// unchecked.
std::vector<OpenBox> open_boxes;

}  // namespace

void begin_box(const BoxStyle& style) {
    float scale = host::ui_scale();
    ImVec2 start = ImGui::GetCursorScreenPos();
    float width = ImGui::GetContentRegionAvail().x;
    open_boxes.push_back({style, start, width});
    ImDrawList* painter = ImGui::GetWindowDrawList();
    // Content goes to channel 1 so that the background, painted later into channel 0, still lies
    // beneath it. A draw list cannot be split again before it is merged, so a box within a box
    // needs a window of its own.
    painter->ChannelsSplit(2);
    painter->ChannelsSetCurrent(1);
    float margin = style.margin * scale;
    ImGui::SetCursorScreenPos(ImVec2(start.x + margin, start.y + margin));
    ImGui::BeginGroup();
    // The margin is taken off both sides: a width of 300 with margins of 12 leaves 276 for text
    // and controls.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width - 2 * margin);
    ImGui::PushItemWidth(width - 2 * margin);
}

void end_box() {
    OpenBox box = open_boxes.back();
    open_boxes.pop_back();
    float scale = host::ui_scale();
    float margin = box.style.margin * scale;
    ImGui::PopItemWidth();
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    // The last item is the group just ended, so its lower edge is the content's; another item in
    // between would give a wrong height.
    ImVec2 end(box.start.x + box.width, ImGui::GetItemRectMax().y + margin);
    ImDrawList* painter = ImGui::GetWindowDrawList();
    painter->ChannelsSetCurrent(0);
    painter->AddRectFilled(box.start, end, box.style.fill.packed(), box.style.rounding * scale);
    painter->AddRect(box.start, end, box.style.border.packed(), box.style.rounding * scale, 0, 1.0f);
    painter->ChannelsMerge();
    ImGui::SetCursorScreenPos(ImVec2(box.start.x, end.y));
    // Registers the full width and the bottom margin with the layout, and the next item starts
    // below the box.
    ImGui::Dummy(ImVec2(box.width, 0));
}

}  // namespace vitrine::dialogs
