/*
 * Takes a window's queued shrink-extract requests through a space check and a confirmation to a
 * submitted job. The check runs on another thread with its own copies and answers through the
 * window's event sender; the window's `confirm` and the check id in it decide whether that answer
 * still counts. Submitting moves the window off the archive before the job is queued, and the
 * active jobs show other windows what to leave.
 */
#include "vitrine/shrink/flow.hpp"

#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include "vitrine/app/shared.hpp"
#include "vitrine/jobs/follow_up.hpp"
#include "vitrine/session_passwords.hpp"
#include "vitrine/settings/model.hpp"
#include "vitrine/shrink/space_check.hpp"
#include "vitrine/viewer/seams.hpp"
#include "vitrine/window/archive_window.hpp"

namespace vitrine::shrink {

namespace {

namespace fs = std::filesystem;

// Active jobs carry their kind as a number that is compared with this index; the assertion stops
// the build when a reordering of the job types makes it wrong.
constexpr size_t shrink_job_kind = 1;  // ShrinkExtractJob's place in conveyor::JobSpec
static_assert(
    std::is_same_v<std::variant_alternative_t<shrink_job_kind, conveyor::JobSpec>, conveyor::ShrinkExtractJob>);

// The level's own password when the window shows the archive, else the session's.
std::optional<arkiv::Password> archive_password(const window::ArchiveWindow& window, const app::AppShared& shared,
                                                const fs::path& archive) {
    for (const viewer::ArchiveLevel& level : window.path_stack)
        if (level.password && settings::same_path(level.path, archive)) return level.password;
    return session_password_for(shared, archive);
}

// Nothing joins the thread, so the body must own all it uses.
void start_thread(std::function<void()> body) { std::thread(std::move(body)).detach(); }

}  // namespace

bool shrink_job_active(const app::AppShared& shared) {
    if (!shared.jobs) return false;
    for (const conveyor::ActiveJob& job : shared.jobs->active_jobs())
        if (job.kind == shrink_job_kind) return true;
    return false;
}

bool archive_in_use(const app::AppShared& shared, const fs::path& archive) {
    if (!shared.jobs) return false;
    for (const conveyor::ActiveJob& job : shared.jobs->active_jobs())
        if (settings::same_path(job.archive, archive)) return true;
    return false;
}

void start_next_check(window::ArchiveWindow& window, app::AppShared& shared) {
    start_next_check(window, shared, start_thread);
}

void start_next_check(window::ArchiveWindow& window, app::AppShared& shared, const CheckStarter& start) {
    // Any confirmation blocks the start, not just one for shrinking. The request stays queued
    // then, so calling again later loses nothing.
    if (window.confirm || window.shrink_queue.empty() || shrink_job_active(shared)) return;
    PendingShrink request = std::move(window.shrink_queue.front());
    window.shrink_queue.pop_front();
    uint64_t id = ++window.shrink_checks;
    // Password and settings are read here, on the calling thread, so that the worker needs neither
    // the window nor the shared state.
    std::optional<arkiv::Password> password = archive_password(window, shared, request.archive);
    uint64_t keep_free = shared.settings.extract.shrink_keep_free;
    // `request` is captured by copy since the original moves into the confirmation below.
    start([request, id, password = std::move(password), keep_free, sender = window.event_sender]() mutable {
        space_check_worker(std::move(request), id, std::move(password), keep_free, std::move(sender));
    });
    window.confirm = ShrinkConfirm{std::move(request), id, Checking{}};
}

void apply_check_answer(window::ArchiveWindow& window, viewer::ShrinkChecked answer) {
    if (!window.confirm) return;
    auto* shown = std::get_if<ShrinkConfirm>(&*window.confirm);
    // If the confirmation of check 3 was closed and check 4 now shows, a late answer 3 fails the
    // id test and is dropped.
    if (shown == nullptr || shown->request_id != answer.ticket) return;
    if (auto* error = std::get_if<std::string>(&answer.result)) {
        shown->check = CheckFailed{std::move(*error)};
        return;
    }
    ShrinkCheck& check = std::get<ShrinkCheck>(answer.result);
    // The archive-named folder is part of the output already.
    shown->request.request.destination = check.output;
    // Under Always, `out` has become `out/photos` for photos.zip; applying the rule again would
    // give `out/photos/photos`.
    shown->request.folder = conveyor::FolderMode::Never;
    // Moved last because the destination above is copied out of it.
    shown->check = std::move(check);
}

void submit_shrink_extract(window::ArchiveWindow& window, app::AppShared& shared, PendingShrink request,
                           uint64_t keep_free) {
    // Taken while the window still holds the archive's levels, which leaving it below closes.
    std::optional<arkiv::Password> password = archive_password(window, shared, request.archive);
    // The archive's files are cut down while the job runs: the window must not keep reading them.
    const fs::path* shown = window.outermost_archive();
    // Decided before the move, since afterwards the window shows something else, and kept for the
    // follow-up.
    const bool was_showing = shown != nullptr && settings::same_path(*shown, request.archive);
    if (was_showing && request.archive.has_parent_path())
        viewer::navigate_to(window, shared, request.archive.parent_path());
    if (window.interrupted_shrink && settings::same_path(window.interrupted_shrink->archive, request.archive))
        window.interrupted_shrink.reset();
    jobs::JobFollowUp follow_up{.shrink_archive = request.archive, .was_showing_archive = was_showing};
    // The destination is copied before the next statement moves the request away.
    if (request.open_after) follow_up.open_folder = request.request.destination;
    conveyor::ShrinkExtractJob job{std::move(request.request), request.archive, std::move(password), keep_free,
                                   request.folder};
    jobs::submit_job(window, shared, std::move(job), std::move(follow_up));
}

void leave_cut_archives(window::ArchiveWindow& window, app::AppShared& shared) {
    const fs::path* shown = window.outermost_archive();
    if (shown == nullptr || !shared.jobs) return;
    for (const conveyor::ActiveJob& job : shared.jobs->active_jobs()) {
        if (job.kind != shrink_job_kind || !settings::same_path(job.archive, *shown)) continue;
        viewer::navigate_to(window, shared, job.archive.parent_path());
        // One move is enough, and `shown` no longer describes the window after it.
        return;
    }
}

}  // namespace vitrine::shrink
