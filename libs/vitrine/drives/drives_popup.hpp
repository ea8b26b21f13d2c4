// The bottom panel of a window: the drive list kept fresh, then the status bar; and the drives
// popup's rows.
#pragma once

#include <filesystem>
#include <vector>

#include "conveyor/job.hpp"
#include "vitrine/drives/drive_list.hpp"
#include "vitrine/palette.hpp"
#include "vitrine/viewer/action.hpp"

namespace vitrine::window {
struct ArchiveWindow;
}
namespace vitrine::app {
struct AppShared;
}

namespace vitrine::drives {

// The popup's toolkit identifier: "drive_popup" and the window's id.
std::string drives_popup_id(uint64_t window_id);

// Every frame: takes in a finished scan, starts one while the popup is open or no drive is known, and
// draws the status bar in a row.
void poll_drives(window::ArchiveWindow& window, app::AppShared& shared, const std::vector<conveyor::JobSnapshot>& jobs);

// The popup's content: one 44-point row per volume; a click goes to its mount path and closes it.
void drives_popup(const DriveListState& drives, const std::filesystem::path& location, const WindowPalette& palette,
                  std::vector<viewer::Action>& actions);

// The usage bar's fill (used ÷ total, 0 when more is free than the total) and whether it shows red.
struct UsageBar {
    float used = 0;
    bool red = false;
};
UsageBar usage_bar(const osbridge::volumes::Volume& volume);
// "{} free of {}", or "No media" for a volume of total size 0.
std::string space_text(const osbridge::volumes::Volume& volume);

}  // namespace vitrine::drives
