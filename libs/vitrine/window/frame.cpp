// The frame of an archive window, up to the panels: the pump, the task layout of a task-only
// window, the settings error, dropped files, the title and the window's jobs. Also the window's
// creation and its share of the native menu events.
#include "vitrine/window/frame.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "arkiv/naming.hpp"
#include "codecs/utf8.hpp"
#include "osbridge/paths.hpp"
#include "vitrine/app/shared.hpp"
#include "vitrine/jobs/progress.hpp"
#include "vitrine/start/pages.hpp"
#include "vitrine/viewer/pump.hpp"
#include "vitrine/viewer/seams.hpp"
#include "vitrine/window/archive_window.hpp"
#include "vitrine/window/slots.hpp"
#include "vitrine/window_jobs.hpp"

namespace vitrine::window {

namespace {

namespace fs = std::filesystem;

// A decimal unsigned number, with an optional leading "+", and nothing else.
std::optional<uint64_t> parse_number(std::string_view text) {
    // std::from_chars accepts no plus sign itself, so one is removed here. "+7" gives 7, while
    // "++7" still fails on the second sign.
    if (text.starts_with('+')) text.remove_prefix(1);
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be used up: "12x" stops at the x, and a number too large for 64 bits
    // sets ec. Both give no value, as does a lone "+".
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Judges by file type and name alone; the content is not read. fs::status follows symbolic links,
// so a link to a regular file counts. The name is checked as UTF-8 before the format lookup sees
// it, and a path whose status cannot be read is no archive.
bool names_an_archive_file(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(path, ec)) || ec) return false;
    std::string name = path.filename().string();
    return codecs::is_valid_utf8(name) && arkiv::naming::format_for_name(name).format.has_value();
}

}  // namespace

std::string window_title(const ArchiveWindow& window) {
    return window.path_stack.empty() ? "Zarnik" : window.path_stack.back().name + " - Zarnik";
}

// own_drag_seen outlives the drag itself: once set, it stays until a frame in which nothing
// hovers. If the drag ends in one frame and its files still hover in the next,
// own_drag_in_progress is already false, but the flag keeps the highlight off and the drop
// ignored.
DropDecision take_drops(ArchiveWindow& window, bool own_drag_in_progress, host::Drops drops) {
    if (own_drag_in_progress) {
        window.own_drag_seen = true;
        window.drop_hover = false;
        return {};
    }
    if (drops.hovering == 0) {
        window.own_drag_seen = false;
        // Nothing hovers any more: the highlight goes with it.
        window.drop_hover = false;
    } else {
        window.drop_hover = !window.own_drag_seen;
    }
    if (drops.dropped.empty() || window.own_drag_seen) return {};
    // This comes before the single-archive check, so with an archive open a dropped archive file
    // is added to it or refused, not opened.
    if (!window.path_stack.empty())
        return {start::takes_dropped_files(window) ? DropAction::AddToArchive : DropAction::Refused,
                std::move(drops.dropped)};
    // Two archives dropped together go to the add dialog, as does a single file whose name gives
    // no format.
    if (drops.dropped.size() == 1 && names_an_archive_file(drops.dropped.front()))
        return {DropAction::OpenArchive, std::move(drops.dropped)};
    return {DropAction::AddDialog, std::move(drops.dropped)};
}

// Builds a window that is ready for its first frame: folder, event channel, thumbnail worker,
// preview worker, then the rows. The rows come last because rebuild_rows works on the window as
// set up so far.
ArchiveWindow ArchiveWindow::create(app::AppShared& shared, uint64_t id) {
    ArchiveWindow window;
    window.id = id;
    std::error_code ec;
    window.current_folder = fs::current_path(ec);
    // The current directory may be gone or unreadable; the home directory stands in for it, and
    // "." when there is none either.
    if (ec) window.current_folder = osbridge::paths::home_dir().value_or(".");
    std::tie(window.event_sender, window.events) = codecs::unbounded_channel<viewer::WindowEvent>();
    // Two one-way channels join the window and its worker: the window keeps the sending end for
    // requests and the receiving end for results, and the thread takes the opposite ends.
    auto [requests, request_end] = codecs::unbounded_channel<thumbs::ThumbRequest>();
    auto [result_end, results] = codecs::unbounded_channel<thumbs::KeyedThumb>();
    window.thumbs.requests = std::move(requests);
    window.thumbs.results = std::move(results);
    try {
        // The thread is detached, so the window keeps no handle to join; from here on the channels
        // and the generation are its link to the worker.
        std::thread(thumbs::thumbnail_worker, std::move(request_end), std::move(result_end), window.thumbs.generation)
            .detach();
    } catch (const std::system_error&) {
        // A window without its thumbnail worker would wait on it for ever.
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
    window.preview.start_worker();
    viewer::rebuild_rows(window, shared);
    return window;
}

// An item id has the form "window:command", both decimal. For window 3, "3:12" queues command 12
// and returns true, while "4:12" returns false so that another window can be asked. "3:x" queues
// nothing but still returns true, since it was addressed to this window.
bool ArchiveWindow::take_menu_event(std::string_view item_id) {
    size_t colon = item_id.find(':');
    // An unreadable window number is an empty optional, which compares unequal to every id.
    if (colon == std::string_view::npos || parse_number(item_id.substr(0, colon)) != id) return false;
    if (auto command = parse_number(item_id.substr(colon + 1))) pending_menu_commands.push_back(*command);
    return true;
}

// Does the part of the frame that precedes drawing and gathers what draw_frame needs. Events are
// pumped before the task_only test, so a task-only window takes them too; it is then laid out
// right here, and the empty result tells update to draw nothing more.
std::optional<FrameFacts> ArchiveWindow::prepare_frame(host::Host& host, app::AppShared& shared) {
    viewer::pump_events(*this, host, shared);
    if (task_only) {
        jobs::task_layout(*this, host, shared);
        return std::nullopt;
    }
    // The exchange empties the shared error, so it is shown once, by the first window with a full
    // frame that gets here.
    if (shared.settings_error) notice = dialogs::Notice::error(*std::exchange(shared.settings_error, std::nullopt));

    DropDecision drop = take_drops(*this, own_drag_in_progress(), host.take_drops());
    switch (drop.action) {
        case DropAction::None: break;
        case DropAction::AddToArchive: viewer::add_files_to_open_archive(*this, shared, std::move(drop.paths)); break;
        case DropAction::Refused: notice = dialogs::Notice::info("Cannot add files here"); break;
        case DropAction::OpenArchive: viewer::open_or_resume(*this, shared, drop.paths.front()); break;
        case DropAction::AddDialog:
            add_dialog = add_dialog::AddDialog::create(std::move(drop.paths), std::nullopt, std::nullopt);
            break;
    }

    // The host is called only when the title differs from the last one set, not in each frame.
    if (std::string wanted = window_title(*this); wanted != title) {
        host.set_title(wanted);
        title = std::move(wanted);
    }

    FrameFacts facts;
    // One snapshot serves the whole frame: the counts below, the status bar and the progress layer
    // all see the same job states.
    facts.jobs = window_job_snapshots(shared, id);
    active_jobs = 0;
    // Relies on the order of JobStatus: the values before Finished count as active.
    for (const conveyor::JobSnapshot& job : facts.jobs)
        if (job.status < conveyor::JobStatus::Finished) ++active_jobs;
    // Forgets background ids that are no longer among this window's visible jobs. A job hidden by
    // a retry goes here too, so retry_job has to carry the mark over to the new id.
    std::erase_if(background_jobs, [&](uint64_t job) {
        return std::none_of(facts.jobs.begin(), facts.jobs.end(),
                            [&](const conveyor::JobSnapshot& snapshot) { return snapshot.id == job; });
    });
    // An open archive shows the listing even while show_start_page is set. The side panels also
    // need that no open is pending.
    facts.listing_shown = !show_start_page || !path_stack.empty();
    facts.side_panels = facts.listing_shown && !pending_open;
    return facts;
}

void ArchiveWindow::update(host::Host& host, app::AppShared& shared) {
    if (auto facts = prepare_frame(host, shared)) draw_frame(host, shared, *facts);
}

}  // namespace vitrine::window
