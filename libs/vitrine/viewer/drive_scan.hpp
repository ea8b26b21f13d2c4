// Starting a drive scan: at most one runs, and a new one starts 5 whole seconds after the newest
// list arrived at the earliest.
#pragma once

#include "vitrine/drives/drive_list.hpp"

namespace vitrine::viewer {

// Starts a scan on a new thread unless one runs or the last list is less than 5 s old (or the clock
// reads earlier than its arrival). A thread that cannot start leaves no scan marked running, so the
// next call tries again.
void start_drive_scan(drives::DriveListState& drives, const drives::ScanSystem& system = drives::system_scan());

}  // namespace vitrine::viewer
