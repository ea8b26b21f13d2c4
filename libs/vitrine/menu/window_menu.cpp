#include "vitrine/menu/window_menu.hpp"

#include <algorithm>

#include "arkiv/naming.hpp"
#include "codecs/utf8.hpp"

#include "vitrine/app/shared.hpp"
#include "vitrine/host/host.hpp"
#include "vitrine/menu/toolbar.hpp"
#include "vitrine/viewer/dispatch.hpp"
#include "vitrine/window/archive_window.hpp"
#include "vitrine/window/dispatch_target.hpp"
#include "vitrine/window/slots.hpp"

namespace vitrine::menu {

float update_window_menu(WindowMenu& menu, host::Host& host, uint64_t window_id, std::vector<uint64_t>& queued,
                         const WindowFacts& facts, settings::Settings& settings,
                         std::optional<std::string>& settings_error, std::vector<Action>& pending) {
    // The numbers were made from the last table; a newer payload under the same number wins.
    std::vector<uint64_t> numbers = std::move(queued);
    queued.clear();
    for (uint64_t number : numbers)
        if (number < menu.commands.size())
            apply_menu_command(host, settings, settings_error, menu.commands[number], pending);

    osbridge::menubar::NodeList nodes = bar_nodes(build_menu_model(facts, settings), window_id, menu.commands);
    if (!menu.bar) menu.bar.emplace(osbridge::menubar::native_backend("Zarnik"));
    menu.bar->reconcile(nodes);
    if (host.focused()) menu.bar->install();
#ifndef __APPLE__
    float height = draw_menu_strip(*menu.bar, host);
    take_key_equivalent(*menu.bar);
    return height;
#else
    return 0;
#endif
}

namespace {

// The folder "Extract to" proposes: the innermost open archive's name without its archive
// extensions, else that of the first selected disk item named as an archive, else "archive".
std::string extract_folder_label(viewer::WindowSeam& window) {
    std::vector<viewer::LevelView> levels = window.levels();
    if (!levels.empty()) return arkiv::naming::archive_stem(levels.back().path);
    for (const std::filesystem::path& path : viewer::selected_disk_paths(window)) {
        std::string name = path.filename().native();
        if (codecs::is_valid_utf8(name) && arkiv::naming::format_for_name(name).format)
            return arkiv::naming::archive_stem(path);
    }
    return "archive";
}

// Whether shrink-extract can be offered: not inside a nested archive, and every archive of the
// command in a format that can be cut down.
bool selection_is_archives(viewer::WindowSeam& window, const std::vector<std::filesystem::path>& archives) {
    std::vector<viewer::LevelView> levels = window.levels();
    if (levels.size() >= 2 || archives.empty()) return false;
    const viewer::LevelView* innermost = levels.empty() ? nullptr : &levels.back();
    return std::ranges::all_of(archives, [&](const std::filesystem::path& archive) {
        return viewer::can_shrink_extract(innermost, levels.size(), archive);
    });
}

}  // namespace

WindowFacts window_facts(window::ArchiveWindow& window, app::AppShared& shared) {
    window::DispatchTarget target(window, shared);
    WindowFacts facts{.open_levels = window.path_stack.size(), .selection = window.selection.members()};
    if (facts.open_levels == 1) facts.single_format = window.path_stack.front().info.format;
    std::vector<std::filesystem::path> archives = archives_for_command(target);
    facts.has_archive_targets = !archives.empty();
    facts.selection_is_archives = selection_is_archives(target, archives);
    facts.extract_folder_label = extract_folder_label(target);
    return facts;
}

// Adds to the window's actions: the dispatcher takes them all later in the frame, and what the
// dialogs queue after it waits for the next frame.
float menu_bar(window::ArchiveWindow& window, host::Host& host, app::AppShared& shared) {
    return update_window_menu(window.menu, host, window.id, window.pending_menu_commands, window_facts(window, shared),
                              shared.settings, shared.settings_error, window.pending_actions);
}

void toolbar(window::ArchiveWindow& window, host::Host&, app::AppShared& shared) {
    toolbar(window_facts(window, shared), window.pending_actions);
}

}  // namespace vitrine::menu
