// What fills a window's central panel, as decisions: the page shown, the unlock banner's condition,
// the drop overlay's message, the start page's column, tiles and recent rows. No GUI code.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include "vitrine/palette.hpp"
#include "vitrine/viewer/action.hpp"

namespace vitrine::window {
struct ArchiveWindow;
}
namespace vitrine::app {
struct AppShared;
}
namespace vitrine::viewer {
struct Listing;
}

namespace vitrine::start {

inline constexpr const char* GLYPH_DROP = "\uE20C";
inline constexpr const char* GLYPH_ARCHIVE = "\uE958";
inline constexpr const char* GLYPH_LOCK = "\uE308";
inline constexpr const char* GLYPH_CLOSE = "\uE4F6";

enum class Page : uint8_t { PendingOpen, Opening, Start, Listing };

// The pending open's card before everything, then the opening page while an archive loads, the start
// page of a window with nothing open, else the listing.
Page choose_page(const window::ArchiveWindow& window);

// The banner over an archive whose contents are encrypted while no password is known for it: not
// dismissed, names not encrypted, no password of the level's own, none in the session for its path,
// and no session default that is still tried for it.
bool shows_unlock_banner(const window::ArchiveWindow& window, const app::AppShared& shared);

// Whether files dropped on the window can go into what it shows: the disk, or one archive level
// opened from its own file whose format is modified in place. A nested archive, a temporary copy or
// a read-only format refuse them.
bool takes_dropped_files(const viewer::Listing& listing);

// The drop overlay's message while files hover over the window; none while nothing hovers or the
// start page (with its own drop zone) is shown.
std::optional<std::string> drop_overlay_message(const window::ArchiveWindow& window);

// The start page's column: at most 720 points wide, centred by its left margin.
struct Column {
    float width = 0, margin = 0;
    bool operator==(const Column&) const = default;
};
Column start_column(float available);

// The card's rectangle: 400 x 260 points, centred on the panel's centre shifted by the shake, its
// top 150 points above the centre.
struct Rect {
    float x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Rect&) const = default;
};
Rect card_rect(float centre_x, float centre_y, float shake);

// Every channel, alpha included, times the factor, rounded and capped at 255.
Color multiplied(Color colour, float factor);

// The strengths of the drop zone's fill and outline (the accent multiplied by them) at highlight t,
// 0 idle and 1 while files hover.
struct DropZoneLook {
    float fill = 0, outline = 0;
};
DropZoneLook drop_zone_look(float t);
// The highlight moved one frame towards its target over 0.15 s.
float step_highlight(float t, bool hovering, float seconds);

// A tile of the start page.
struct Tile {
    const char* glyph;
    const char* label;
    size_t colour;  // palette entry
    viewer::Action action;
};
std::array<Tile, 4> start_tiles(const std::filesystem::path& disk_folder);

// The two lines of a recent archive's row: the file's name (empty without a normal final name) and
// its folder (empty without one), with invalid sequences replaced.
struct RecentText {
    std::string name, folder;
    bool operator==(const RecentText&) const = default;
};
RecentText recent_text(const std::filesystem::path& path);

}  // namespace vitrine::start
