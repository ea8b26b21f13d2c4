// The Linux sources of the volume list, with the system's files passed in so they can be tested.
#pragma once

#include <string_view>
#include <vector>

#include "osbridge/volumes.hpp"

namespace osbridge::volumes::linux_rules {

// One line of /proc/self/mountinfo.
struct MountInfo {
    unsigned major = 0, minor = 0;  // the device's numbers
    std::string device;             // the mount source
    std::string file_system;
    std::filesystem::path mount_path;  // octal escapes ("\040" for a blank) decoded
};

// The lines of a mountinfo text, in order; a line that does not have the format is left out.
std::vector<MountInfo> parse_mountinfo(std::string_view text);

}  // namespace osbridge::volumes::linux_rules
