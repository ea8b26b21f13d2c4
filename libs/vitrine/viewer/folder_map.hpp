// An archive's flat entry list seen as folders: every folder path (the root is the empty text) with
// its children, folders implied by deeper paths included.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "arkiv/model.hpp"

namespace vitrine::viewer {

struct FolderChild {
    std::optional<uint32_t> entry;  // absent for a folder implied only by deeper paths
    bool is_folder = false;
};

// Both levels are ordered by the bytes of their keys.
using ChildMap = std::map<std::string, FolderChild, std::less<>>;
using FolderMap = std::map<std::string, ChildMap, std::less<>>;

// The parts of a stored path: "\" read as "/", empty and "." parts dropped (".." stays an ordinary
// name, so it can be shown, and is refused where a path is made on the disk).
std::vector<std::string_view> entry_path_parts(std::string_view name, std::string& scratch);
// The parts joined with "/": the path the folder map and the rows use for an entry.
std::string normalize_entry_path(std::string_view name);

// Entries whose path has no parts left stay out of the map; a later entry of the same path takes its
// child over, and a child that was a folder stays one.
FolderMap build_folder_map(std::span<const arkiv::Entry> entries);

// The indices of the entries at or beneath the folder path (normalised), in list order.
std::vector<uint32_t> entries_under(std::span<const arkiv::Entry> entries, std::string_view folder);

}  // namespace vitrine::viewer
