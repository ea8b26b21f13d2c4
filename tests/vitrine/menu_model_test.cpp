// The menu model: its entries and states, the numbering of the native items and the effects of the
// menu-only commands.
#include <gtest/gtest.h>

#include "scratch_config.hpp"
#include "shell_fakes.hpp"
#include "vitrine/menu/model.hpp"
#include "vitrine/settings/file.hpp"

namespace vitrine::menu {
namespace {

namespace nodes = osbridge::menubar;
using viewer::ExtractMode;

// The bar of window 7 as the frame converts it.
struct Bar {
    nodes::NodeList list;
    // The number at the end of an id is an index into this vector: "7:30" stands for commands[30].
    std::vector<MenuCommand> commands;
};
// Ids and commands are produced by the same bar_nodes call and only fit each other, so an id must
// be looked up in the Bar it came from.
Bar bar_of(const WindowFacts& facts, const settings::Settings& settings) {
    Bar bar;
    bar.list = bar_nodes(build_menu_model(facts, settings), 7, bar.commands);
    return bar;
}

// Every node found by label, depth first.
const nodes::MenuNode* find(const nodes::NodeList& list, std::string_view label) {
    // The first match wins, and a submenu is compared before its children. A label that occurs
    // twice, such as "Repair archive" under &Commands and &Tools, needs a search that starts in
    // the right menu. The pointer leads into the list and is valid only as long as the list is.
    for (const auto& node : list) {
        if (const auto* item = std::get_if<nodes::Item>(&node.value); item && item->label == label) return &node;
        if (const auto* check = std::get_if<nodes::Check>(&node.value); check && check->label == label) return &node;
        if (const auto* sub = std::get_if<nodes::Submenu>(&node.value)) {
            if (sub->label == label) return &node;
            if (const auto* inner = find(sub->children, label)) return inner;
        }
    }
    return nullptr;
}
// Finds a submenu at any depth, so "Recent" works although it sits inside &File. The title must
// exist and name a submenu; the reference lives as long as the bar.
const nodes::NodeList& menu(const Bar& bar, std::string_view title) {
    return std::get<nodes::Submenu>(find(bar.list, title)->value).children;
}
// An absent label gives "missing", which shows up in the failed comparison. Only Items and Checks
// carry an id here; for a Submenu std::get throws.
std::string id_of(const nodes::NodeList& list, std::string_view label) {
    const auto* node = find(list, label);
    if (node == nullptr) return "missing";
    if (const auto* item = std::get_if<nodes::Item>(&node->value)) return item->id;
    return std::get<nodes::Check>(node->value).id;
}
// The label must exist in the list; std::get throws if it belongs to a Check or a Submenu.
const nodes::Item& item(const nodes::NodeList& list, std::string_view label) {
    return std::get<nodes::Item>(find(list, label)->value);
}
// The labels of a menu's Items, Checks and Submenus, and "-" for separators.
std::vector<std::string> labels(const nodes::NodeList& list) {
    // Nodes of other kinds are recorded as "predefined", so their place in the order is still
    // checked.
    std::vector<std::string> out;
    for (const auto& node : list) {
        if (const auto* i = std::get_if<nodes::Item>(&node.value)) out.push_back(i->label);
        else if (const auto* c = std::get_if<nodes::Check>(&node.value)) out.push_back(c->label);
        else if (const auto* s = std::get_if<nodes::Submenu>(&node.value)) out.push_back(s->label);
        else if (std::holds_alternative<nodes::Separator>(node.value)) out.push_back("-");
        else out.push_back("predefined");
    }
    return out;
}
MenuCommand command_of(const Bar& bar, const std::string& id) {
    // For "7:30" the text after the first colon is "30". The id of a note, such as "7:note:0", has
    // no number there and makes stoul throw, and at() throws for a number beyond the commands.
    size_t number = std::stoul(id.substr(id.find(':') + 1));
    return bar.commands.at(number);
}

TEST(MenuModel, TheBarsMenusInOrderWithTheirRoles) {
    Bar bar = bar_of({}, {});
    std::vector<std::string> titles;
    for (const auto& node : bar.list) titles.push_back(std::get<nodes::Submenu>(node.value).label);
    // Labels keep their ampersands, which is why lookups have to write "&File" or "F&avorites".
    EXPECT_EQ(titles,
              (std::vector<std::string>{"Zarnik", "&File", "&Commands", "&Tools", "F&avorites", "&Options", "Window"}));
    EXPECT_EQ(std::get<nodes::Submenu>(bar.list.back().value).role, nodes::Role::Window);
    EXPECT_EQ(labels(menu(bar, "Window")), (std::vector<std::string>{"predefined", "predefined", "-", "predefined"}));
    // "Recent" is present even when no archive is remembered.
    EXPECT_EQ(labels(menu(bar, "&File")),
              (std::vector<std::string>{"New window", "Open archive…", "Recent", "Start page", "-", "Close window"}));
    EXPECT_EQ(item(bar.list, "Open archive…").accelerator, "CmdOrCtrl+O");
    EXPECT_EQ(item(bar.list, "Settings…").accelerator, "CmdOrCtrl+,");
    EXPECT_EQ(item(bar.list, "Delete permanently").accelerator, "Shift+Delete");
}

TEST(MenuModel, WindowSevenWithNothingRememberedNumbersThirtyFourCommands) {
    Bar bar = bar_of({}, {});
    // One count runs through the whole bar, from 7:0 to 7:33, without starting again in each menu:
    // "Close window" is 5 and the first entry of &Commands is 6. Adding or removing a command
    // therefore moves the numbers after it.
    EXPECT_EQ(bar.commands.size(), 34u);
    EXPECT_EQ(id_of(bar.list, "About Zarnik"), "7:0");
    EXPECT_EQ(id_of(bar.list, "Close window"), "7:5");
    EXPECT_EQ(id_of(bar.list, "Add files to archive"), "7:6");
    EXPECT_EQ(id_of(bar.list, "Set default password…"), "7:25");
    EXPECT_EQ(id_of(bar.list, "Hidden files"), "7:30");
    EXPECT_EQ(id_of(bar.list, "System"), "7:31");
    EXPECT_EQ(id_of(bar.list, "Light"), "7:32");
    EXPECT_EQ(id_of(bar.list, "Dark"), "7:33");
    const nodes::Item& note = item(bar.list, "No recent archives");
    // Notes have ids of their own and use up no command number, so the disabled line does not
    // shift the entries below it.
    EXPECT_EQ(note.id, "7:note:0");
    EXPECT_FALSE(note.enabled);
    EXPECT_EQ(command_of(bar, "7:30"), MenuCommand(ToggleHiddenFiles{}));
    EXPECT_EQ(command_of(bar, "7:33"), MenuCommand(SetTheme{settings::Theme::Dark}));
}

TEST(MenuModel, RecentArchivesShiftLaterNumbersByThree) {
    settings::Settings settings;
    // Two archives and "Clear list" add three commands, while the separator adds none. "Hidden
    // files" thus moves from 30 to 33 and the total from 34 to 37.
    settings.recent = {"/Users/a/Downloads/data.zip", "/Volumes/Backup/"};
    Bar bar = bar_of({}, settings);
    EXPECT_EQ(labels(menu(bar, "Recent")), (std::vector<std::string>{"data.zip", "Backup", "-", "Clear list"}));
    // The label is shortened, but the command keeps the full path with its trailing slash.
    EXPECT_EQ(command_of(bar, id_of(bar.list, "Backup")), MenuCommand(Action::OpenPath{"/Volumes/Backup/"}));
    EXPECT_EQ(id_of(bar.list, "Hidden files"), "7:33");
    EXPECT_EQ(bar.commands.size(), 37u);
    EXPECT_EQ(find(bar.list, "No recent archives"), nullptr);
}

TEST(MenuModel, FavoritesListTheirPathsAndARemoveSubmenu) {
    settings::Settings settings;
    // The temporary Bar lives until the statement ends, long enough for labels to copy the strings
    // out.
    EXPECT_EQ(labels(menu(bar_of({}, settings), "F&avorites")), (std::vector<std::string>{"Add current location"}));

    settings.favorites = {"/Users/a/Documents", "/"};
    Bar bar = bar_of({}, settings);
    const auto& favorites = menu(bar, "F&avorites");
    EXPECT_EQ(labels(favorites),
              (std::vector<std::string>{"Add current location", "-", "Documents", "/", "-", "Remove"}));
    // Taken by position, since each favorite's label appears again under "Remove". Separators
    // count here: entry 0 adds the location, 1 is a separator, 2 is "Documents" and 3 is "/".
    EXPECT_EQ(command_of(bar, std::get<nodes::Item>(favorites[3].value).id), MenuCommand(Action::OpenPath{"/"}));
    const auto& remove = menu(bar, "Remove");
    EXPECT_EQ(labels(remove), (std::vector<std::string>{"Documents", "/"}));
    // Removal carries the position in settings.favorites, not the path, so it fits only the list
    // the menu was built from.
    EXPECT_EQ(command_of(bar, std::get<nodes::Item>(remove[0].value).id), MenuCommand(Action::RemoveFavorite{0}));
    EXPECT_EQ(command_of(bar, std::get<nodes::Item>(remove[1].value).id), MenuCommand(Action::RemoveFavorite{1}));
}

TEST(MenuModel, EntryStatesFollowTheWindow) {
    struct Case {
        const char* what;
        WindowFacts facts;
        bool rename, delete_permanently, info, commands_repair, shrink;
        // The row the rename command carries: the first selected one, so 3 for rows 3 and 7. With
        // nothing selected it is 0, and the entry is disabled.
        size_t rename_row;
    };
    // Deleting permanently depends on being on disk, not on a selection. Information and repair
    // need an open archive, and shrinking is enabled only in the row where archives are selected
    // on disk. A second open level changes none of these states.
    const Case cases[] = {
        {"disk, nothing selected", {}, false, true, false, false, false, 0},
        {"disk, rows 3 and 7", {.selection = {3, 7}, .selection_is_archives = true}, true, true, false, false, true, 3},
        {"one archive", {.open_levels = 1, .selection = {2}}, true, false, true, true, false, 2},
        {"two levels", {.open_levels = 2, .selection = {0}}, true, false, true, true, false, 0},
    };
    for (const Case& c : cases) {
        Bar bar = bar_of(c.facts, {});
        // Narrowed to this menu because "Repair archive" also appears under &Tools, where it stays
        // enabled in all these cases.
        const auto& commands = menu(bar, "&Commands");
        EXPECT_EQ(item(commands, "Rename").enabled, c.rename) << c.what;
        EXPECT_EQ(command_of(bar, item(commands, "Rename").id), MenuCommand(Action::StartRename{c.rename_row}))
            << c.what;
        EXPECT_EQ(item(commands, "Delete permanently").enabled, c.delete_permanently) << c.what;
        EXPECT_EQ(item(commands, "Show information").enabled, c.info) << c.what;
        EXPECT_EQ(item(commands, "Repair archive").enabled, c.commands_repair) << c.what;
        EXPECT_EQ(item(commands, "Shrink-extract here").enabled, c.shrink) << c.what;
        EXPECT_TRUE(item(menu(bar, "&Tools"), "Repair archive").enabled) << c.what;
    }
}

TEST(MenuModel, ExtractEntriesNameTheFolderAndChecksAreAlwaysEnabled) {
    settings::Settings settings;
    // On and off are mixed, so a check wired to the wrong setting is likely to show a wrong state.
    settings.view = {.tree = false, .preview = true, .grid = true, .show_hidden = false, .details = true};
    settings.theme = settings::Theme::Light;
    // The label comes without a slash; the menu adds the slash and the quotes, giving "a/" in the
    // entry.
    Bar bar = bar_of({.extract_folder_label = "a"}, settings);
    const auto& commands = menu(bar, "&Commands");
    EXPECT_EQ(command_of(bar, item(commands, "Extract to \"a/\"").id),
              MenuCommand(Action::Extract{ExtractMode::ToFolder}));
    EXPECT_EQ(command_of(bar, item(commands, "Shrink-extract to \"a/\"").id),
              MenuCommand(Action::Extract{ExtractMode::ShrinkToFolder}));
    std::vector<std::pair<std::string, bool>> checks;
    for (const char* label :
         {"Folder tree", "Preview pane", "Grid view", "Detail columns", "Hidden files", "System", "Light", "Dark"}) {
        // std::get also proves that the entry is a Check: a plain Item with the same label would
        // throw.
        const auto& check = std::get<nodes::Check>(find(bar.list, label)->value);
        EXPECT_TRUE(check.enabled) << label;
        checks.emplace_back(label, check.checked);
    }
    // Of the three theme entries just the chosen one is checked, so they act as a group.
    EXPECT_EQ(checks, (std::vector<std::pair<std::string, bool>>{{"Folder tree", false},
                                                                 {"Preview pane", true},
                                                                 {"Grid view", true},
                                                                 {"Detail columns", true},
                                                                 {"Hidden files", false},
                                                                 {"System", false},
                                                                 {"Light", true},
                                                                 {"Dark", false}}));
}

TEST(MenuModel, DisplayNamesOfRememberedPaths) {
    // A trailing slash is ignored. Paths without a usable last name, "/" and "/x/..", are shown
    // whole. The byte \xff can never occur in valid UTF-8, so it is replaced and the rest of the
    // name kept.
    const std::pair<const char*, const char*> cases[] = {
        {"/Users/a/Downloads/data.zip", "data.zip"}, {"/Volumes/Backup/", "Backup"}, {"/", "/"}, {"/x/..", "/x/.."},
        {"/x/\xff.zip", "\xEF\xBF\xBD.zip"},
    };
    for (auto [path, name] : cases) EXPECT_EQ(display_name(path), name) << path;
}

TEST(ApplyMenuCommand, ActionsAreQueuedAndTheMenuOnlyCommandsChangeAndSaveTheSettings) {
    vitrine_test::ScratchConfig config;
    shell_test::FakeHost host;
    settings::Settings settings;
    std::optional<std::string> error;
    std::vector<Action> pending;

    // A command that is already an Action only joins the queue. The check that no settings file
    // exists has to come before the commands below, which write one.
    apply_menu_command(host, settings, error, Action::NewWindow{}, pending);
    EXPECT_EQ(pending, (std::vector<Action>{Action::NewWindow{}}));
    EXPECT_FALSE(std::filesystem::exists(config.settings_file()));

    // Hidden files start switched off, so one toggle turns them on. The Refresh queued with it has
    // the listing read again under the new setting.
    apply_menu_command(host, settings, error, ToggleHiddenFiles{}, pending);
    EXPECT_TRUE(settings.view.show_hidden);
    EXPECT_EQ(pending.back(), Action(Action::Refresh{}));
    // Read back from disk, because the settings object in memory would look right even if nothing
    // had been saved.
    EXPECT_TRUE(settings::read_file(config.settings_file())->view.show_hidden);

    apply_menu_command(host, settings, error, SetTheme{settings::Theme::Dark}, pending);
    // The theme goes straight to the host instead of through the queue, which still holds just
    // NewWindow and Refresh.
    EXPECT_EQ(host.dark, true);
    EXPECT_EQ(settings::read_file(config.settings_file())->theme, settings::Theme::Dark);
    EXPECT_EQ(pending.size(), 2u) << "the theme appends no action";
    EXPECT_FALSE(error);
}

}  // namespace
}  // namespace vitrine::menu
