/*
 * Derives what the central panel shows from the window's and the application's state, and the
 * start page's sizes and colours from plain numbers. The functions keep nothing between calls: the
 * caller stores the highlight and passes it back in each frame. Lengths are in points, which the
 * drawing code scales to pixels.
 */
#include "vitrine/start/pages.hpp"

#include <algorithm>
#include <cmath>

#include "arkiv/format.hpp"
#include "codecs/utf8.hpp"
#include "vitrine/app/shared.hpp"
#include "vitrine/settings/model.hpp"
#include "vitrine/window/archive_window.hpp"

namespace vitrine::start {

namespace fs = std::filesystem;

// The order of the tests is the priority: a pending open hides a load in progress, and an open
// archive wins over show_start_page.
Page choose_page(const window::ArchiveWindow& window) {
    if (window.pending_open) return Page::PendingOpen;
    if (window.loading) return Page::Opening;
    if (window.show_start_page && window.path_stack.empty()) return Page::Start;
    return Page::Listing;
}

bool shows_unlock_banner(const window::ArchiveWindow& window, const app::AppShared& shared) {
    if (window.unlock_dismissed || window.path_stack.empty()) return false;
    // The innermost level decides, as it is the one being shown.
    const viewer::ArchiveLevel& level = window.path_stack.back();
    const bool entries_encrypted = (level.info.flags & arkiv::ENTRY_ENCRYPTED) != 0;
    if (!entries_encrypted || level.info.names_encrypted || level.password) return false;
    for (const auto& [path, password] : shared.session_passwords)
        if (settings::same_path(path, level.path)) return false;
    // A default password keeps the banner away until this path is in the failed list.
    if (!shared.default_password) return true;
    return std::ranges::any_of(shared.default_password_failed,
                               [&](const std::string& path) { return settings::same_path(path, level.path); });
}

bool takes_dropped_files(const viewer::Listing& listing) {
    if (listing.path_stack.empty()) return true;
    const viewer::ArchiveLevel& level = listing.path_stack.front();
    return listing.path_stack.size() == 1 && !level.temp_folder.path() && level.can_modify();
}

std::optional<std::string> drop_overlay_message(const window::ArchiveWindow& window) {
    // The second test matches choose_page's condition for the start page.
    if (!window.drop_hover || (window.show_start_page && window.path_stack.empty())) return std::nullopt;
    if (window.path_stack.empty()) return "Drop to open or compress";
    return takes_dropped_files(window) ? "Drop to add to this archive" : "Cannot add files here";
}

Column start_column(float available) {
    float width = std::min(available, 720.0f);
    // The margin is rounded to 1/32 point: 800.1 available gives 40.05, which becomes 40.0625.
    // Below 720 the column takes all the width and the margin is 0.
    return {width, std::max(0.0f, std::round((available - width) / 2 * 32) / 32)};
}

Rect card_rect(float centre_x, float centre_y, float shake) {
    return {centre_x - 200 + shake, centre_y - 150, 400, 260};
}

Color multiplied(Color colour, float factor) {
    // Adding 0.5 before the cut to an integer rounds: 201 at factor 0.5 gives 101. The cap comes
    // before the narrowing, which would not hold a larger value. The factor must not be negative.
    auto channel = [factor](uint8_t c) { return uint8_t(std::min(255.0f, float(c) * factor + 0.5f)); };
    return {channel(colour.r), channel(colour.g), channel(colour.b), channel(colour.a)};
}

DropZoneLook drop_zone_look(float t) { return {0.04f + 0.12f * t, 0.4f + 0.6f * t}; }

float step_highlight(float t, bool hovering, float seconds) {
    // The share of the full way covered in this frame: at 60 frames a second about 0.11, so some
    // nine frames from end to end.
    float step = seconds / 0.15f;
    return hovering ? std::min(1.0f, t + step) : std::max(0.0f, t - step);
}

std::array<Tile, 4> start_tiles(const fs::path& disk_folder) {
    return {Tile{"\uE256", "Open archive", 13, viewer::Action::OpenArchiveDialog{}},
            Tile{"\uEDF6", "Create archive", 12, viewer::Action::AddFiles{}},
            Tile{"\uE29E", "Browse files", 14,
                 viewer::Action::GoToCrumb{viewer::CrumbTarget{viewer::CrumbTarget::Folder{disk_folder}}}},
            Tile{"\uE6B6", "Wizard", 15, viewer::Action::ShowWizard{}}};
}

RecentText recent_text(const fs::path& path) {
    fs::path name = path.filename();
    // A path ending in a separator has an empty filename.
    bool normal = !name.empty() && name != "." && name != "..";
    // The root is its own parent path: it has no folder to show.
    fs::path parent = path.parent_path();
    return {normal ? codecs::utf8_lossy(name.native()) : std::string(),
            parent == path ? std::string() : codecs::utf8_lossy(parent.native())};
}

}  // namespace vitrine::start
