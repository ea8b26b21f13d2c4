// The status bar's drawing: the drive, key, archive and selection summaries on the left, the view
// toggles, totals and the tasks button on the right. What it shows is status_bar_model.hpp's.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "conveyor/job.hpp"
#include "vitrine/palette.hpp"

namespace vitrine::window {
struct ArchiveWindow;
}
namespace vitrine::app {
struct AppShared;
}

namespace vitrine::viewer {

void status_bar(window::ArchiveWindow& window, app::AppShared& shared, const std::filesystem::path& location,
                const WindowPalette& palette, const std::string& drives_popup,
                const std::vector<conveyor::JobSnapshot>& jobs);
void status_bar_right(window::ArchiveWindow& window, app::AppShared& shared, const WindowPalette& palette,
                      const std::vector<conveyor::JobSnapshot>& jobs);

}  // namespace vitrine::viewer
