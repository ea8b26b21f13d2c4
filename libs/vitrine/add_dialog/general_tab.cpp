// The General tab: name and format, the folder, level, volumes, update mode, the options and the
// password's state.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "osbridge/dialogs.hpp"
#include "vitrine/add_dialog/availability.hpp"
#include "vitrine/add_dialog/controls.hpp"
#include "vitrine/add_dialog/sections.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/widgets/report.hpp"

namespace vitrine::add_dialog {

namespace {

// A row of the volume size list. The size is held in bytes but is written to the dialog as whole
// units of 1048576 bytes, so it should be a multiple of that; any remainder would be lost.
struct VolumePreset {
    const char* label;
    uint64_t bytes;
};
// The order here is the order in the combo, one place further down because "Don't split" comes
// first. The FAT32 entry is 4095 x 1048576 bytes, just below that file system's 4 GiB limit on a
// file.
constexpr std::array<VolumePreset, 6> volume_presets{{{"10 MB", 10485760},
                                                      {"100 MB", 104857600},
                                                      {"700 MB \xE2\x80\x94 CD", 734003200},
                                                      {"4095 MB \xE2\x80\x94 FAT32", 4293918720},
                                                      {"4.7 GB \xE2\x80\x94 DVD", 4697620480},
                                                      {"25 GB \xE2\x80\x94 Blu-ray", 24999100416}}};

// These label arrays are indexed by the numeric values of their enums, and picked indexes are cast
// back, so the order of labels and enumerators must agree.
constexpr std::array<const char*, 3> unit_labels{"KB", "MB", "GB"};
constexpr std::array<const char*, 4> update_labels{"Add and replace files", "Add and update files",
                                                   "Fresh existing files only", "Synchronize archive contents"};
constexpr std::array<const char*, 2> delete_labels{"Recycle Bin", "Permanent"};
// The combo works with positions in this list, while d.level holds the level itself: the fourth
// row, index 3, stores 5.
constexpr std::array<uint8_t, 6> level_values{0, 1, 3, 5, 7, 9};

// Keeps the order of arkiv::FORMATS and leaves out formats that have no writer.
std::vector<arkiv::Format> writable_formats() {
    std::vector<arkiv::Format> formats;
    for (const arkiv::FormatInfo& info : arkiv::FORMATS)
        if (info.writer != arkiv::WriterKind::None) formats.push_back(info.format);
    return formats;
}

// Draws a check box whose enabled state and reason come from the availability of the option under
// the dialog's current state, asked again in each frame.
void option_box(const DialogPalette& p, AddDialog& d, bool& value, const char* label, Option option,
                std::string_view tooltip = {}) {
    Availability a = availability(d, option);
    check_box(p, value, label, a.available, tooltip, a.reason);
}

}  // namespace

void name_row(AddDialog& d, const DialogPalette& p, float label_width) {
    row_label("Name", label_width);
    ImGui::SameLine(0, 0);
    const float combo_width = px(86);
    // The extension is drawn as plain text behind the field, so d.name is edited without it.
    std::string extension = "." + d.extension();
    const float extension_width = ImGui::CalcTextSize(extension.c_str()).x;
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // The field gets what the extension, the combo and the two gaps leave over. With 400
    // available, an extension 30 wide and gaps of 8, that is 400 - 86 - 30 - 16 = 268; it never
    // drops below 60.
    float field = std::max(ImGui::GetContentRegionAvail().x - combo_width - extension_width - 2 * spacing, px(60));
    text_field("##add_name", "Archive name", d.name, field, p.tone4);
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(p.text_muted.vec(), "%s", extension.c_str());
    widgets::report_item(widgets::ItemKind::Text, extension);
    ImGui::SameLine();
    // Built on the first call and kept, so the indexes the combo returns refer to the same list in
    // each frame.
    static const std::vector<arkiv::Format> formats = writable_formats();
    std::vector<std::string> names;
    // Stays empty when d.format is not among the writable formats, and then no row is marked as
    // current.
    std::optional<size_t> current;
    for (size_t i = 0; i < formats.size(); ++i) {
        names.emplace_back(arkiv::name(formats[i]));
        if (formats[i] == d.format) current = i;
    }
    // Picking the format already in use does nothing, so the chosen method survives. A real change
    // resets the method to Automatic, so a method picked for the old format is not carried over.
    // The extension was drawn earlier in this frame and follows in the next.
    if (auto picked = combo("##add_format", combo_width, std::string(arkiv::name(d.format)), names, current);
        picked && formats[*picked] != d.format) {
        d.format = formats[*picked];
        d.method = arkiv::Method::Automatic;
    }
    hover_text("Archive format");
}

void save_to_row(AddDialog& d, const DialogPalette& p, float label_width) {
    row_label("Save to", label_width);
    ImGui::SameLine(0, 0);
    text_field("##add_folder", "Folder", d.folder, std::max(ImGui::GetContentRegionAvail().x - px(38), px(60)),
               p.tone4);
    ImGui::SameLine();
    if (icon_button(p, glyph::folder_open, 30, "Browse\xE2\x80\xA6")) {
        std::optional<fs::path> start;
        // The picker opens at the typed folder, without surrounding spaces. A blank field passes
        // no starting folder at all.
        if (!trim(d.folder).empty()) start = fs::path(std::string(trim(d.folder)));
        // Cancelling leaves both the text and d.picked_folder as they were.
        if (auto chosen = osbridge::dialogs::pick_folder(start)) {
            // The text shows the path; the path itself keeps the bytes the picker gave.
            d.folder = chosen->string();
            d.picked_folder = *chosen;
        }
    }
}

// Draws two groups side by side: level, volumes and update mode on the left, the options on the
// right. The style changes are nested, so each pop must stay at the level of its push.
void option_column_rows(AddDialog& d, const DialogPalette& p, float label_width, const OptionColumns& columns) {
    // With columns.left at 330 and label_width at 110, the combos are 330 - 110 - 8 = 212 wide;
    // 140 is the minimum.
    const float combo_width = std::max(px(columns.left) - px(label_width) - px(8), px(140));
    // The horizontal spacing is the gap between the two groups, so it must stay pushed until the
    // SameLine that joins them.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(px(columns.gap), px(2)));
    ImGui::BeginGroup();
    ImGui::PushItemWidth(px(columns.left));
    {
        row_label("Level", label_width);
        ImGui::SameLine(0, 0);
        std::vector<std::string> names;
        std::optional<size_t> current;
        // A level that is not in level_values leaves no row marked, though the combo still shows
        // its name.
        for (size_t i = 0; i < level_values.size(); ++i) {
            names.emplace_back(level_name(level_values[i]));
            if (level_values[i] == d.level) current = i;
        }
        if (auto picked = combo("##add_level", combo_width, std::string(level_name(d.level)), names, current))
            d.level = level_values[*picked];
    }
    {
        // This row holds three controls and needs a tighter gap of 6 than the one between the
        // columns.
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(px(6), px(2)));
        row_label("Split to volumes", label_width);
        ImGui::SameLine(0, 0);
        // The size and unit fields shrink when the row is under 210. A width of 202 gives 42 and
        // 48, and the preset combo gets 202 - 42 - 48 - 12 = 100, where 12 is the two gaps of 6.
        bool narrow = combo_width < px(210);
        float size_width = px(narrow ? 42 : 50), unit_width = px(narrow ? 48 : 56);
        float preset_width = std::max(combo_width - size_width - unit_width - px(12), px(66));
        std::vector<std::string> presets{"Don't split"};
        for (const VolumePreset& preset : volume_presets) presets.emplace_back(preset.label);
        // Whether the archive is split depends on the volume text alone. Once there is text the
        // combo reads "Custom" with no row marked, even if the text came from a preset.
        bool blank = trim(d.volume).empty();
        if (auto picked = combo("##add_vol_preset", preset_width, blank ? "Don't split" : "Custom", presets,
                                blank ? std::optional<size_t>(0) : std::nullopt)) {
            // Row 0 is "Don't split", which empties the text and leaves the unit alone.
            if (*picked == 0) d.volume.clear();
            else {
                // The list index is one ahead of volume_presets. Picking row 3 reads entry 2, and
                // 734003200 / 1048576 writes "700". The unit must be set with it, or the number
                // would be read in the unit chosen before.
                d.volume = std::to_string(volume_presets[*picked - 1].bytes / 1048576);
                d.volume_unit = VolumeUnit::Mb;
            }
        }
        ImGui::SameLine();
        bool left_field = false;
        text_field("##add_volume", "size", d.volume, size_width, p.tone4, true, &left_field);
        // The size is checked only when the field reports that it was left, so a half-typed value
        // raises no message. A failed parse shows its error as a toast and keeps the text.
        if (left_field)
            if (auto size = parse_volume_size(d.volume, d.volume_unit); !size)
                d.push_toast(ToastKind::Error, size.error());
        ImGui::SameLine();
        if (auto picked = combo("##add_vol_unit", unit_width, unit_labels[uint8_t(d.volume_unit) % 3],
                                labels_of(unit_labels), uint8_t(d.volume_unit)))
            d.volume_unit = VolumeUnit(*picked);
        // Restores the column spacing before the update mode row is drawn.
        ImGui::PopStyleVar();
    }
    {
        row_label("Update mode", label_width);
        ImGui::SameLine(0, 0);
        if (auto picked = combo("##add_update", combo_width, update_labels[uint8_t(d.update_mode) % 4],
                                labels_of(update_labels), uint8_t(d.update_mode)))
            d.update_mode = UpdateMode(*picked);
    }
    ImGui::PopItemWidth();
    ImGui::EndGroup();
    // Puts the options beside the whole left group, with columns.gap between them.
    ImGui::SameLine();

    ImGui::BeginGroup();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(px(6), px(5)));
    ImGui::TextColored(p.text.vec(), "Options");
    widgets::report_item(widgets::ItemKind::Text, "Options");
    check_box(p, d.delete_after, "Delete files after archiving", true);
    // The box above is handled first, so ticking it brings up this combo in the same frame.
    // Unticking it hides the combo but keeps d.delete_mode.
    if (d.delete_after) {
        // From a column width of 290 the combo sits beside the box; below that it goes underneath,
        // indented by 24. The Unindent further down repeats this test and must use the same limit,
        // or the indent would carry on into the following options.
        if (columns.right >= 290) ImGui::SameLine();
        else ImGui::Indent(px(24));
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(px(8), px(2)));
        if (auto picked = combo("##add_delete_mode", px(92), delete_labels[uint8_t(d.delete_mode) % 2],
                                labels_of(delete_labels), uint8_t(d.delete_mode)))
            d.delete_mode = DeleteMode(*picked);
        ImGui::PopStyleVar();
        if (columns.right < 290) ImGui::Unindent(px(24));
    }
    // Options that depend on the dialog's state go through option_box, while deleting and testing
    // are passed as enabled throughout.
    option_box(p, d, d.solid, "Create solid archive", Option::Solid,
               "Better ratio for many small files; slower to update");
    option_box(p, d, d.recovery, "Add recovery record", Option::Recovery);
    check_box(p, d.test_after, "Test archived files", true);
    std::string sfx_tip = "Creates a program (." + std::string(SFX_EXTENSION) +
                          ") that extracts itself on this operating system, with no archiver installed";
    option_box(p, d, d.sfx, "Create SFX archive", Option::Sfx, sfx_tip);
    option_box(p, d, d.lock, "Lock archive", Option::Lock,
               "Archivers that honour the lock refuse to modify the archive");
    ImGui::PopStyleVar();
    ImGui::EndGroup();
    // Matches the column spacing pushed at the start of the function.
    ImGui::PopStyleVar();
}

// Shows whether the archive will be protected and lets the user open the password editor. Clicking
// the button only fills d.password_edit; the dialog's own password fields are not changed here.
void encryption_row(AddDialog& d, const DialogPalette& p) {
    EncryptionStatus status = encryption_status(d);
    Color color = status.protected_ ? p.success : p.text_muted;
    // The row lies in a box whose item width is its inner width: the button ends at its margin.
    const float row_right = ImGui::GetCursorScreenPos().x + ImGui::CalcItemWidth();
    ImGui::AlignTextToFramePadding();
    ImGui::PushFont(host::fonts()[TextStyle::Body]);
    ImGui::TextColored(color.vec(), "%s", status.protected_ ? glyph::lock : glyph::lock_open);
    ImGui::PopFont();
    ImGui::SameLine();
    ImGui::TextColored(color.vec(), "%s", status.text.c_str());
    widgets::report_item(widgets::ItemKind::Text, status.text);
    std::string label = std::string(glyph::key) + "  Set password\xE2\x80\xA6";
    // The width is worked out before drawing because the button's position depends on it. The
    // minimum of 124 must match the one passed to secondary_button, or the right edge would miss
    // the margin.
    float width = std::max(ImGui::CalcTextSize(label.c_str()).x + px(24), px(124));
    ImGui::SameLine();
    const ImVec2 after_text = ImGui::GetCursorScreenPos();
    // Aligns the button to the right without covering the status text. With row_right at 500 and a
    // width of 150 it starts at 350, but if the text ends at 380 it starts there instead.
    ImGui::SetCursorScreenPos(ImVec2(std::max(row_right - width, after_text.x), after_text.y));
    if (secondary_button(p.text, p.tone5, label.c_str(), 124, available(d, Option::Password))) {
        // Starts from a fresh PasswordEdit, so nothing from an earlier edit remains, and then
        // fills it with the current password, its confirmation and the related switches.
        d.password_edit = PasswordEdit{};
        d.password_edit->password.assign(d.password.view());
        d.password_edit->password_confirm.assign(d.password_confirm.view());
        d.password_edit->password_shown = d.password_shown;
        d.password_edit->encrypt_names = d.encrypt_names;
        d.password_edit->zip_legacy = d.zip_legacy;
    }
}

}  // namespace vitrine::add_dialog
