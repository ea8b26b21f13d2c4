// The extract sheet of a window: where and how the chosen archives are extracted.
#pragma once

#include <filesystem>
#include <vector>

namespace vitrine::window {
struct ArchiveWindow;
}
namespace vitrine::app {
struct AppShared;
}

namespace vitrine::extract {

struct ExtractDialog {
    std::vector<std::filesystem::path> archives;
    bool selected_only = false;

    // Prepares the sheet for the archives and gives it to the window.
    static void open(window::ArchiveWindow& window, app::AppShared& shared, std::vector<std::filesystem::path> archives,
                     bool selected_only);
};

}  // namespace vitrine::extract
