// The slots as they stand: each draws nothing until the part of the interface it belongs to fills it.
#include "vitrine/window/slots.hpp"

#include "vitrine/drives/drives_popup.hpp"
#include "vitrine/window/archive_window.hpp"

namespace vitrine {

bool window::own_drag_in_progress() { return false; }

// The bottom panel: the drive list kept fresh, then the status bar.
void show_status_bar(ArchiveWindow& window, app::AppShared& shared, const std::vector<conveyor::JobSnapshot>& jobs) {
    drives::poll_drives(window, shared, jobs);
}

}  // namespace vitrine
