/*
 * Hands menu clicks over to the GUI through a list guarded by one mutex. The hook appends to it,
 * and the taker swaps in an empty list, so a click is delivered once.
 */
#include "vitrine/app/wakers.hpp"

#include <mutex>
#include <utility>

#include "vitrine/host/context.hpp"

namespace vitrine::app {

namespace {
std::mutex menu_events_mutex;
std::vector<std::string> menu_events;
}  // namespace

void menu_event_hook(std::string item_id) {
    {
        std::lock_guard lock(menu_events_mutex);
        menu_events.push_back(std::move(item_id));
    }
    // Requested after the lock is released and the click is stored, so the frame it causes finds
    // the click.
    host::request_repaint();
}

std::vector<std::string> take_menu_events() {
    std::lock_guard lock(menu_events_mutex);
    return std::exchange(menu_events, {});
}

void job_change_callback() { host::request_repaint(); }

}  // namespace vitrine::app
