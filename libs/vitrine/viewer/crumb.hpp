// The small types a window's commands carry and the listing defines: a sort column and where a crumb
// of the path bar or a row of the folder tree leads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

namespace vitrine::viewer {

// Any value past Attributes sorts as Attributes.
enum class SortColumn : uint8_t { Name, Size, Packed, Ratio, Type, Modified, Crc, Method, Attributes };

// A folder on the disk, or a folder (an entry path, "" for the root) of one of the open archive levels.
struct CrumbTarget {
    struct Folder {
        std::filesystem::path path;
        bool operator==(const Folder&) const = default;
    };
    struct InArchive {
        size_t level = 0;
        std::string folder;
        bool operator==(const InArchive&) const = default;
    };
    std::variant<Folder, InArchive> target;
    bool operator==(const CrumbTarget&) const = default;
};

}  // namespace vitrine::viewer
