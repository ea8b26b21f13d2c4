// The extract sheet of a window: where and how the chosen archives are extracted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "arkiv/model.hpp"
#include "vitrine/palette.hpp"
#include "vitrine/settings/model.hpp"

namespace vitrine::window {
struct ArchiveWindow;
}
namespace vitrine::app {
struct AppShared;
}

namespace vitrine::extract {

// What the sheet's content answers in a frame.
enum class SheetAnswer : uint8_t { None, Close, Extract };

struct ExtractDialog {
    std::vector<std::filesystem::path> archives;
    bool selected_only = false;
    bool showing = true;  // cleared to slide the sheet out
    std::string destination;
    settings::OverwriteMode overwrite = settings::OverwriteMode::Ask;
    settings::FolderMode folder = settings::FolderMode::Smart;
    bool open_after = true;
    bool keep_broken = false;
    bool shrink_offered = false;  // every archive can be shrink-extracted from here
    bool shrink = false;
    bool extract_selected = false;           // "Selected" chosen over everything
    std::vector<uint32_t> selected_entries;  // entry indices of the one archive
    size_t selected_count = 0;               // selected rows behind them (a folder counts once)
    float openness = 0;                      // 0 out of sight .. 1 fully in, following `showing`

    // Prepares the sheet for the archives, with the settings' choices and the first archive's folder
    // as destination, and gives it to the window; nothing for no archives. The selected rows are
    // offered only for the one archive the window shows; selected_only without them is dropped.
    static void open(window::ArchiveWindow& window, app::AppShared& shared, std::vector<std::filesystem::path> archives,
                     bool selected_only);

    // The destination as typed, trimmed; "~" is the home folder and a relative path is taken from
    // the first archive's folder, never from the program's working folder.
    std::filesystem::path resolved_destination() const;
    // The extraction the sheet asks for, the same for each of its archives.
    arkiv::ExtractRequest request() const;

    // The sheet's content, inside the sheet's area of the given width (points).
    SheetAnswer ui(float sheet_width, std::span<const std::filesystem::path> destinations,
                   const WindowPalette& palette);
};

}  // namespace vitrine::extract
