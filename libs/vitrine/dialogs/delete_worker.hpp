// Deleting selected files and folders of a disk folder on a thread of its own: to the Trash in one
// request, or permanently path by path. One report goes back to the window that asked.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/channel.hpp"
#include "vitrine/viewer/window_event.hpp"

namespace vitrine::dialogs {

struct DiskDeletion {
    std::vector<std::filesystem::path> paths;  // in selection order
    uint64_t count = 0;                        // the number of paths asked for, reported whatever happens
    bool permanent = false;                    // false: to the Trash
};

// Removes what the path names without following a symbolic link: a folder with everything in it,
// walked through descriptors (a folder swapped for a link while it is walked is refused, never
// followed); anything else, a link to a folder too, as a single file. The error's text on failure.
std::expected<void, std::string> remove_permanently(const std::filesystem::path& path);

// Each path in order; the first failure stops the loop and is the result. Empty: success.
std::expected<void, std::string> remove_all_permanently(const std::vector<std::filesystem::path>& paths);

// The thread's body: deletes, sends the DiskDeleted report (dropped when the window is gone) and
// asks for a repaint.
void delete_files_worker(DiskDeletion deletion, codecs::Sender<viewer::WindowEvent> window);

// Starts the worker on a detached thread.
void start_delete_files(DiskDeletion deletion, codecs::Sender<viewer::WindowEvent> window);

}  // namespace vitrine::dialogs
