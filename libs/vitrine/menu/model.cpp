/*
 * Builds the menu bar as plain data, translates it into the nodes of the system menu and carries
 * out the chosen command. build_menu_model derives the entries, their checks and their enabled
 * states from the window facts and the settings. bar_nodes then numbers every command into a list,
 * and an item's id holds its place in that list. apply_menu_command takes the command itself and
 * either changes the settings at once or queues an action. The model is a snapshot, so it has to
 * be built again when the settings or the selection change.
 */
#include "vitrine/menu/model.hpp"

#include <fmt/format.h>

#include "codecs/utf8.hpp"
#include "vitrine/host/host.hpp"
#include "vitrine/theme.hpp"

namespace vitrine::menu {

namespace {

using viewer::ExtractMode;
namespace nodes = osbridge::menubar;

MenuEntry item(std::string label, MenuCommand command, std::optional<std::string_view> accelerator = std::nullopt,
               bool enabled = true) {
    return {MenuItem{std::move(label), std::move(command), accelerator, enabled}};
}
MenuEntry check(MenuCommand command, std::string_view label, bool checked) {
    return {MenuCheck{std::move(command), label, checked}};
}
MenuEntry separator() { return {MenuSeparator{}}; }
// The kind number goes through to_menu_nodes unchanged, so it must agree with what
// osbridge::menubar expects.
MenuEntry predefined(uint8_t kind) { return {MenuPredefined{kind}}; }

EntryList application_menu() {
    return {item("About Zarnik", Action::ShowAbout{}),
            separator(),
            item("Settings…", Action::ShowSettings{}, "CmdOrCtrl+,"),
            separator(),
            predefined(0),
            separator(),
            predefined(1),
            predefined(2),
            predefined(3),
            separator(),
            predefined(4)};
}

EntryList file_menu(const settings::Settings& settings) {
    EntryList recent;
    for (const auto& path : settings.recent) recent.push_back(item(display_name(path), Action::OpenPath{path}));
    // An empty list shows a note that cannot be chosen, so the submenu is never blank; "Clear
    // list" appears only when there is something to clear.
    if (recent.empty()) {
        recent.push_back({MenuNote{"No recent archives"}});
    } else {
        recent.push_back(separator());
        recent.push_back(item("Clear list", Action::ClearRecent{}));
    }
    return {item("New window", Action::NewWindow{}),
            item("Open archive…", Action::OpenArchiveDialog{}, "CmdOrCtrl+O"),
            {MenuSubmenu{"Recent", std::move(recent)}},
            item("Start page", Action::ShowStartPage{}),
            separator(),
            item("Close window", Action::CloseWindow{}, "CmdOrCtrl+W")};
}

EntryList commands_menu(const WindowFacts& window) {
    bool open = window.open_levels > 0;
    bool selected = !window.selection.empty();
    // front() on an empty selection would be undefined. The 0 used instead has no effect from the
    // menu, because Rename is disabled when nothing is selected.
    size_t rename_row = selected ? window.selection.front() : 0;
    // The label is shown in quotes with a slash, so "photos" gives: Extract to "photos/".
    std::string folder = fmt::format("\"{}/\"", window.extract_folder_label);
    return {item("Add files to archive", Action::AddFiles{}),
            item("Extract to…", Action::Extract{ExtractMode::Dialog}),
            item("Extract here", Action::Extract{ExtractMode::Here}),
            item("Extract to " + folder, Action::Extract{ExtractMode::ToFolder}),
            item("Shrink-extract here", Action::Extract{ExtractMode::ShrinkHere}, std::nullopt,
                 window.selection_is_archives),
            item("Shrink-extract to " + folder, Action::Extract{ExtractMode::ShrinkToFolder}, std::nullopt,
                 window.selection_is_archives),
            item("Test archive", Action::Test{}),
            separator(),
            item("View file", Action::ViewFile{}, "Alt+V"),
            item("Delete", Action::Delete{}, "Delete"),
            item("Delete permanently", Action::DeletePermanently{}, "Shift+Delete", !open),
            item("Rename", Action::StartRename{rename_row}, std::nullopt, selected),
            item("Select all", Action::SelectAll{}),
            separator(),
            item("Show information", Action::ShowInfo{}, std::nullopt, open),
            item("Repair archive", Action::ShowRepair{}, std::nullopt, open)};
}

EntryList tools_menu() {
    return {item("Wizard", Action::ShowWizard{}), item("Find files", Action::FindFiles{}, "F3"),
            item("Repair archive", Action::ShowRepair{}), separator(),
            item("Drives", Action::ShowDrives{}, "CmdOrCtrl+D")};
}

EntryList favorites_menu(const settings::Settings& settings) {
    EntryList entries{item("Add current location", Action::AddFavorite{})};
    if (settings.favorites.empty()) return entries;
    entries.push_back(separator());
    EntryList remove;
    for (size_t i = 0; i < settings.favorites.size(); ++i) {
        const auto& path = settings.favorites[i];
        entries.push_back(item(display_name(path), Action::OpenPath{path}));
        // The command carries the position in the list as it is now. After a favourite is added or
        // removed, a menu built earlier may point at a different one.
        remove.push_back(item(display_name(path), Action::RemoveFavorite{i}));
    }
    entries.push_back(separator());
    entries.push_back({MenuSubmenu{"Remove", std::move(remove)}});
    return entries;
}

EntryList options_menu(const settings::Settings& settings) {
    using settings::Theme;
    const auto& view = settings.view;
    return {item("Set default password…", Action::SetDefaultPassword{}, "CmdOrCtrl+P"),
            separator(),
            check(Action::ToggleFolderTree{}, "Folder tree", view.tree),
            check(Action::TogglePreviewPane{}, "Preview pane", view.preview),
            check(Action::ToggleGridView{}, "Grid view", view.grid),
            check(Action::ToggleDetailColumns{}, "Detail columns", view.details),
            check(ToggleHiddenFiles{}, "Hidden files", view.show_hidden),
            separator(),
            {MenuSubmenu{"Theme",
                         {check(SetTheme{Theme::System}, "System", settings.theme == Theme::System),
                          check(SetTheme{Theme::Light}, "Light", settings.theme == Theme::Light),
                          check(SetTheme{Theme::Dark}, "Dark", settings.theme == Theme::Dark)}}}};
}

}  // namespace

std::vector<TopMenu> build_menu_model(const WindowFacts& window, const settings::Settings& settings) {
    std::vector<TopMenu> model;
    model.push_back({"Zarnik", application_menu(), std::nullopt});
    model.push_back({"&File", file_menu(settings), std::nullopt});
    model.push_back({"&Commands", commands_menu(window), std::nullopt});
    model.push_back({"&Tools", tools_menu(), std::nullopt});
    model.push_back({"F&avorites", favorites_menu(settings), std::nullopt});
    model.push_back({"&Options", options_menu(settings), std::nullopt});
    // The one menu with a role, which bar_nodes passes on to its submenu node; the others leave it
    // empty.
    model.push_back(
        {"Window", {predefined(5), predefined(6), separator(), predefined(7)}, osbridge::menubar::Role::Window});
    return model;
}

std::string display_name(const std::filesystem::path& path) {
    std::filesystem::path name = path.filename();
    // A trailing slash makes filename() empty, so the parent's last part is used, here "Backup".
    // The root "/" has no relative path and is shown whole by the next line, as are paths that end
    // in "." or "..", whose last part would tell the reader nothing.
    if (name.empty() && path.has_relative_path()) name = path.parent_path().filename();  // "/Volumes/Backup/"
    if (name.empty() || name == "." || name == "..") return codecs::utf8_lossy(path.native());
    return codecs::utf8_lossy(name.native());
}

nodes::NodeList to_menu_nodes(const EntryList& entries, uint64_t window_id, std::vector<MenuCommand>& commands) {
    nodes::NodeList list;
    list.reserve(entries.size());
    // Stores the command first and then uses its index: with 5 commands already in the list,
    // window 3 gives the id "3:5". The list must be kept as long as the nodes are in use, or the
    // ids lead nowhere.
    auto number = [&](const MenuCommand& command) {
        commands.push_back(command);
        return fmt::format("{}:{}", window_id, commands.size() - 1);
    };
    for (const MenuEntry& entry : entries) {
        // Submenus recurse with the same command list, so numbering runs on through all levels and
        // no two commands share an index. Notes are disabled and add no command; their id contains
        // "note", which keeps it apart from the numbered ones. The last branch takes whatever is
        // left, today the separator, so a new entry type needs its own branch before it.
        std::visit(
            [&](const auto& e) {
                using T = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<T, MenuItem>)
                    list.push_back({nodes::Item{number(e.command), e.label, e.accelerator, e.enabled}});
                else if constexpr (std::is_same_v<T, MenuCheck>)
                    list.push_back({nodes::Check{number(e.command), std::string(e.label), e.checked, true}});
                else if constexpr (std::is_same_v<T, MenuSubmenu>)
                    list.push_back({nodes::Submenu{std::string(e.label), to_menu_nodes(e.children, window_id, commands),
                                                   std::nullopt}});
                else if constexpr (std::is_same_v<T, MenuNote>)
                    list.push_back({nodes::Item{fmt::format("{}:note:{}", window_id, list.size()), std::string(e.label),
                                                std::nullopt, false}});
                else if constexpr (std::is_same_v<T, MenuPredefined>) list.push_back({nodes::Predefined{e.kind}});
                else list.push_back({nodes::Separator{}});
            },
            entry.value);
    }
    return list;
}

nodes::NodeList bar_nodes(const std::vector<TopMenu>& model, uint64_t window_id, std::vector<MenuCommand>& commands) {
    // Numbering starts again at 0 for each bar, so ids from an earlier bar must not be looked up
    // in the refilled list.
    commands.clear();
    nodes::NodeList bar;
    for (const TopMenu& menu : model)
        bar.push_back(
            {nodes::Submenu{std::string(menu.title), to_menu_nodes(menu.entries, window_id, commands), menu.role}});
    return bar;
}

void apply_menu_command(host::Host& host, settings::Settings& settings, std::optional<std::string>& settings_error,
                        const MenuCommand& command, std::vector<Action>& pending) {
    // Actions are only queued here, and whoever owns pending carries them out later.
    if (const auto* action = std::get_if<Action>(&command)) {
        pending.push_back(*action);
    } else if (const auto* theme = std::get_if<SetTheme>(&command)) {
        settings.theme = theme->theme;
        // The window follows at once, before the settings are saved. theme_is_dark turns the
        // chosen theme, System included, into plain dark or light.
        host.set_dark(theme_is_dark(theme->theme));
        settings.save(settings_error);
    } else {
        // Everything that is neither an Action nor a SetTheme ends up here, so a further kind of
        // command needs a branch above. The refresh is queued so that the listing is read again
        // with the new setting.
        settings.view.show_hidden = !settings.view.show_hidden;
        settings.save(settings_error);
        pending.push_back(Action::Refresh{});
    }
}

}  // namespace vitrine::menu
