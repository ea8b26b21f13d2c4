/*
 * Lists the mounted volumes for a background scan and matches paths to them. The worker thins the
 * list and sends it over the channel without touching DriveListState; poll_drive_list stores it on
 * the caller's thread. Mount paths are compared by component, not as strings.
 */
#include "vitrine/drives/drive_list.hpp"

#include <system_error>
#include <thread>

#include "vitrine/host/context.hpp"

namespace vitrine::drives {

namespace {

// Equal when their components are equal: "/media/u/" and "/media/u" name one mount.
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b) {
    auto ai = a.begin(), bi = b.begin();
    for (; ai != a.end() && bi != b.end(); ++ai, ++bi) {
        if (ai->empty() && bi->empty()) continue;
        if (*ai != *bi) return false;
    }
    // A trailing separator leaves an empty last component.
    while (ai != a.end() && ai->empty()) ++ai;
    while (bi != b.end() && bi->empty()) ++bi;
    return ai == a.end() && bi == b.end();
}

// Whole components must match: "/media/u" is a prefix of "/media/u/x" but not of "/media/user".
bool is_component_prefix(const std::filesystem::path& prefix, const std::filesystem::path& path) {
    auto pi = prefix.begin(), xi = path.begin();
    for (; pi != prefix.end(); ++pi, ++xi) {
        if (pi->empty()) continue;  // a trailing separator
        if (xi == path.end() || *pi != *xi) return false;
    }
    return true;
}

}  // namespace

const ScanSystem& system_scan() {
    static const ScanSystem system{
        [] { return Clock::now(); },
        [](std::function<void()> body) {
            try {
                std::thread(std::move(body)).detach();
                return true;
            } catch (const std::system_error&) {
                return false;
            }
        },
        [] { return osbridge::volumes::list_volumes(); },
        [] { host::request_repaint(); },
    };
    return system;
}

void poll_drive_list(DriveListState& drives, const ScanSystem& system) {
    while (auto list = drives.receiver.try_recv()) {
        drives.volumes = std::move(*list);
        drives.scan_running = false;
        drives.last_scan = system.now();
    }
}

// Only neighbours are compared, so the list must be sorted for repeats to be found.
void drop_repeated_mounts(VolumeList& volumes) {
    auto repeated = [](const auto& a, const auto& b) { return same_components(a.mount_path, b.mount_path); };
    volumes.erase(std::unique(volumes.begin(), volumes.end(), repeated), volumes.end());
}

void drive_scan_worker(codecs::Sender<VolumeList> sender, const ScanSystem& system) {
    VolumeList volumes = system.list_volumes();
    drop_repeated_mounts(volumes);
    // Sent before the repaint is asked for, so the frame it wakes finds the list in the channel.
    sender.send(std::move(volumes));
    system.repaint();
}

// The result points into volumes and is invalid once that list is replaced.
const osbridge::volumes::Volume* volume_holding(const VolumeList& volumes, const std::filesystem::path& location) {
    const osbridge::volumes::Volume* best = nullptr;
    size_t best_length = 0;
    for (const auto& volume : volumes) {
        if (!is_component_prefix(volume.mount_path, location)) continue;
        size_t length = volume.mount_path.native().size();
        // For "/media/u/a.zip" both "/" and "/media/u" match, with lengths 1 and 8, so the second
        // wins.
        if (!best || length >= best_length) {
            best = &volume;
            best_length = length;
        }
    }
    return best;
}

}  // namespace vitrine::drives
