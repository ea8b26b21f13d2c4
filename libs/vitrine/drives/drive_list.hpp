// The drive list all windows share: what the last drive scan found and whether one runs. The scan
// thread and the channel it sends its lists on come with the volume list.
#pragma once

#include <chrono>
#include <optional>

namespace vitrine::drives {

struct DriveListState {
    std::optional<std::chrono::steady_clock::time_point> last_scan;
    bool scan_running = false;
};

// Takes in what the drive scan has sent since the last frame.
void poll_drive_list(DriveListState& drives);

}  // namespace vitrine::drives
