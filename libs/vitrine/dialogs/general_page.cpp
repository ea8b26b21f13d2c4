// The General page: appearance, extraction and compression defaults.
#include <imgui.h>

#include <string>
#include <vector>

#include "vitrine/dialogs/settings_controls.hpp"
#include "vitrine/dialogs/settings_window.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/widgets/dialog_widgets.hpp"
#include "vitrine/widgets/report.hpp"

namespace vitrine::dialogs {

namespace {

// Given to all three grids, so the controls start at the same distance from the left in each card.
constexpr float label_width = 130;

// The section only ever sets `changed` and never clears it, so an edit reported by one section
// survives the calls that follow.
void appearance(settings::Settings& settings, bool& changed, SettingsServices& services) {
    widgets::section_heading("APPEARANCE");
    widgets::begin_card("appearance_card");
    // The rows and the closing call run only when the grid could be begun; the card is ended
    // either way.
    if (widgets::begin_settings_grid("appearance_grid", label_width)) {
        grid_row("Theme");
        // The control works on a numeric copy; the setting itself is written only when a change is
        // reported.
        uint8_t theme = static_cast<uint8_t>(settings.theme);
        if (segmented_values("theme", THEME_OPTIONS, theme)) {
            settings.theme = static_cast<settings::Theme>(theme);
            // The interface follows at once, before the save at the end of the frame.
            if (services.apply_theme) services.apply_theme(settings.theme);
            changed = true;
        }
        widgets::end_settings_grid();
    }
    widgets::end_card();
}

void extraction(settings::ExtractPrefs& extract, bool& changed) {
    widgets::section_heading("EXTRACTION");
    widgets::begin_card("extraction_card");
    if (widgets::begin_settings_grid("extraction_grid", label_width)) {
        grid_row("Existing files");
        auto mode = static_cast<uint8_t>(extract.overwrite);
        if (auto picked = drop_down("set_overwrite", overwrite_label(extract.overwrite), OVERWRITE_ITEMS, mode))
            changed |= pick(extract.overwrite, static_cast<settings::OverwriteMode>(*picked));

        grid_row("Destination folder");
        // The right side of `|=` is evaluated even when `changed` is already true. With a
        // short-circuiting `||` the control would not be drawn in a frame where an earlier one had
        // changed.
        changed |= widgets::folder_mode_choice(extract.folder);

        grid_row("Shrink-extract reserve");
        // The drag edits a copy in gigabytes, converted back to bytes only after an edit, so
        // showing the page never rounds the stored reserve.
        double gb = reserve_gb(extract.shrink_keep_free);
        // DragScalar reads its limits through untyped pointers as the data type it is given, so
        // they must be doubles like the value.
        const double low = 0, high = MAX_RESERVE_GB;
        ImGui::SetNextItemWidth(120 * host::ui_scale());
        // 0.1 GB per point dragged, held within 0..1024 however far the pointer goes.
        if (ImGui::DragScalar("##reserve", ImGuiDataType_Double, &gb, 0.1f / host::ui_scale(), &low, &high, "%.1f GB",
                              ImGuiSliderFlags_AlwaysClamp)) {
            extract.shrink_keep_free = reserve_bytes(gb);
            changed = true;
        }
        widgets::report_item(widgets::ItemKind::Field, "Shrink-extract reserve");
        ImGui::SameLine();
        // Text is lower than a framed control, so it moves down by half the difference: a frame of
        // 19 and a font of 13 give 3.
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (ImGui::GetFrameHeight() - ImGui::GetFontSize()) / 2);
        palette_text("free space kept on disk", 8);

        grid_row("Options");
        changed |= reported_checkbox(extract.open_after, false, "Open destination folder when done");
        changed |= reported_checkbox(extract.keep_broken, false, "Keep broken files");
        widgets::end_settings_grid();
    }
    widgets::end_card();
}

void compression(settings::CompressPrefs& compress, bool& changed) {
    widgets::section_heading("COMPRESSION");
    widgets::begin_card("compression_card");
    if (widgets::begin_settings_grid("compression_grid", label_width)) {
        grid_row("Default format");
        // Collected on the first call and kept for the rest of the run; the labelled items below
        // are built again in each call.
        static const std::vector<arkiv::Format> formats = writable_formats();
        std::vector<LabelledValue> items;
        for (arkiv::Format format : formats) items.push_back({static_cast<uint8_t>(format), arkiv::name(format)});
        if (auto picked =
                drop_down("set_format", arkiv::name(compress.format), items, static_cast<uint8_t>(compress.format)))
            changed |= pick(compress.format, static_cast<arkiv::Format>(*picked));

        grid_row("Default level");
        if (auto picked = drop_down("set_level", level_face(compress.level), LEVEL_ITEMS, compress.level))
            changed |= pick(compress.level, *picked);

        grid_row("Options");
        changed |= reported_checkbox(compress.solid, false, "Create solid archives when supported");
        widgets::end_settings_grid();
    }
    widgets::end_card();
}

}  // namespace

// The sections appear in the order of these calls and share one `changed` flag, which the caller
// must have initialised. Only the appearance section needs the services, because a new theme is
// applied at once.
void general_page(settings::Settings& settings, bool& changed, SettingsServices& services) {
    appearance(settings, changed, services);
    extraction(settings.extract, changed);
    compression(settings.compress, changed);
    ImGui::Dummy(ImVec2(0, 6 * host::ui_scale()));
}

}  // namespace vitrine::dialogs
