// The system's file pickers: modal, on the main thread. A cancelled dialog, or a system without a
// display for them, gives nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace osbridge::dialogs {

// "Open archive": one file.
std::optional<std::filesystem::path> pick_file(const std::optional<std::filesystem::path>& start_folder);
// "Add files": several files; empty when cancelled.
std::vector<std::filesystem::path> pick_files(const std::optional<std::filesystem::path>& start_folder);
// "Choose a folder".
std::optional<std::filesystem::path> pick_folder(const std::optional<std::filesystem::path>& start_folder);

}  // namespace osbridge::dialogs
