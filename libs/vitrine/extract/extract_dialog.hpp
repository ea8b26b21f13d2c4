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

// One step of the destination's breadcrumbs: the component's name (the whole text for the root) and
// the folder it leads to.
struct Crumb {
    std::string label;
    std::filesystem::path folder;
};

// A place chip: its label and its folder.
struct Place {
    std::string label;
    std::filesystem::path folder;
};

inline constexpr size_t shown_recent_destinations = 5;

struct ExtractDialog {
    std::vector<std::filesystem::path> archives;
    std::string destination;  // as typed
    // The selected entries of the one archive the window shows (folders expanded), and the number of
    // selected rows the "Selected (n)" option names; absent and 0 otherwise.
    std::optional<std::vector<uint32_t>> selection;
    size_t selected_count = 0;
    bool selected_only = false;  // "Selected" chosen over "Everything"; kept while shrink forces Everything
    bool open_after = true;
    bool keep_broken = false;
    bool shrink = false;
    bool shrink_allowed = false;
    bool showing = true;  // cleared to slide the sheet out
    settings::FolderMode folder = settings::FolderMode::Smart;
    settings::OverwriteMode overwrite = settings::OverwriteMode::Ask;
    // A folder chosen in the picker, and the text it was shown as: the display text of a name that is
    // not UTF-8 is lossy, so the chosen path itself is used for as long as the text is left as shown.
    std::optional<std::filesystem::path> picked;
    std::string picked_text;
    float openness = 0;  // 0 out of sight .. 1 fully in, following `showing`

    // Prepares the sheet for the archives, with the settings' choices and the first archive's folder
    // as destination, and gives it to the window; nothing for no archives.
    static void open(window::ArchiveWindow& window, app::AppShared& shared, std::vector<std::filesystem::path> archives,
                     bool selected_only);

    // The destination as typed, trimmed; "~" is the home folder and a relative path is taken from
    // the first archive's folder, never from the program's working folder.
    std::filesystem::path resolved_destination() const;
    // The extraction the sheet asks for, the same for each of its archives.
    arkiv::ExtractRequest request() const;
    // The folder the picker chose replaces the destination.
    void pick(std::filesystem::path folder);
    // Whether "WHAT TO EXTRACT" is offered: a selection of the one archive.
    bool offers_selection() const { return selected_count != 0 && archives.size() == 1; }
    // The label of the confirming button and whether it can be pressed.
    const char* confirm_label() const { return shrink ? "Shrink-extract" : "Extract"; }
    bool can_confirm() const;
    // Shrink-extract replaces every existing file unless the choice is Ask or Overwrite: said below
    // the choice.
    bool warns_replace() const;
    // The archive-named folder rule's preview of where the files go.
    std::string folder_preview() const;
    // The places whose folder the destination names, component by component.
    bool names_folder(const std::filesystem::path& folder) const;

    // The sheet's content, inside the sheet's area of the given width (points).
    SheetAnswer ui(float sheet_width, std::span<const std::filesystem::path> destinations,
                   const WindowPalette& palette);
};

// The folders from the root down to the folder itself.
std::vector<Crumb> breadcrumbs(const std::filesystem::path& folder);
// "Next to archive" (the archive's folder, when it has one), then Downloads, Desktop and Documents
// of the home folder, each only when it is an existing folder; none of those without a home.
std::vector<Place> places(const std::filesystem::path& first_archive, const std::optional<std::filesystem::path>& home);
// The remembered destinations the sheet lists: the first five.
std::span<const std::filesystem::path> recent_destinations(std::span<const std::filesystem::path> destinations);

}  // namespace vitrine::extract
