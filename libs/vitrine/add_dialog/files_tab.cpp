// The Files and the Time & backup tabs: the sources, exclude and store masks, stored paths, the time
// filter, the name's date stamp and the archive's time.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "osbridge/dialogs.hpp"
#include "vitrine/add_dialog/availability.hpp"
#include "vitrine/add_dialog/controls.hpp"
#include "vitrine/add_dialog/sections.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/icons/glyphs.hpp"
#include "vitrine/widgets/report.hpp"

namespace vitrine::add_dialog {

namespace {

// The position of each label is the numeric value of its TimeFilter, since the combo's index is
// cast straight back to the enum. Reordering one without the other would select the wrong filter.
constexpr std::array<const char*, 5> time_filter_labels{"Of any time", "Newer than", "Older than", "Modified after",
                                                        "Modified before"};
// Indexed by FilterUnit in the same way.
constexpr std::array<const char*, 3> time_unit_labels{"minutes", "hours", "days"};

// The path's text cut with an ellipsis to fit the width.
std::string fitted(const std::string& text, float width) {
    // Text that fits comes back unchanged, which lets the caller detect a cut by comparing the two
    // strings.
    if (ImGui::CalcTextSize(text.c_str()).x <= width) return text;
    // Bytes are dropped one at a time and the rest is measured with the ellipsis included. If
    // nothing fits, the ellipsis alone is returned.
    std::string cut = text;
    while (!cut.empty() && ImGui::CalcTextSize((cut + "\xE2\x80\xA6").c_str()).x > width) cut.pop_back();
    // Never end inside a UTF-8 sequence.
    while (!cut.empty() && (uint8_t(cut.back()) & 0xC0) == 0x80) cut.pop_back();
    // With the continuation bytes gone, a lead byte may be left without its tail and is dropped
    // too. For example, E2 80 first loses 80 in the loop above and then E2 here.
    if (!cut.empty() && uint8_t(cut.back()) >= 0xC0) cut.pop_back();
    return cut + "\xE2\x80\xA6";
}

}  // namespace

// Returns the index of the row whose Remove button was clicked and leaves the erasing to the
// caller, so the list does not shrink while it is being drawn. The add buttons only append, so
// that index still names the same source on return.
std::optional<size_t> files_to_add_section(AddDialog& d, const DialogPalette& p, float list_height) {
    std::optional<size_t> removal;
    if (d.sources.empty()) note("Nothing selected yet", p.text_muted);
    const float row_height = px(26);
    // The list is as tall as its rows, up to list_height, and at least one row high. With rows of
    // 26 and a limit of 200, three sources take 78, ten are held to 200 and scroll, and none take
    // 26.
    float height = std::min(px(list_height), std::max(row_height * float(d.sources.size()), row_height));
    if (ImGui::BeginChild("add_sources", ImVec2(0, height))) {
        const WindowPalette& icons = window_palette(p.dark);
        // Only the visible rows are built, which matters because fitting a long path measures its
        // text many times. The clipper works out positions from row_height, so each row must keep
        // to that height.
        ImGuiListClipper clipper;
        clipper.Begin(int(d.sources.size()), row_height);
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                const fs::path& source = d.sources[size_t(i)];
                // The Remove buttons are alike in each row, so the row index tells their ids
                // apart.
                ImGui::PushID(i);
                std::string name = source.filename().string();
                icons::Glyph g = icons::glyph_for_name(name, d.source_is_folder(source), icons);
                ImGui::AlignTextToFramePadding();
                ImGui::TextColored(g.color.vec(), "%s", g.text.c_str());
                ImGui::SameLine();
                std::string shown = source.string();
                // Of the 32 kept free on the right, 22 are for the Remove button, which leaves a
                // gap of 10. The text box itself does not go below 80.
                float box = std::max(ImGui::GetContentRegionAvail().x - px(32), px(80));
                std::string cut = fitted(shown, box);
                ImGui::TextUnformatted(cut.c_str());
                // The report carries the full path even when the screen shows a shortened one.
                widgets::report_item(widgets::ItemKind::Row, shown);
                // The tooltip follows the path's text item directly, because it belongs to the
                // last item, and appears only when something was cut off.
                if (cut != shown) hover_text(shown);
                ImGui::SameLine(std::max(ImGui::GetWindowContentRegionMax().x - px(22), ImGui::GetCursorPosX()));
                if (icon_button(p, glyph::cross, 22, "Remove")) removal = size_t(i);
                ImGui::PopID();
            }
        }
    }
    // ImGui requires EndChild whatever BeginChild returned, so it stands outside the condition.
    ImGui::EndChild();
    std::string add_files = std::string(glyph::file_plus) + "  Add files\xE2\x80\xA6";
    std::string add_folder = std::string(glyph::folder_plus) + "  Add folder\xE2\x80\xA6";
    // Chosen paths go to the end of d.sources in the order the picker gives them. An empty result
    // adds nothing.
    if (secondary_button(p.text, p.tone5, add_files.c_str()))
        for (fs::path& chosen : osbridge::dialogs::pick_files(std::nullopt)) d.sources.push_back(std::move(chosen));
    ImGui::SameLine();
    if (secondary_button(p.text, p.tone5, add_folder.c_str()))
        if (auto chosen = osbridge::dialogs::pick_folder(std::nullopt)) d.sources.push_back(std::move(*chosen));
    return removal;
}

void exclude_section(AddDialog& d, const DialogPalette& p) {
    float width = ImGui::GetContentRegionAvail().x;
    text_field("##add_exclude", "*.tmp; Thumbs.db; node_modules", d.exclude, width, p.tone4);
    hover_text("Masks separated by ';'. A matching folder is skipped with everything inside it.");
    // One query supplies both the flag that enables the box and the reason passed along with it.
    Availability store = availability(d, Option::StoreUncompressed);
    check_box(p, d.store_uncompressed, "Store without compression", store.available,
              "Matching files go in as they are, without spending time compressing them", store.reason);
    // The masks can be edited only while the box is ticked and the option is available. Unticking
    // the box does not clear d.store_masks here.
    text_field("##add_store_masks", "*.jpg; *.zip; *.mp4", d.store_masks, width, p.tone4,
               d.store_uncompressed && store.available);
    if (d.format == arkiv::Format::Rar && d.store_uncompressed)
        note("RAR stores matching files when they do not shrink; if every file matches, nothing is compressed.",
             p.text_muted);
}

// The three radio buttons share d.path_mode, so choosing one replaces the other. The separate
// archive box is independent of them.
void paths_section(AddDialog& d, const DialogPalette& p) {
    radio_option(p, d.path_mode, StoredPaths::Relative, "Store relative paths",
                 "Folders keep their structure from the selection");
    radio_option(p, d.path_mode, StoredPaths::Full, "Store full paths", "Paths start from the drive root");
    radio_option(p, d.path_mode, StoredPaths::None, "Do not store paths", "All files land in the archive root");
    check_box(p, d.separate, "Put each file or folder into a separate archive", true);
}

// The controls after the first combo depend on the filter: an amount and a unit for newer or older
// than, a date for modified after or before, and nothing for any time. The combo is handled first,
// so a new choice changes the row in the same frame.
void include_files_section(AddDialog& d, const DialogPalette& p) {
    // The remainder keeps the label lookup inside the array whatever value the field holds.
    if (auto picked = combo("##add_time", px(200), time_filter_labels[uint8_t(d.filter_mode) % 5],
                            labels_of(time_filter_labels), uint8_t(d.filter_mode)))
        d.filter_mode = TimeFilter(*picked);
    if (d.filter_mode == TimeFilter::NewerThan || d.filter_mode == TimeFilter::OlderThan) {
        ImGui::SameLine();
        // DragInt needs an int, so a clamped copy is edited. A stored 0 is shown as 1, and
        // d.filter_amount is written only when the user changes the value.
        int amount = int(std::clamp<uint32_t>(d.filter_amount, 1, 100000));
        ImGui::SetNextItemWidth(px(80));
        // A speed of 0.25 means about four pixels of dragging per step. AlwaysClamp applies the
        // limits to typed numbers as well as to dragged ones.
        if (ImGui::DragInt("##add_amount", &amount, 0.25f, 1, 100000, "%d", ImGuiSliderFlags_AlwaysClamp))
            d.filter_amount = uint32_t(amount);
        ImGui::SameLine();
        if (auto picked = combo("##add_time_unit", px(90), time_unit_labels[uint8_t(d.filter_unit) % 3],
                                labels_of(time_unit_labels), uint8_t(d.filter_unit)))
            d.filter_unit = FilterUnit(*picked);
    } else if (d.filter_mode != TimeFilter::Any) {
        ImGui::SameLine();
        text_field("##add_date", "YYYY-MM-DD", d.filter_date, px(110), p.tone4);
        // The date is parsed again in each frame, so the warning also shows while a date is half
        // typed and goes once it parses. The text itself is left alone.
        if (!parse_date(d.filter_date)) {
            ImGui::SameLine();
            ImGui::AlignTextToFramePadding();
            ImGui::TextColored(p.error.vec(), "%s", glyph::warning);
        }
    }
    Availability windows = availability(d, Option::ArchiveAttribute);
    check_box(p, d.archive_attribute_only, "Only files with the \"Archive\" attribute set", false, {}, windows.reason);
    check_box(p, d.clear_archive_attribute, "Clear the \"Archive\" attribute afterwards", false, {}, windows.reason);
}

void archive_name_section(AddDialog& d, const DialogPalette& p) {
    check_box(p, d.append_date, "Append date and time to the name", true);
    // The template field and the preview are both greyed while no stamp is wanted, but the
    // template's text is kept. EndDisabled must be reached on each path, as ImGui expects the pair
    // to balance.
    ImGui::BeginDisabled(!d.append_date);
    text_field("##add_stamp", "yyyymmddhhmm", d.name_date_template, px(140), p.tone4);
    hover_text(
        "yyyy year \xC2\xB7 mm month \xC2\xB7 dd day \xC2\xB7 hh hour \xC2\xB7 mm minutes (after hh) \xC2\xB7 "
        "ss seconds");
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    // Built after the field has been handled, so the preview already reflects what was typed in
    // this frame.
    std::string preview = std::string(glyph::arrow_right) + " " + d.output_file_name();
    ImGui::TextColored(p.text_muted.vec(), "%s", preview.c_str());
    widgets::report_item(widgets::ItemKind::Text, preview);
    ImGui::EndDisabled();
}

// The three choices share d.archive_time, so exactly one value is held at a time.
void archive_time_section(AddDialog& d, const DialogPalette& p) {
    radio_option(p, d.archive_time, ArchiveTime::Current, "Current system time");
    radio_option(p, d.archive_time, ArchiveTime::Original, "Keep the original archive time when updating");
    radio_option(p, d.archive_time, ArchiveTime::LatestFile, "Time of the newest archived file");
}

}  // namespace vitrine::add_dialog
