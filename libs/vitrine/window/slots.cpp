// The bottom panel's slot: the parts it draws belong to the drives popup and the status bar.
#include "vitrine/window/slots.hpp"

#include "vitrine/drives/drives_popup.hpp"
#include "vitrine/window/archive_window.hpp"

namespace vitrine {

// The bottom panel: the drive list kept fresh, then the status bar.
void show_status_bar(ArchiveWindow& window, app::AppShared& shared, const std::vector<conveyor::JobSnapshot>& jobs) {
    drives::poll_drives(window, shared, jobs);
}

}  // namespace vitrine
