// The drive list all windows share: what the last drive scan found, when it arrived and whether a
// scan runs. A scan is a short-lived thread that lists the mounted volumes and sends the list over
// the state's channel; the frame takes it in without waiting.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "codecs/channel.hpp"
#include "osbridge/volumes.hpp"

namespace vitrine::drives {

using VolumeList = std::vector<osbridge::volumes::Volume>;
using Clock = std::chrono::steady_clock;

struct DriveListState {
    DriveListState() {
        auto [s, r] = codecs::unbounded_channel<VolumeList>();
        sender = std::move(s);
        receiver = std::move(r);
    }
    codecs::Sender<VolumeList> sender;
    codecs::Receiver<VolumeList> receiver;
    VolumeList volumes;                          // the newest list, sorted by mount path
    std::optional<Clock::time_point> last_scan;  // when the newest list arrived
    bool scan_running = false;
};

// What a scan needs of the system; the tests give a clock and a thread starter of their own.
struct ScanSystem {
    std::function<Clock::time_point()> now;
    // Runs the body on a new detached thread; false when no thread could be started.
    std::function<bool(std::function<void()>)> start_thread;
    std::function<VolumeList()> list_volumes;
    std::function<void()> repaint;
};
// The monotonic clock, std::thread, osbridge's volume list and the host's repaint.
const ScanSystem& system_scan();

// Takes in every list the scans have sent, oldest first: each replaces the stored list, clears the
// running flag and stamps the time of its arrival.
void poll_drive_list(DriveListState& drives, const ScanSystem& system = system_scan());

// The thread body of a scan: lists the volumes, keeps one of each mount path, sends the list (a
// closed channel drops it) and asks for a repaint.
void drive_scan_worker(codecs::Sender<VolumeList> sender, const ScanSystem& system);

// Of a list sorted by mount path, the first volume of each run of equal mount paths (compared by
// component).
void drop_repeated_mounts(VolumeList& volumes);

// The volume that holds a path: the longest mount path (in bytes) that is a component prefix of it,
// the later one on equal length; none when no mount path matches.
const osbridge::volumes::Volume* volume_holding(const VolumeList& volumes, const std::filesystem::path& location);

}  // namespace vitrine::drives
