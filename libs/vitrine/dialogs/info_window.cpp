/*
 * Draws the archive's facts anew in each call and keeps nothing between frames. info_rows supplies
 * the texts that info_row puts into the table, and ratio_fill the fraction for a bar painted by
 * hand. What is drawn is also passed to the report functions.
 */
#include "vitrine/dialogs/info_window.hpp"

#include <imgui.h>

#include <fmt/format.h>

#include "vitrine/dialogs/info_rows.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/widgets/report.hpp"

namespace vitrine::dialogs {

namespace {
constexpr const char* note_glyph = "\xEE\x93\xA0";  // U+E4E0
}  // namespace

// Must run between BeginTable and EndTable of a table with two columns, since it starts a row and
// steps through both.
void info_row(const WindowPalette& palette, std::string_view label, std::string_view value) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::PushStyleColor(ImGuiCol_Text, palette[8].packed());
    ImGui::TextUnformatted(label.data(), label.data() + label.size());
    ImGui::PopStyleColor();
    ImGui::TableNextColumn();
    // The precision limits the read to the view's length, so no terminator is needed, and a
    // percent sign in the value is printed as it is.
    ImGui::TextWrapped("%.*s", static_cast<int>(value.size()), value.data());
    widgets::report_item(widgets::ItemKind::Text, fmt::format("{}: {}", label, value));
}

void info_window_content(const WindowPalette& palette, const viewer::ArchiveLevel& level) {
    const float s = host::ui_scale();
    const arkiv::ArchiveInfo& info = level.info;
    ImGui::BeginChild("##info_scroll", ImVec2(0, 0), false);
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8 * s, 3 * s));
    if (ImGui::BeginTable("##info_grid", 2, ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed);
        ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
        // info_rows copies the path into its row, so the temporary string need not outlive the
        // call.
        for (const InfoRow& row : info_rows(level.path.string(), info)) info_row(palette, row.label, row.value);
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    if (std::optional<float> fill = ratio_fill(info)) {
        ImGui::Dummy(ImVec2(0, 6 * s));
        ImVec2 min = ImGui::GetCursorScreenPos();
        float width = ImGui::GetContentRegionAvail().x;
        ImVec2 max(min.x + width, min.y + 6 * s);
        Color track = host::dark() ? Color{34, 35, 40} : Color{237, 237, 242};
        // Painting on the draw list does not move the layout cursor; the Dummy after it reserves
        // the bar's space, without which the notes would be drawn over it.
        ImDrawList& painter = *ImGui::GetWindowDrawList();
        painter.AddRectFilled(min, max, track.packed(), 3 * s);
        // With a width of 400 and a fill of 0.25 the coloured part is 100 wide; an empty fill
        // paints only the track.
        if (*fill > 0) painter.AddRectFilled(min, ImVec2(min.x + width * *fill, max.y), palette[12].packed(), 3 * s);
        widgets::report_rect(widgets::ItemKind::Text, "ratio bar", min, max);
        ImGui::Dummy(ImVec2(width, 6 * s));
    }
    for (const std::string& note : info.notes) {
        std::string line = fmt::format("{}  {}", note_glyph, note);
        ImGui::PushStyleColor(ImGuiCol_Text, palette[15].packed());
        ImGui::TextWrapped("%s", line.c_str());
        ImGui::PopStyleColor();
        widgets::report_item(widgets::ItemKind::Text, line);
    }
    // An archive without a comment gets neither the separator nor the heading.
    if (info.comment) {
        ImGui::Separator();
        ImGui::PushStyleColor(ImGuiCol_Text, palette[8].packed());
        ImGui::TextUnformatted("Comment");
        ImGui::PopStyleColor();
        ImGui::TextWrapped("%s", info.comment->c_str());
        widgets::report_item(widgets::ItemKind::Text, *info.comment);
    }
    ImGui::EndChild();
}

}  // namespace vitrine::dialogs
