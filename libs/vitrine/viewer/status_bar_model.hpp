// What the status bar shows, decided without the toolkit: the drive button's text, the key glyph's
// colour, the archive and selection summaries, the listing's totals and the tasks button. The sums
// over rows are kept until the rows or the selection change, so a frame of a million-row listing
// does not walk it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "arkiv/model.hpp"
#include "conveyor/job.hpp"
#include "osbridge/volumes.hpp"
#include "vitrine/viewer/listing.hpp"

namespace vitrine::viewer {

// The icon-font glyph of a volume kind (UTF-8); the network glyph for a value the table lacks.
const char* volume_glyph(osbridge::volumes::VolumeKind kind);

// The name of a mount path: "/" for the root, its last component otherwise.
std::string drive_name(const std::filesystem::path& mount_path);
// The drive button's text: the glyph, a space and the drive's name; the hard-drive glyph and a
// space when no drive holds the location.
std::string drive_button_text(const osbridge::volumes::Volume* drive);

// The key button: palette entry and tooltip.
struct KeyLook {
    size_t colour;
    const char* tooltip;
};
// `encrypted`: the innermost archive has encrypted contents or names; `known`: its password is
// stored or remembered for the session; `default_set`: a session default password exists.
KeyLook key_look(bool encrypted, bool known, bool default_set);

// The innermost archive's format label ("GZip+TAR") and its tooltip ("3 files, 1 folders").
std::string format_label(const arkiv::ArchiveInfo& info);
std::string format_tooltip(const arkiv::ArchiveInfo& info);
// The details joined by " · ": sizes, ratio, "unlocked"/"encrypted", "solid", volumes, recovery
// record, locked, comment, nested.
std::string archive_details(const arkiv::ArchiveInfo& info, bool unlocked, size_t levels);

// The sums over rows the bar shows.
struct RowSums {
    uint64_t folders = 0, files = 0, bytes = 0;
};
// "Selected 1 folder and 2 files, 3.0 KB".
std::string selection_text(const RowSums& selected);
// "Total 2 folders and 1.5 KB in 3 files".
std::string totals_text(const RowSums& totals);

// The sums of the shown rows and of the selected ones, made again only when their stamps change.
class ListingSums {
public:
    const RowSums& totals(const Listing& listing);
    const RowSums& selection(const Listing& listing);

private:
    std::optional<uint64_t> totals_stamp_, selection_stamp_;
    RowSums totals_, selection_;
};

// The background-tasks button.
struct TasksLook {
    std::string text;
    size_t colour;
    bool active;                    // a job runs: the progress ring instead of the bell
    std::optional<float> fraction;  // determinate progress, 0..1
};
// None when the window has no job. `window_jobs` are the window's own snapshots, those the queue
// still lists and no task list has let go of: a job that ends stays among them, so the button can say
// how many finished.
std::optional<TasksLook> tasks_look(const std::vector<conveyor::JobSnapshot>& window_jobs);

}  // namespace vitrine::viewer
