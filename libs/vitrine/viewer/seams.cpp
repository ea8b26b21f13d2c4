/*
 * Joins the listing model's commands to a real window. Most functions here build a ShellServices
 * on the stack, add a worker port and the current time where a load may start, and call the
 * overload of the same name that takes these. The command then works on the window directly and
 * calls back through the services for notices, confirmations, jobs and resets. Loader results do
 * not return through these calls: they are sent as window events, which the pump takes in on a
 * later frame.
 */
#include "vitrine/viewer/seams.hpp"

#include <chrono>
#include <utility>

#include "arkiv/naming.hpp"
#include "vitrine/app/shared.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/jobs/follow_up.hpp"
#include "vitrine/session_passwords.hpp"
#include "vitrine/viewer/commands.hpp"
#include "vitrine/viewer/open.hpp"
#include "vitrine/viewer/dispatch.hpp"
#include "vitrine/viewer/extract_jobs.hpp"
#include "vitrine/viewer/pump.hpp"
#include "vitrine/viewer/services.hpp"
#include "vitrine/window/archive_window.hpp"
#include "vitrine/window/passwords.hpp"

namespace vitrine::viewer {

namespace {

namespace fs = std::filesystem;

// Seconds on the steady clock, whose starting point is unspecified: only the difference between
// two readings means something, and changing the system time does not disturb it.
double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The sender is copied into the callback, so the port keeps no reference to the window. The pump
// takes events in once per frame, so a worker that has sent one also needs the repaint callback to
// bring that frame about.
WorkerPort port_of(window::ArchiveWindow& window) {
    return {[sender = window.event_sender](WindowEvent event) mutable { return sender.send(std::move(event)); },
            [] { host::request_repaint(); }};
}

// The listing model's requests carried out on the window and its shared state.
class ShellServices final : public WindowServices {
public:
    // Keeps references only, so the window and the shared state must outlive it; the functions
    // below make one per call and drop it on return.
    ShellServices(window::ArchiveWindow& window, app::AppShared& shared) : window_(window), shared_(shared) {}

    // Errors and infos share one notice, so a second message replaces the first.
    void show_error(std::string text) override { window_.notice = dialogs::Notice::error(std::move(text)); }
    void show_info(std::string text) override { window_.notice = dialogs::Notice::info(std::move(text)); }
    // The dialogs host shows the confirmation from this frame on; nothing is deleted without it.
    void confirm_archive_delete(DeleteFromArchive request) override { window_.confirm = std::move(request); }
    // Shares window_.confirm with the archive deletion: a new request of either kind replaces the
    // one still waiting.
    void confirm_disk_delete(DeleteFromDisk request) override { window_.confirm = std::move(request); }
    void submit_update(std::vector<arkiv::update::UpdateOp> ops) override {
        jobs::submit_update(window_, shared_, std::move(ops));
    }
    // Fills the job from the request, looks up the password for its archive, and notes the
    // destination as the folder to open afterwards only when open_after is set.
    void submit_extract(fs::path archive, arkiv::ExtractRequest request, settings::FolderMode folder,
                        bool open_after) override {
        conveyor::ExtractJob job;
        job.archive = std::move(archive);
        job.request = std::move(request);
        job.folder = folder;
        // Looked up by job.archive because the parameter was moved from above; the destination
        // below is read from job.request for the same reason, and before the job itself is moved
        // away.
        job.password = vitrine::session_password_for(shared_, job.archive);
        jobs::JobFollowUp follow_up;
        if (open_after) follow_up.open_folder = job.request.destination;
        jobs::submit_job(window_, shared_, std::move(job), std::move(follow_up));
    }
    void queue_shrink_extracts(std::vector<PendingShrink> requests) override {
        // The viewer:: prefix is needed: inside the class the plain name finds this member, which
        // hides the free function.
        viewer::queue_shrink_extracts(window_, shared_, std::move(requests));
    }
    bool can_shrink_extract(const fs::path& archive) override { return shrink_allowed(window_, archive); }
    std::optional<arkiv::Password> session_password_for(const fs::path& archive) override {
        return vitrine::session_password_for(shared_, archive);
    }
    void prune_remembered_paths() override {
        if (settings::prune_remembered_paths(shared_.settings)) shared_.settings.save(shared_.settings_error);
    }
    void listing_rebuilt() override {
        // Queued thumbnails of the old listing go stale; the preview starts over.
        window_.thumbs.generation->fetch_add(1);
        window::reset_preview(window_.preview);
    }
    void leave_start_page() override { window_.show_start_page = false; }
    void clear_listing_cache() override { window_.sidebar.clear_listing_cache(); }
    void clear_pending_open() override { window_.pending_open.reset(); }
    void open_with_system(fs::path file) override { open_in_background(window_, file); }

private:
    window::ArchiveWindow& window_;
    app::AppShared& shared_;
};

}  // namespace

void navigate_to(window::ArchiveWindow& window, app::AppShared& shared, const fs::path& folder) {
    ShellServices services(window, shared);
    navigate_to(window, shared, services, folder);
}

void rebuild_rows(window::ArchiveWindow& window, app::AppShared& shared) {
    ShellServices services(window, shared);
    rebuild_rows(window, shared, services);
}

// The cast picks the overload for Listing. Without it the call would match this very function and
// recurse without end.
void filter_and_sort_rows(window::ArchiveWindow& window) { filter_and_sort_rows(static_cast<Listing&>(window)); }

void clear_listing_cache(window::ArchiveWindow& window) { window.sidebar.clear_listing_cache(); }

// Returns false and leaves the window untouched when there is nothing to confirm; true means a
// load was started, not that the password was right.
bool confirm_pending_open(window::ArchiveWindow& window, app::AppShared& shared) {
    // An empty password is never tried: the card stays as it is.
    if (!window.pending_open || window.pending_open->typed.empty()) return false;
    // Moved out of the window before the load starts, so a clear_pending_open call on the way
    // empties only the window's slot and not the request in use here.
    std::optional<PendingOpen> pending = std::exchange(window.pending_open, std::nullopt);
    ShellServices services(window, shared);
    OpenRequest request = std::move(pending->request);
    // Copied while the request still holds its path: the call below moves the request, and the
    // order in which arguments are evaluated is not fixed.
    DiskLocation location{request.archive};
    start_loader(window, services, port_of(window), now_seconds(), std::move(location), std::move(request),
                 pending->typed.password(), pending->remember);
    return true;
}

bool shrink_allowed(const window::ArchiveWindow& window, const fs::path& archive) {
    std::optional<LevelView> innermost;
    // back() needs a level to exist, so with no archive open innermost stays empty and the check
    // receives a null level and a depth of 0. With two levels open it receives the second one and
    // a depth of 2.
    if (!window.path_stack.empty()) {
        const ArchiveLevel& level = window.path_stack.back();
        innermost =
            LevelView{.path = level.path, .format = level.info.format, .inner_format = level.info.inner.has_value()};
    }
    return can_shrink_extract(innermost ? &*innermost : nullptr, window.path_stack.size(), archive);
}

void open_or_resume(window::ArchiveWindow& window, app::AppShared& shared, const fs::path& archive) {
    ShellServices services(window, shared);
    const WorkerPort port = port_of(window);
    open_or_resume(CommandContext{window, shared, services, port, now_seconds()}, archive);
}

void go_to_crumb(window::ArchiveWindow& window, app::AppShared& shared, const CrumbTarget& target) {
    ShellServices services(window, shared);
    go_to_crumb(window, shared, services, target);
}

void open_archive_at(window::ArchiveWindow& window, app::AppShared& shared, const fs::path& archive,
                     std::optional<arkiv::Password> password, std::string folder) {
    ShellServices services(window, shared);
    OpenRequest request;
    request.archive = archive;
    request.display_name = archive.filename().string();
    request.first_folder = std::move(folder);
    // The final false is the remember flag, which confirm_pending_open takes from the prompt
    // instead; here the password comes from the caller.
    start_loader(window, services, port_of(window), now_seconds(), DiskLocation{archive}, std::move(request),
                 std::move(password), false);
}

void open_entry_externally(window::ArchiveWindow& window, app::AppShared& shared, const fs::path& archive,
                           std::string name, LoadKind kind) {
    ShellServices services(window, shared);
    open_entry_externally(window, shared, services, port_of(window), now_seconds(), DiskLocation{archive},
                          std::move(name), kind);
}

void activate_row(window::ArchiveWindow& window, app::AppShared& shared, size_t row) {
    ShellServices services(window, shared);
    const WorkerPort port = port_of(window);
    activate_row(CommandContext{window, shared, services, port, now_seconds()}, row);
}

// The command is not handed the shared state: it reaches it only through the services, as
// delete_selection does.
void commit_rename(window::ArchiveWindow& window, app::AppShared& shared, size_t row, std::string_view name) {
    ShellServices services(window, shared);
    commit_rename(window, services, row, name);
}

// The services' part in a deletion ends at window.confirm; the job or disk work comes only after
// the user agrees.
void delete_selection(window::ArchiveWindow& window, app::AppShared& shared, bool permanent) {
    ShellServices services(window, shared);
    delete_selection(window, services, permanent);
}

void add_files_to_open_archive(window::ArchiveWindow& window, app::AppShared& shared, std::vector<fs::path> paths) {
    ShellServices services(window, shared);
    const WorkerPort port = port_of(window);
    add_files_to_open_archive(CommandContext{window, shared, services, port, now_seconds()}, std::move(paths));
}

void extract_selected_here(window::ArchiveWindow& window, app::AppShared& shared, std::vector<fs::path> archives,
                           ExtractMode mode) {
    ShellServices services(window, shared);
    // The command takes the mode as a number of eight bits, so the values of ExtractMode must fit
    // in 0 to 255; start_shrink_extract relies on the same.
    extract_selected_here(window, shared, services, archives, uint8_t(mode));
}

void start_shrink_extract(window::ArchiveWindow& window, app::AppShared& shared, std::vector<fs::path> archives,
                          ExtractMode mode) {
    ShellServices services(window, shared);
    start_shrink_extract(window, shared, services, archives, uint8_t(mode));
}

}  // namespace vitrine::viewer
