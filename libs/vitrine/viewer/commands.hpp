// The window's commands on rows and on the open archive: activating a row, deleting, renaming,
// adding files, and extracting or shrink-extracting archives next to themselves. They only build
// requests; the reading and writing run on workers and jobs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vitrine/app/app.hpp"
#include "vitrine/viewer/listing.hpp"
#include "vitrine/viewer/open.hpp"
#include "vitrine/viewer/services.hpp"

namespace vitrine::viewer {

// The extract command's modes that pick the folder rule.
inline constexpr uint8_t EXTRACT_HERE = 1;
inline constexpr uint8_t SHRINK_HERE = 4;

// The window of a command, with what its workers need to answer it.
struct CommandContext {
    Listing& listing;
    app::AppShared& app;
    WindowServices& services;
    const WorkerPort& port;
    double now = 0;  // the GUI input clock, seconds
};

// An interrupted shrink-extraction of the archive is shown instead of opening it.
void open_or_resume(const CommandContext& window, std::filesystem::path path);
void activate_row(const CommandContext& window, size_t index);

// The entry indices of the selected rows, folders expanded to every entry beneath them, each once.
std::vector<uint32_t> selected_entry_indices(const Listing& listing);

void delete_selection(Listing& listing, WindowServices& services, bool permanent);
void commit_rename(Listing& listing, WindowServices& services, size_t index, std::string_view new_name);
void add_files_to_open_archive(const CommandContext& window, std::vector<std::filesystem::path> paths);
void collect_add_items_worker(WorkerPort port, std::vector<std::filesystem::path> paths, std::filesystem::path archive,
                              std::string folder);
void extract_selected_here(Listing& listing, app::AppShared& app, WindowServices& services,
                           const std::vector<std::filesystem::path>& archives, uint8_t mode);
void start_shrink_extract(Listing& listing, app::AppShared& app, WindowServices& services,
                          const std::vector<std::filesystem::path>& archives, uint8_t mode);

}  // namespace vitrine::viewer
