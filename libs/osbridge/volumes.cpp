/*
 * Filters the system's mounts down to the drives to show and gives each a kind, a label and a
 * place in the order. A mount passes the skip checks first, then is classified and labelled, and
 * then replaces an entry already gathered for the same path. Sorting comes last, so during the
 * loop the system's mount order still decides which entry wins. Display text is built separately,
 * from a finished volume.
 */
#include "osbridge/volumes.hpp"

#include <algorithm>
#include <array>

namespace osbridge::volumes {

namespace fs = std::filesystem;

namespace {

// Kernel and container file systems, not drives a user browses.
constexpr std::array<std::string_view, 22> SKIPPED_TYPES = {
    "sysfs",   "devpts",  "tmpfs",    "cgroup",   "cgroup2",  "overlay", "autofs",    "securityfs",
    "debugfs", "tracefs", "pstore",   "bpf",      "fusectl",  "mqueue",  "hugetlbfs", "ramfs",
    "proc",    "nsfs",    "devtmpfs", "squashfs", "configfs", "efivarfs"};
constexpr std::array<std::string_view, 7> NETWORK_TYPES = {"nfs",   "nfs4",  "cifs",      "smbfs",
                                                           "afpfs", "sshfs", "fuse.sshfs"};
constexpr std::array<std::string_view, 3> OPTICAL_TYPES = {"cd9660", "iso9660", "udf"};

template <size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// "/System/Volumes" itself and everything below it, compared by components.
bool under_system_volumes(const fs::path& path) {
    static const fs::path system_volumes("/System/Volumes");
    // The prefix matches only when all its components are used up, so "/System/Volumes/Data" is
    // caught while "/System/VolumesOld" is not.
    auto [prefix_end, unused] = std::mismatch(system_volumes.begin(), system_volumes.end(), path.begin(), path.end());
    (void)unused;
    return prefix_end == system_volumes.end();
}

VolumeKind kind_of(const Mount& mount) {
    // The order decides overlaps: a removable mount with iso9660 is Removable, not CdDvd.
    if (mount.removable) return VolumeKind::Removable;
    if (among(NETWORK_TYPES, mount.file_system)) return VolumeKind::Network;
    if (among(OPTICAL_TYPES, mount.file_system)) return VolumeKind::CdDvd;
    return VolumeKind::LocalDisk;
}

std::string label_of(const Mount& mount) {
    if (mount.mount_path == "/") return "System";
    // A path ending in a slash has an empty filename; the device "/dev/sda1" then gives "sda1".
    std::string last = mount.mount_path.filename().string();
    if (!last.empty()) return last;
    // No last component: the system's name of the disk.
    return fs::path(mount.device).filename().string();
}

}  // namespace

std::string_view caption(VolumeKind kind) {
    switch (kind) {
        case VolumeKind::LocalDisk: return "Local Disk";
        case VolumeKind::Removable: return "Removable Disk";
        case VolumeKind::CdDvd: return "CD/DVD Drive";
        case VolumeKind::Network: return "Network Drive";
        case VolumeKind::RamDisk: return "RAM Disk";
    }
    return "Drive";
}

std::string Volume::display_name() const {
    std::string path = mount_path.string();
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    // Trimming turns the root into an empty string, so it is put back: label "System" at "/" shows
    // as "System — /".
    if (path.empty()) path = "/";
    std::string title = label.empty() ? std::string(caption(kind)) : label;
    if (title == path) return title;
    return title + " \u2014 " + path;
}

std::vector<Volume> volumes_from(std::vector<Mount> mounts) {
    std::vector<Volume> volumes;
    for (Mount& mount : mounts) {
        if (among(SKIPPED_TYPES, mount.file_system) || under_system_volumes(mount.mount_path)) continue;
        // Taken before the type's text is moved into the volume, since kind_of reads it from the
        // mount.
        VolumeKind kind = kind_of(mount);
        Volume volume{.mount_path = mount.mount_path,
                      .label = label_of(mount),
                      .file_system = std::move(mount.file_system),
                      .total_bytes = mount.total_bytes,
                      .available_bytes = mount.available_bytes,
                      .kind = kind};
        // A later mount at the same path hides the earlier one.
        std::erase_if(volumes, [&](const Volume& seen) { return seen.mount_path == volume.mount_path; });
        volumes.push_back(std::move(volume));
    }
    // Comparing by component puts "/a/b" before "/a-b", since "a" sorts before "a-b"; plain text
    // order would reverse them, as "-" precedes "/".
    std::stable_sort(volumes.begin(), volumes.end(),
                     [](const Volume& a, const Volume& b) { return a.mount_path.compare(b.mount_path) < 0; });
    return volumes;
}

}  // namespace osbridge::volumes
