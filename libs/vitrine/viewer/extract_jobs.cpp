/*
 * Hands a window's extraction work on, either as one job with its follow-up or as queued requests
 * that wait for a check.
 */
#include "vitrine/viewer/extract_jobs.hpp"

#include "vitrine/jobs/follow_up.hpp"
#include "vitrine/session_passwords.hpp"
#include "vitrine/shrink/flow.hpp"
#include "vitrine/window/archive_window.hpp"

namespace vitrine::viewer {

void submit_extract(window::ArchiveWindow& window, app::AppShared& shared, const std::filesystem::path& archive,
                    arkiv::ExtractRequest request, conveyor::FolderMode folder, bool open_after) {
    jobs::JobFollowUp follow_up;
    // The destination is copied here because the request is moved into the job on the next line.
    if (open_after) follow_up.open_folder = request.destination;
    conveyor::ExtractJob job{std::move(request), archive, session_password_for(shared, archive), folder};
    jobs::submit_job(window, shared, std::move(job), std::move(follow_up));
}

void queue_shrink_extracts(window::ArchiveWindow& window, app::AppShared& shared,
                           std::vector<shrink::PendingShrink> requests) {
    // The whole batch is queued before the check starts, behind requests already waiting; an empty
    // batch still triggers the call.
    for (shrink::PendingShrink& request : requests) window.shrink_queue.push_back(std::move(request));
    shrink::start_next_check(window, shared);
}

}  // namespace vitrine::viewer
