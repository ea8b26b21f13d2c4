// The mounted drives, as the sidebar's drive list shows them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace osbridge::volumes {

enum class VolumeKind : uint8_t { LocalDisk = 0, Removable = 1, CdDvd = 2, Network = 3, RamDisk = 4 };

// "Local Disk", "Removable Disk", "CD/DVD Drive", "Network Drive", "RAM Disk"; "Drive" for any
// other value.
std::string_view caption(VolumeKind kind);

struct Volume {
    std::filesystem::path mount_path;
    std::string label;        // the mount path's last component; "System" for "/"
    std::string file_system;  // the type the system reports ("ext4", "nfs", "iso9660")
    uint64_t total_bytes = 0;
    uint64_t available_bytes = 0;  // what an unprivileged user may still write
    VolumeKind kind = VolumeKind::LocalDisk;

    // The label (the kind's caption when it is empty), then " — " and the mount path unless that
    // is the same text.
    std::string display_name() const;
    bool operator==(const Volume&) const = default;
};

// The file systems mounted now, each mount path once, sorted by mount path (component by
// component). Pseudo file systems and "/System/Volumes" are left out, and so is a mount whose
// sizes cannot be read. RamDisk is never given.
std::vector<Volume> list_volumes();

// What the system says of one mount, in the system's order; list_volumes is made from these.
struct Mount {
    std::string device;  // the mount's source, e.g. "/dev/sda1" or "server:/share"
    std::string file_system;
    std::filesystem::path mount_path;
    bool removable = false;
    uint64_t total_bytes = 0;
    uint64_t available_bytes = 0;
};

// The volume list the rules make of the mounts: skip list, kinds, labels, one entry per mount path
// (the last mount there, the one in sight), order.
std::vector<Volume> volumes_from(std::vector<Mount> mounts);

}  // namespace osbridge::volumes
