// What the window's shell calls of the archive browser: browsing, opening archives, and the
// extractions started from a window; each runs the listing model's command on the window.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arkiv/context.hpp"
#include "vitrine/viewer/action.hpp"
#include "vitrine/viewer/crumb.hpp"
#include "vitrine/viewer/window_event.hpp"

namespace vitrine::window {
struct ArchiveWindow;
}
namespace vitrine::app {
struct AppShared;
}

namespace vitrine::viewer {

void navigate_to(window::ArchiveWindow& window, app::AppShared& shared, const std::filesystem::path& folder);
void rebuild_rows(window::ArchiveWindow& window, app::AppShared& shared);
void go_to_crumb(window::ArchiveWindow& window, app::AppShared& shared, const CrumbTarget& target);
void filter_and_sort_rows(window::ArchiveWindow& window);
// Forgets what the folder tree and the start page read from the disk, so that they read it again.
void clear_listing_cache(window::ArchiveWindow& window);
// Takes the pending open and loads its archive again with the typed password; false when none.
bool confirm_pending_open(window::ArchiveWindow& window, app::AppShared& shared);
// Opens the archive in the window on a loader thread; its result comes back as a Loaded event.
void open_or_resume(window::ArchiveWindow& window, app::AppShared& shared, const std::filesystem::path& archive);
// Opens the archive from the disk with the password and shows the folder once it has loaded.
void open_archive_at(window::ArchiveWindow& window, app::AppShared& shared, const std::filesystem::path& archive,
                     std::optional<arkiv::Password> password, std::string folder);
void open_entry_externally(window::ArchiveWindow& window, app::AppShared& shared, const std::filesystem::path& archive,
                           std::string display_name, LoadKind kind);
// Enter, double click: a folder is entered, an archive opened, any other file opened for viewing.
void activate_row(window::ArchiveWindow& window, app::AppShared& shared, size_t row);
void commit_rename(window::ArchiveWindow& window, app::AppShared& shared, size_t row, std::string_view name);
// Asks to confirm deleting the selected entries of the open archive, or the selected disk items.
void delete_selection(window::ArchiveWindow& window, app::AppShared& shared, bool permanent);
void add_files_to_open_archive(window::ArchiveWindow& window, app::AppShared& shared,
                               std::vector<std::filesystem::path> paths);
void extract_selected_here(window::ArchiveWindow& window, app::AppShared& shared,
                           std::vector<std::filesystem::path> archives, ExtractMode mode);
// Whether the archive can be shrink-extracted from this window: at most one level open, and the
// archive's format (its level's when the window shows it, else its name's) without an inner format
// supports volumes.
bool shrink_allowed(const window::ArchiveWindow& window, const std::filesystem::path& archive);
void start_shrink_extract(window::ArchiveWindow& window, app::AppShared& shared,
                          std::vector<std::filesystem::path> archives, ExtractMode mode);

}  // namespace vitrine::viewer
