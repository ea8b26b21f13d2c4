#include "vitrine/menu/window_menu.hpp"

#include "vitrine/host/host.hpp"

namespace vitrine::menu {

void update_window_menu(WindowMenu& menu, host::Host& host, uint64_t window_id, std::vector<uint64_t>& queued,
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
    draw_menu_strip(*menu.bar, host);
    take_key_equivalent(*menu.bar);
#endif
}

}  // namespace vitrine::menu
