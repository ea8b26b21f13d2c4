/*
 * Turns a confirmed request into a submitted job in a fixed order: find the password, take the
 * window off the archive, then hand over the job with its follow-up. The window's state is read
 * before navigation, and what is still needed of the request is copied before its parts are moved
 * into the job.
 */
#include "vitrine/shrink/submit.hpp"

#include <utility>

#include "vitrine/app/shared.hpp"
#include "vitrine/jobs/follow_up.hpp"
#include "vitrine/viewer/dispatch.hpp"
#include "vitrine/viewer/seams.hpp"
#include "vitrine/window/archive_window.hpp"

namespace vitrine::shrink {

void submit_shrink_extract(window::ArchiveWindow& window, app::AppShared& shared, PendingShrink request) {
    std::vector<viewer::LevelView> innermost;
    if (!window.path_stack.empty())
        innermost.push_back({.path = window.path_stack.back().path, .password = window.path_stack.back().password});
    std::optional<arkiv::Password> password = password_for(innermost, shared, request.archive);

    // The archive's files are cut down while the job runs: the window must not keep reading them.
    const std::filesystem::path* outer = window.outermost_archive();
    // Decided before the navigation below, because the follow-up needs to know what the window
    // showed at the start.
    bool was_showing = outer != nullptr && settings::same_path(*outer, request.archive);
    if (was_showing && request.archive.has_parent_path())
        viewer::navigate_to(window, shared, request.archive.parent_path());
    if (window.interrupted_shrink && settings::same_path(window.interrupted_shrink->archive, request.archive))
        window.interrupted_shrink.reset();

    // Copies the archive path and the destination, since the job takes both by move just after.
    jobs::JobFollowUp follow_up{.shrink_archive = request.archive, .was_showing_archive = was_showing};
    if (request.open_when_done) follow_up.open_folder = request.request.destination;
    // Braced initialisers run left to right and each moves a different member, so request.folder
    // is still intact at the end.
    conveyor::ShrinkExtractJob job{std::move(request.request), std::move(request.archive), std::move(password),
                                   shared.settings.extract.shrink_keep_free, request.folder};
    jobs::submit_job(window, shared, std::move(job), std::move(follow_up));
}

}  // namespace vitrine::shrink
