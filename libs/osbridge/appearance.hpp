// The desktop's appearance and fonts, as the GUI needs them at start-up.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace osbridge::appearance {

// Whether the desktop asks for dark windows; none when the preference cannot be read.
std::optional<bool> system_prefers_dark();

// The system fonts the interface uses. Every path is a candidate only: the caller reads it and
// skips it when it cannot.
struct SystemFonts {
    std::optional<std::filesystem::path> proportional;  // the base of proportional text
    std::optional<std::filesystem::path> monospace;     // the base of monospace text
    std::vector<std::filesystem::path> fallbacks;       // symbols and wide coverage, in order of use
};

SystemFonts system_fonts();

}  // namespace osbridge::appearance
