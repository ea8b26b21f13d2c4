// The path bar's decisions: the breadcrumbs of the window's location, the width of their box, and
// where a typed address leads. No GUI code.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vitrine/viewer/crumb.hpp"
#include "vitrine/viewer/listing.hpp"

namespace vitrine::viewer {

inline constexpr const char* GLYPH_DRIVE = "\uE29E";
inline constexpr const char* GLYPH_ARCHIVE = "\uE958";

struct Crumb {
    std::string label;
    CrumbTarget target;
    const char* glyph = nullptr;  // shown before the label when set
    bool operator==(const Crumb&) const = default;
};

// On the disk: every folder from the topmost (with the drive glyph) down to the current one.
// Inside archives: the outermost archive's folder (unless it is a temporary copy), one crumb per
// level, then one per folder of the innermost level's current folder.
std::vector<Crumb> build_crumbs(const Listing& listing);

// The crumb box's width, points, from the row's width left after the two buttons.
inline float crumb_box_width(float available) { return available - 222 > 120 ? available - 222 : 120; }

// Where a committed address leads.
struct ArchiveFolder {
    std::string folder;  // of the one open level, "" its root
    bool operator==(const ArchiveFolder&) const = default;
};
struct DiskFolder {
    std::filesystem::path path;
    bool operator==(const DiskFolder&) const = default;
};
struct ArchiveFile {
    std::filesystem::path path;
    bool operator==(const ArchiveFile&) const = default;
};
struct NotFound {
    std::string text;  // "{} was not found"
    bool operator==(const NotFound&) const = default;
};
using AddressTarget = std::variant<ArchiveFolder, DiskFolder, ArchiveFile, NotFound>;

// The typed text, trimmed: a folder of the one open archive when it starts with that archive's path
// followed by a separator or nothing (so "/a/b.zipx" is not inside "/a/b.zip"); else a disk folder;
// else a regular file to open; else not found. Reads file metadata.
AddressTarget resolve_address(const Listing& listing, std::string_view typed);

}  // namespace vitrine::viewer
