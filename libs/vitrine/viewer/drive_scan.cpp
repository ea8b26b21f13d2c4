#include "vitrine/viewer/drive_scan.hpp"

namespace vitrine::viewer {

void start_drive_scan(drives::DriveListState& drives, const drives::ScanSystem& system) {
    using namespace std::chrono;
    if (drives.scan_running) return;
    if (drives.last_scan) {
        drives::Clock::time_point now = system.now();
        if (now < *drives.last_scan || duration_cast<seconds>(now - *drives.last_scan) < seconds(5)) return;
    }
    drives.scan_running = true;
    codecs::Sender<drives::VolumeList> sender = drives.sender;
    // The thread keeps its own copy of the system: it may outlive the caller's.
    if (!system.start_thread(
            [sender = std::move(sender), system]() mutable { drives::drive_scan_worker(std::move(sender), system); }))
        drives.scan_running = false;
}

}  // namespace vitrine::viewer
