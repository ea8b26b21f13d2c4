// One archive open in a window: the outermost is opened from the disk, each further one is a nested
// archive extracted from the level below. A level zeroes its password when it goes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "arkiv/context.hpp"

namespace vitrine::viewer {

struct ArchiveLevel {
    std::string name;            // shown in the title and the path bar
    std::filesystem::path path;  // the archive file (a temporary copy when nested)
    std::optional<arkiv::Password> password;
    std::optional<std::filesystem::path> temp_folder;  // where a nested archive was extracted
    uint64_t number = 0;                               // names the level in preview keys
    std::set<std::string> folders;                     // every folder inside the archive
    std::string current_folder;                        // "" is the root
};

}  // namespace vitrine::viewer
