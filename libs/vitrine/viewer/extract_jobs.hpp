// Starting extractions from a window: one extract job, or shrink-extract requests queued for their
// space check. The extract sheet, the dialogs host and the extract commands share them.
#pragma once

#include <filesystem>
#include <vector>

#include "arkiv/model.hpp"
#include "conveyor/spec.hpp"
#include "vitrine/shrink/pending.hpp"

namespace vitrine::window {
struct ArchiveWindow;
}
namespace vitrine::app {
struct AppShared;
}

namespace vitrine::viewer {

// Submits an Extract job of the archive with its session password; when open_after is set the
// destination is shown once the job has finished.
void submit_extract(window::ArchiveWindow& window, app::AppShared& shared, const std::filesystem::path& archive,
                    arkiv::ExtractRequest request, conveyor::FolderMode folder, bool open_after);

// Appends the requests, in order, to the window's shrink-extract queue and starts the next space
// check when none is running.
void queue_shrink_extracts(window::ArchiveWindow& window, app::AppShared& shared,
                           std::vector<shrink::PendingShrink> requests);

}  // namespace vitrine::viewer
