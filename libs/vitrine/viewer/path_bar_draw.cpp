// The path bar's drawing: up and start-page buttons, the breadcrumb box (crumbs or the address being
// edited) and the filter box.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>

#include "vitrine/app/shared.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/viewer/path_bar.hpp"
#include "vitrine/viewer/path_bar_draw.hpp"
#include "vitrine/viewer/seams.hpp"
#include "vitrine/widgets/dialog_widgets.hpp"
#include "vitrine/widgets/report.hpp"
#include "vitrine/widgets/widgets.hpp"
#include "vitrine/window/archive_window.hpp"

namespace vitrine::viewer {

namespace {

bool pressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false); }
bool enter_pressed() { return pressed(ImGuiKey_Enter) || pressed(ImGuiKey_KeyPadEnter); }

// A text field bound to a std::string, growing it as the user types.
bool string_field(const char* id, const char* hint, std::string& text, ImVec2 size) {
    auto grow = [](ImGuiInputTextCallbackData* data) {
        auto* target = static_cast<std::string*>(data->UserData);
        target->resize(size_t(data->BufTextLen));
        data->Buf = target->data();
        return 0;
    };
    ImGui::SetNextItemWidth(size.x);
    // The field's height follows its frame padding: centred in the given height.
    const float pad = std::max(0.0f, (size.y - ImGui::GetFontSize()) / 2);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, pad));
    bool changed = ImGui::InputTextWithHint(id, hint, text.data(), text.capacity() + 1,
                                            ImGuiInputTextFlags_CallbackResize, grow, &text);
    // The toolkit tells the string of a longer text only: a shorter one ends at its NUL.
    text.resize(std::char_traits<char>::length(text.c_str()));
    ImGui::PopStyleVar();
    return changed;
}

// A box of the given width (points): frame fill, a 1-point outline and rounding, 8 x 3 points of
// margin around content 24 points high.
template <class Body>
void boxed(const char* id, const WindowPalette& palette, float width, Body body) {
    const float s = host::ui_scale();
    ImGui::PushStyleColor(ImGuiCol_ChildBg, palette[1].packed());
    ImGui::PushStyleColor(ImGuiCol_Border, palette[4].packed());
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 8 * s);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 1 * s);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8 * s, 3 * s));
    ImGui::BeginChild(
        id, ImVec2(width * s, (24 + 6 + 2) * s), true,
        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_AlwaysUseWindowPadding);
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(2);
    body();
    ImGui::EndChild();
}

void start_editing(window::ArchiveWindow& window) {
    window.edit_path_request = true;
    update_location_text(window);
    window.address_text = window.location_text;
}

void commit_address(window::ArchiveWindow& window, app::AppShared& shared) {
    AddressTarget target = resolve_address(window, window.address_text);
    std::visit(
        [&](auto& target) {
            using T = std::decay_t<decltype(target)>;
            if constexpr (std::is_same_v<T, ArchiveFolder>) {
                window.path_stack.front().current_folder = std::move(target.folder);
                window.filter_text.clear();
                rebuild_rows(window, shared);
            } else if constexpr (std::is_same_v<T, DiskFolder>) {
                navigate_to(window, shared, target.path);
            } else if constexpr (std::is_same_v<T, ArchiveFile>) {
                open_or_resume(window, shared, target.path);
            } else {
                window.notice = dialogs::Notice::error(std::move(target.text));
            }
        },
        target);
}

void address(window::ArchiveWindow& window, app::AppShared& shared, const WindowPalette& palette) {
    const float s = host::ui_scale();
    widgets::sized_text("\uE3B4", 13, palette[8]);
    ImGui::SameLine();
    // The field takes the focus when editing starts, and keeps it until it lets go of it.
    const ImGuiID id = ImGui::GetID("##address");
    if (ImGui::GetActiveID() != id && ImGui::GetCurrentContext()->ActiveIdPreviousFrame != id)
        widgets::focus_field_here();
    string_field("##address", "", window.address_text,
                 ImVec2(std::max(ImGui::GetContentRegionAvail().x, 1.0f), 20 * s));
    widgets::report_item(widgets::ItemKind::Field, "Address");
    if (ImGui::IsItemDeactivated()) {
        window.edit_path_request = false;
        if (enter_pressed() && !pressed(ImGuiKey_Escape)) {
            commit_address(window, shared);
        } else {
            update_location_text(window);
            window.address_text = window.location_text;
        }
    }
}

// How far below a crumb row's top the 11-point separator goes so that its chevron's middle meets
// the middle of the lower-case letters of the crumbs, whose line is centred on the row (centring the
// two lines instead leaves the chevron high, its ink sitting about the cap height's middle).
float separator_offset(const ImFont& font, float text_pixels, float row_height) {
    const float s = host::ui_scale();
    const ImFontGlyph* x = font.FindGlyphNoFallback('x');
    const ImFontGlyph* chevron = font.FindGlyphNoFallback(0xE13A);
    const float text_top = (row_height - font.CalcTextSizeA(text_pixels, FLT_MAX, 0, "x").y) / 2;
    if (x == nullptr || chevron == nullptr) return text_top;
    const float x_middle = text_top + (x->Y0 + x->Y1) / 2 * text_pixels / font.FontSize;
    return x_middle - (chevron->Y0 + chevron->Y1) / 2 * 11 * s / font.FontSize;
}

void crumbs(window::ArchiveWindow& window, const WindowPalette& palette, std::vector<Action>& actions, float height) {
    const float s = host::ui_scale();
    std::vector<Crumb> list = build_crumbs(window);
    ImGui::BeginChild("crumb_scroll", ImVec2(0, height), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_HorizontalScrollbar);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(2 * s, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6 * s);
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
    bool clicked_crumb = false;
    if (window.loading) {
        const float r = 6 * s;
        ImVec2 at = ImGui::GetCursorScreenPos();
        ImVec2 centre(at.x + r, at.y + height / 2);
        const float start = float(ImGui::GetTime()) * 6.0f;
        ImGui::GetWindowDrawList()->PathArcTo(centre, r, start, start + 4.5f, 16);
        ImGui::GetWindowDrawList()->PathStroke(palette[8].packed(), 0, 2 * s);
        ImGui::Dummy(ImVec2(2 * r, height));
        ImGui::SameLine();
        host::request_repaint_after(1.0 / 30);
    }
    ImFont* font = host::fonts()[TextStyle::Body];
    const float pixels = 13 * s;
    const float crumb_h = std::max(22 * s, font->CalcTextSizeA(pixels, FLT_MAX, 0, "A").y);
    const float separator_top = separator_offset(*font, pixels, crumb_h);
    for (size_t i = 0; i < list.size(); ++i) {
        const Crumb& crumb = list[i];
        const bool last = i + 1 == list.size();
        if (i > 0) {
            // The line goes on at the row's top.
            const ImVec2 at = ImGui::GetCursorScreenPos();
            ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + separator_top));
            widgets::sized_text("\uE13A", 11, palette[8]);
            ImGui::SameLine();
            ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, at.y));
        }
        std::string text = crumb.glyph ? std::string(crumb.glyph) + " " + crumb.label : crumb.label;
        ImGui::PushID(int(i));
        ImVec2 size = font->CalcTextSizeA(pixels, FLT_MAX, 0, text.c_str());
        bool hit = ImGui::Button("##crumb", ImVec2(size.x + 8 * s, crumb_h));
        ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
        ImVec2 at(min.x + 4 * s, (min.y + max.y - size.y) / 2);
        const ImU32 colour = (last ? palette[7] : palette[8]).packed();
        ImGui::GetWindowDrawList()->AddText(font, pixels, at, colour, text.c_str());
        // The text families have no bold face: the last crumb is struck twice, a pixel apart.
        if (last) ImGui::GetWindowDrawList()->AddText(font, pixels, ImVec2(at.x + 1, at.y), colour, text.c_str());
        widgets::report_item(widgets::ItemKind::Button, crumb.label);
        ImGui::PopID();
        ImGui::SameLine();
        if (!hit) continue;
        clicked_crumb = true;
        if (last) start_editing(window);
        else actions.push_back(Action::GoToCrumb{crumb.target});
    }
    // The rest of the box starts editing too.
    const float rest = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    if (ImGui::InvisibleButton("##crumb_rest", ImVec2(rest, height)) && !clicked_crumb) start_editing(window);
    // Pinned to the right end, so that a long path shows where the window is.
    ImGui::SetScrollHereX(1.0f);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
    ImGui::EndChild();
}

}  // namespace

void breadcrumbs(float width, window::ArchiveWindow& window, app::AppShared& shared, const WindowPalette& palette,
                 std::vector<Action>& actions) {
    const float s = host::ui_scale();
    boxed("crumb_box", palette, width, [&] {
        if (window.edit_path_request) address(window, shared, palette);
        else crumbs(window, palette, actions, 24 * s);
    });
}

void filter_box(Color muted, window::ArchiveWindow& window) {
    const float s = host::ui_scale();
    widgets::sized_text("\uE30C", 15, muted);
    ImGui::SameLine();
    const float width = std::max(ImGui::GetContentRegionAvail().x / s - 28, 40.0f);
    if (window.focus_filter_request) {
        widgets::focus_field_here();
        window.focus_filter_request = false;
    }
    const bool changed = string_field("##filter", "Filter\u2026", window.filter_text, ImVec2(width * s, 24 * s));
    widgets::report_item(widgets::ItemKind::Field, "Filter\u2026");
    const bool escape = (ImGui::IsItemActive() || ImGui::IsItemDeactivated()) && pressed(ImGuiKey_Escape);
    if (escape) {
        window.filter_text.clear();
        ImGui::ClearActiveID();
    }
    // Return keeps the text and gives the keys back to the listing. The field would keep the
    // toolkit's keyboard focus, and its navigation take a later Return back into the field (which
    // then writes its old text over a filter emptied meanwhile): no window keeps that focus.
    if (ImGui::IsItemDeactivated() && enter_pressed()) ImGui::SetWindowFocus(nullptr);
    if (changed || escape) filter_and_sort_rows(window);
    if (!window.filter_text.empty()) {
        ImGui::SameLine();
        if (widgets::icon_button("\uE4F6", "Clear filter", false, 20)) {
            window.filter_text.clear();
            filter_and_sort_rows(window);
        }
        widgets::report_item(widgets::ItemKind::Button, "Clear filter");
    }
}

void path_bar_row(window::ArchiveWindow& window, app::AppShared& shared, const WindowPalette& palette,
                  std::vector<Action>& actions) {
    const float s = host::ui_scale();
    if (widgets::icon_button("\uE08E", "Up one level (Backspace)", false, 28)) actions.push_back(Action::UpOneLevel{});
    widgets::report_item(widgets::ItemKind::Button, "Up one level");
    ImGui::SameLine();
    if (widgets::icon_button("\uE2C2", "Start page", false, 28)) actions.push_back(Action::ShowStartPage{});
    widgets::report_item(widgets::ItemKind::Button, "Start page");
    ImGui::SameLine();
    const float width = crumb_box_width(ImGui::GetContentRegionAvail().x / s);
    breadcrumbs(width, window, shared, palette, actions);
    ImGui::SameLine();
    // The box keeps its width where the row has room, else takes what is left short of 12 points, so
    // that its right edge and rounding stay in sight with room to spare.
    const float filter_width = std::min(190.0f + 18, ImGui::GetContentRegionAvail().x / s - 12);
    boxed("filter_box", palette, filter_width, [&] { filter_box(palette[8], window); });
}

}  // namespace vitrine::viewer
