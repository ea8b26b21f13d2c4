#include "vitrine/dialogs/settings_controls.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "vitrine/dialogs/settings_checkbox.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/widgets/dialog_widgets.hpp"
#include "vitrine/widgets/report.hpp"

namespace vitrine::dialogs {

bool segmented_values(const char* id, std::span<const LabelledValue> options, uint8_t& current) {
    std::vector<widgets::SegmentOption> segments;
    segments.reserve(options.size());
    for (const LabelledValue& option : options) segments.push_back({option.value, std::string(option.label)});
    ImGui::PushID(id);
    bool changed = widgets::segmented_track(segments, current);
    ImGui::PopID();
    return changed;
}

std::optional<uint8_t> drop_down(const char* id, std::string_view face, std::span<const LabelledValue> items,
                                 std::optional<uint8_t> highlighted, float width) {
    std::optional<uint8_t> picked;
    std::string face_text(face);
    ImGui::SetNextItemWidth(width * host::ui_scale());
    // Tall enough for the 18 formats without scrolling.
    bool open = ImGui::BeginCombo((std::string("##") + id).c_str(), face_text.c_str(), ImGuiComboFlags_HeightLarge);
    widgets::report_item(widgets::ItemKind::Menu, face_text);
    if (!open) return picked;
    // A list shown for the first time is laid out unseen in this frame: the next one shows it.
    if (ImGui::IsWindowAppearing()) host::request_repaint_after(0);
    std::string scope = std::string("list ") + id;
    widgets::ReportScope report_scope(scope);
    for (const LabelledValue& item : items) {
        std::string label(item.label);
        ImGui::PushID(item.value);
        if (ImGui::Selectable(label.c_str(), highlighted == item.value)) picked = item.value;
        widgets::report_item(widgets::ItemKind::MenuItem, label);
        ImGui::PopID();
    }
    ImGui::EndCombo();
    // The face was drawn before the pick: the next frame shows it.
    if (picked) host::request_repaint_after(0);
    return picked;
}

void grid_row(const char* label, std::string_view hover) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    widgets::report_item(widgets::ItemKind::Text, label);
    if (!hover.empty() && ImGui::IsItemHovered()) ImGui::SetTooltip("%.*s", int(hover.size()), hover.data());
    ImGui::TableNextColumn();
}

void hover(std::string_view text) {
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%.*s", int(text.size()), text.data());
}

bool reported_checkbox(bool& value, bool mixed, const char* label) {
    bool changed = settings_checkbox(value, mixed, label);
    widgets::report_item(widgets::ItemKind::Check, label);
    return changed;
}

void palette_text(std::string_view text, size_t entry, float points) {
    std::string copy(text);
    widgets::sized_text(copy.c_str(), points, widgets::current_palette()[entry]);
    widgets::report_item(widgets::ItemKind::Text, copy);
}

PageFrame::PageFrame() : margin_(14 * host::ui_scale()) {
    // The toolkit has no frame with an inner margin on one side: the window's work area is narrowed
    // for as long as the page draws.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    window->WorkRect.Max.x -= margin_;
    window->ContentRegionRect.Max.x -= margin_;
    ImGui::BeginGroup();
}

PageFrame::~PageFrame() {
    ImGui::EndGroup();
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    window->WorkRect.Max.x += margin_;
    window->ContentRegionRect.Max.x += margin_;
}

}  // namespace vitrine::dialogs
