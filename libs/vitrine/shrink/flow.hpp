// A window's shrink-extract requests, one at a time: the next queued request's space check starts
// when no confirmation shows and no shrink-extract job is queued or running (so two confirmed runs
// never count on the same free bytes); its answer turns the confirmation ready or failed; a
// confirmed one becomes the job.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "vitrine/shrink/pending.hpp"
#include "vitrine/viewer/window_event.hpp"

namespace vitrine::window {
struct ArchiveWindow;
}
namespace vitrine::app {
struct AppShared;
}

namespace vitrine::shrink {

// Runs a check's body on a thread of its own; tests keep the body instead.
using CheckStarter = std::function<void(std::function<void()> body)>;

// Whether a shrink-extract job of the queue has not ended yet.
bool shrink_job_active(const app::AppShared& shared);
// Whether a job of the queue that has not ended reads or writes the archive.
bool archive_in_use(const app::AppShared& shared, const std::filesystem::path& archive);

// Takes the front request off the queue, gives it the next check id and starts its check (with the
// archive's password and the settings' bytes to keep free) on a detached thread, showing the
// confirmation as checking; nothing while a confirmation shows, the queue is empty or a
// shrink-extract job holds the disk.
void start_next_check(window::ArchiveWindow& window, app::AppShared& shared);
void start_next_check(window::ArchiveWindow& window, app::AppShared& shared, const CheckStarter& start);

// The pump's part: an answer to the check the confirmation waits for turns it failed, or ready with
// the request going to the found folder under the Never rule; any other answer is stale.
void apply_check_answer(window::ArchiveWindow& window, viewer::ShrinkChecked answer);

// Submits the ShrinkExtract job with the archive's password; the window leaves the archive first
// when it shows it, every other window at the start of its next frame, and a banner offering to
// resume that archive goes.
void submit_shrink_extract(window::ArchiveWindow& window, app::AppShared& shared, PendingShrink request,
                           uint64_t keep_free);

// Called for every window at the start of a frame: leaves each archive a shrink-extract is cutting.
void leave_cut_archives(window::ArchiveWindow& window, app::AppShared& shared);

}  // namespace vitrine::shrink
