/*
 * Builds the context menu in two stages: entry_menu decides from plain facts which entries exist
 * and which are enabled, and entry_context_menu draws that list with ImGui. Drawn entries go
 * through context_menu_item, which appends a clicked entry's action to the caller's pending list
 * instead of carrying it out. The drawing must happen inside an open popup, because a click closes
 * the current one.
 */
#include "vitrine/table/context_menu.hpp"

#include <imgui.h>

#include <fmt/format.h>

#include "arkiv/format.hpp"
#include "arkiv/naming.hpp"
#include "vitrine/table/queries.hpp"
#include "vitrine/widgets/report.hpp"

namespace vitrine::table {

namespace {

using viewer::Action;
using viewer::ExtractMode;

constexpr const char* OPEN = "\xee\x97\x9e";        // U+E5DE
constexpr const char* NEW_WINDOW = "\xee\x97\x9a";  // U+E5DA
constexpr const char* EXTRACT = "\xee\xac\xaa";     // U+EB2A
constexpr const char* SHRINK = "\xee\xab\xb8";      // U+EAF8
constexpr const char* TEST = "\xee\x9e\xa0";        // U+E7A0
constexpr const char* ADD = "\xee\xb7\xb6";         // U+EDF6
constexpr const char* VIEW = "\xee\x88\xa0";        // U+E220
constexpr const char* RENAME = "\xee\x8e\xb4";      // U+E3B4
constexpr const char* DELETE = "\xee\x92\xa6";      // U+E4A6
constexpr const char* COPY_PATH = "\xee\x87\x8a";   // U+E1CA

MenuEntry entry(const char* glyph, std::string label, Action action, bool enabled = true, bool shrink = false) {
    return {glyph, std::move(label), std::move(action), enabled, shrink};
}

}  // namespace

std::vector<MenuEntry> entry_menu(const MenuItemFacts& item, const MenuFlags& flags) {
    std::vector<MenuEntry> menu;
    // A folder gets a default value here, so its name is never examined for an archive format.
    const arkiv::naming::NameFormat named = item.is_folder ? arkiv::naming::NameFormat{} : named_format(item.name);
    const bool disk_archive = item.on_disk && named.format.has_value();

    menu.push_back(entry(OPEN, "Open", Action::ActivateRow{item.row}));
    if (disk_archive) menu.push_back(entry(NEW_WINDOW, "Open in new window", Action::OpenInNewWindow{item.disk_path}));
    // A default entry has no action, which is what separator() tests.
    menu.push_back({});
    if (flags.in_archive || disk_archive) {
        menu.push_back(entry(EXTRACT, "Extract\xe2\x80\xa6", Action::Extract{ExtractMode::SelectedOnlyDialog}));
        // Inside an archive the flags decide both the label and whether the shrink pair is
        // enabled; for an archive on disk both are worked out from the item's own name.
        bool shrinkable = flags.selection_is_archives;
        std::string label = flags.extract_folder_label;
        if (!flags.in_archive) {
            // named.format holds a value here: outside an archive this block is entered only when
            // disk_archive is true.
            shrinkable = !named.inner && arkiv::supports_volumes(*named.format);
            label = arkiv::naming::archive_stem(std::string(item.name));
        }
        menu.push_back(
            entry(SHRINK, "Shrink-extract here", Action::Extract{ExtractMode::ShrinkHere}, shrinkable, true));
        menu.push_back(entry(SHRINK, fmt::format("Shrink-extract to \"{}/\"", label),
                             Action::Extract{ExtractMode::ShrinkToFolder}, shrinkable, true));
        menu.push_back(entry(TEST, "Test", Action::Test{}));
    }
    if (!flags.in_archive) menu.push_back(entry(ADD, "Add to archive\xe2\x80\xa6", Action::AddFiles{}));
    if (!item.is_folder) menu.push_back(entry(VIEW, "View", Action::ViewFile{}));
    if (flags.in_archive && flags.can_modify) menu.push_back(entry(RENAME, "Rename", Action::StartRename{item.row}));
    // Items on disk can always be deleted from this menu, while those inside an archive need
    // can_modify, as Rename does.
    if (!flags.in_archive || flags.can_modify) menu.push_back(entry(DELETE, "Delete", Action::Delete{}));
    menu.push_back({});
    menu.push_back(entry(COPY_PATH, "Copy path", Action::CopyPath{item.row}));
    return menu;
}

void context_menu_item(std::vector<viewer::Action>& pending, std::string_view glyph, std::string_view label,
                       viewer::Action action) {
    const std::string text = fmt::format("{}  {}", glyph, label);
    // The text is drawn as it stands over an unlabelled item: a folder label may hold "##" or "%".
    ImGui::PushID(text.c_str());
    const ImVec2 start = ImGui::GetCursorPos();
    // The item's own label is hidden, so its width is measured from the real text; passing 0 would
    // make it fill the room that is left.
    const float width = ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
    const bool clicked = ImGui::Selectable("##item", false, 0, ImVec2(width, 0));
    widgets::report_item(widgets::ItemKind::MenuItem, text);
    // Going back to the start puts the text on top of the clickable item instead of below it.
    ImGui::SetCursorPos(start);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopID();
    if (!clicked) return;
    pending.push_back(std::move(action));
    ImGui::CloseCurrentPopup();
}

void entry_context_menu(const std::vector<MenuEntry>& entries, std::vector<viewer::Action>& pending) {
    for (const MenuEntry& item : entries) {
        if (item.separator()) {
            ImGui::Separator();
            continue;
        }
        // ImGui reports no clicks on disabled items, so their actions are never queued.
        if (!item.enabled) ImGui::BeginDisabled();
        // The action is present, since entries without one were handled as separators above. It is
        // copied, because the list is const.
        context_menu_item(pending, item.glyph, item.label, *item.action);
        if (!item.enabled) ImGui::EndDisabled();
    }
}

}  // namespace vitrine::table
