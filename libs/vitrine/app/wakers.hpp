// The two ways other threads wake the GUI: the native menu bar's click handler and the job queue's
// change callback. Both only queue what they carry and ask for a frame.
#pragma once

#include <string>
#include <vector>

namespace vitrine::app {

// Queues the id of a clicked native menu item ("{window id}:{command number}") and asks for a frame.
void menu_event_hook(std::string item_id);

// The menu item ids clicked since the last call, oldest first.
std::vector<std::string> take_menu_events();

// Asks for a frame: jobs changed, or a launch request was queued.
void job_change_callback();

}  // namespace vitrine::app
