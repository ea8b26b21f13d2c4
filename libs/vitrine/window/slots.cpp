// The slots as they stand: each draws nothing until the part of the interface it belongs to fills it.
#include "vitrine/window/slots.hpp"

#include "vitrine/jobs/draw.hpp"
#include "vitrine/window/archive_window.hpp"

namespace vitrine {

// Of the status bar, the tasks button is drawn until the bar itself is.
void show_status_bar(ArchiveWindow& window, app::AppShared& shared, const std::vector<conveyor::JobSnapshot>& jobs) {
    jobs::tasks_button(window, shared, jobs);
}

}  // namespace vitrine
