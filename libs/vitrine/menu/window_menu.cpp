#include "vitrine/menu/window_menu.hpp"

#include "vitrine/app/shared.hpp"
#include "vitrine/host/host.hpp"
#include "vitrine/menu/toolbar.hpp"
#include "vitrine/window/archive_window.hpp"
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

WindowFacts window_facts(const window::ArchiveWindow& window) {
    // The selection and the archives it names come with the listing's rows.
    return WindowFacts{.open_levels = window.path_stack.size()};
}

// Adds to the window's actions: the dispatcher takes them all later in the frame, and what the
// dialogs queue after it waits for the next frame.
float menu_bar(window::ArchiveWindow& window, host::Host& host, app::AppShared& shared) {
    return update_window_menu(window.menu, host, window.id, window.pending_menu_commands, window_facts(window),
                              shared.settings, shared.settings_error, window.pending_actions);
}

void toolbar(window::ArchiveWindow& window, host::Host&, app::AppShared&) {
    toolbar(window_facts(window), window.pending_actions);
}

}  // namespace vitrine::menu
