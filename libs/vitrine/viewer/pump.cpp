/*
 * Brings the results of background work into a window's state. pump_events drains finished
 * thumbnails, then the window's own events, then the job events waiting for it in the shared
 * inbox, and last looks at the watched files. Its handlers replace levels, raise notices, queue
 * prompts and rebuild the rows where the listing may have changed. Some start further work, such
 * as a reload or a test, whose answer comes back through a later call.
 */
#include "vitrine/viewer/pump.hpp"

#include <string>
#include <utility>

#include "osbridge/desktop.hpp"
#include "vitrine/app/shared.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/host/host.hpp"
#include "vitrine/shrink/flow.hpp"
#include "vitrine/viewer/seams.hpp"
#include "vitrine/window/archive_window.hpp"

namespace vitrine::viewer {

namespace {

namespace fs = std::filesystem;
using window::ArchiveWindow;

// Clean-up that cannot finish goes unreported: the error code keeps remove_all from throwing and
// is then dropped.
void remove_tree_quietly(const std::optional<fs::path>& folder) {
    if (!folder) return;
    std::error_code ec;
    fs::remove_all(*folder, ec);
}

// Ends a load in one of four ways: a replaced load is discarded, a password problem becomes a
// waiting prompt, another error becomes a notice, and a success becomes a new level on the stack.
void apply_loaded(ArchiveWindow& window, host::Host& host, app::AppShared& shared, LoadResult result) {
    // If load 5 started while load 4 was running, the window waits for generation 5: the answer
    // with ticket 4 is dropped here and leaves the loading state alone.
    if (!window.loading || window.loading->generation != result.ticket) {
        // A load that another one replaced: its nested copy goes, its password is zeroed with it.
        remove_tree_quietly(result.request.temp_folder);
        return;
    }
    // Cleared before the outcome is looked at, so that a failed load ends the opening state too.
    window.loading.reset();
    // Refers into result.request, so it must not be read once the request has been moved into the
    // pending open.
    const fs::path& archive = result.request.archive;
    if (auto* error = std::get_if<arkiv::Error>(&result.outcome)) {
        using Tag = arkiv::Error::Tag;
        if (error->tag() == Tag::PasswordRequired || error->tag() == Tag::WrongPassword) {
            // Tells a first request for a password from a rejected one; the message and the shake
            // are for the rejected one.
            bool tried = result.password.has_value();
            // Notes that the default password does not fit this archive, by its path.
            if (tried && shared.default_password && shared.default_password->password == *result.password)
                shared.default_password_failed.insert(archive.string());
            // The request keeps its temporary folder here, unlike on the other failure path: a
            // retry opens the copy already extracted there.
            PendingOpen pending{.request = std::move(result.request)};
            if (tried) {
                pending.message = "Wrong password, try again";
                pending.shake_start = host.input_time();
            }
            window.pending_open = std::move(pending);
            return;
        }
        // Settings are written only when pruning reports that it changed something.
        if (settings::prune_remembered_paths(shared.settings)) shared.settings.save(shared.settings_error);
        // No retry follows from here, so the nested copy has no further use.
        remove_tree_quietly(result.request.temp_folder);
        window.notice = dialogs::Notice::error("Cannot open " + result.request.display_name + ": " + error->display());
        return;
    }
    ArchiveLevel level = std::get<ArchiveLevel>(std::move(result.outcome));
    if (result.password && result.remember)
        shared.session_passwords.insert_or_assign(archive.string(), *result.password);
    // Drawn from the counter that also numbers temporary folders, so level numbers may have gaps.
    level.number = shared.temp_counter++;
    // A reloaded archive may have lost the folder that was shown; the level then keeps its initial
    // folder.
    if (result.request.first_folder && level.folders.contains(*result.request.first_folder))
        level.current_folder = *result.request.first_folder;
    window.pending_open.reset();
    window.notice.reset();
    window.show_start_page = false;
    window.unlock_dismissed = false;
    window.unlock_message.clear();
    // Decides what lies beneath the new level. A nested archive goes on top of the present stack,
    // while a reload or a disk file empties it first, so a reload also closes the nested levels.
    switch (result.request.kind) {
        case LoadKind::Reload: window.path_stack.clear(); break;
        case LoadKind::Nested: break;
        case LoadKind::FromDisk:
            // The disk location follows the archive, so the window's folder is the one that
            // contains it.
            window.current_folder = archive.parent_path();
            shared.settings.remember_recent(archive);
            shared.settings.save(shared.settings_error);
            window.path_stack.clear();
            break;
    }
    window.path_stack.push_back(std::move(level));
    // Emptied before the rows are rebuilt, so that a filter typed for the previous listing does
    // not hide entries of this one.
    window.filter_text.clear();
    rebuild_rows(window, shared);
}

// Handles both the answer of the extracting worker and a late failure sent by open_in_background,
// which has the form of an error text.
void apply_entry_ready(ArchiveWindow& window, EntryReady event) {
    if (auto* error = std::get_if<std::string>(&event.result)) {
        window.notice = dialogs::Notice::error(std::move(*error));
        return;
    }
    ReadyEntry& ready = std::get<ReadyEntry>(event.result);
    open_in_background(window, ready.file);
    if (!ready.watch) return;
    // Watched from now on: an opener that fails leaves the file unchanged, so nothing is offered back.
    std::erase_if(window.watched_files,
                  [&](const window::WatchedFile& w) { return settings::same_path(w.file, ready.file); });
    // Any earlier record of the same file has just been erased, so a file opened twice is watched
    // once, with the latest archive, entry and password.
    window::WatchedFile watched{.file = ready.file,
                                .archive = std::move(ready.archive),
                                .entry = std::move(ready.entry),
                                .password = std::move(ready.password)};
    // The starting time with which later looks at the file are compared.
    watched.seen = file_modified_time(watched.file);
    window.watched_files.push_back(std::move(watched));
}

void apply_add_items(ArchiveWindow& window, app::AppShared& shared, AddItems event) {
    if (auto* failure = std::get_if<AddFailure>(&event.result)) {
        window.notice = dialogs::Notice::error(failure->context + ": " + failure->error);
        return;
    }
    auto& items = std::get<std::vector<arkiv::update::UpdateOp>>(event.result);
    const fs::path* open = window.outermost_archive();
    // The items were gathered in the background, and the window may show another archive by now,
    // or none; they are dropped rather than added to the wrong one.
    if (items.empty() || open == nullptr || !settings::same_path(*open, event.archive)) return;
    jobs::submit_update(window, shared, std::move(items));
}

void apply_disk_deleted(ArchiveWindow& window, app::AppShared& shared, DiskDeleted event) {
    if (const uint64_t* count = std::get_if<uint64_t>(&event.result)) {
        std::string items = *count == 1 ? "1 item" : std::to_string(*count) + " items";
        window.notice = dialogs::Notice::info(event.permanent ? "Deleted " + items + " permanently"
                                                              : "Moved " + items + " to the Recycle Bin");
    } else {
        window.notice = dialogs::Notice::error("Delete failed: " + std::get<std::string>(event.result));
    }
    // Done after a failure as well, since some items may be gone before the error. The cached
    // listing is cleared first so that the rebuild does not reuse it.
    if (window.path_stack.empty()) {
        clear_listing_cache(window);
        rebuild_rows(window, shared);
    }
}

// A job that asks something needs the user, so the window is raised, leaves its compact form, and
// the job no longer counts as a background one.
void apply_prompt(ArchiveWindow& window, host::Host& host, conveyor::event::Prompt prompt) {
    host.raise_window();
    window.background_jobs.erase(prompt.id);
    window.compact = false;
    if (const auto* password = std::get_if<conveyor::PasswordPrompt>(&prompt.prompt);
        password != nullptr && password->attempt != 0)
        window.shake_start = host.input_time();
    // Comes last because password points into the prompt that is moved here.
    window.prompts.push_back(jobs::PendingPrompt{prompt.id, std::move(prompt.prompt)});
}

// Handles a job's end in three steps: it takes the job's follow-up out of the window, lets the
// outcome's type choose the notice and the next job, then refreshes what the job may have changed
// on disk.
void apply_finished(ArchiveWindow& window, app::AppShared& shared, conveyor::event::Finished finished) {
    namespace outcome = conveyor::outcome;
    uint64_t id = finished.id;
    std::optional<jobs::JobFollowUp> follow;
    // Taken out of the map at once, so a follow-up is carried out for one finish at most.
    if (auto found = window.job_follow_ups.find(id); found != window.job_follow_ups.end()) {
        follow = std::move(found->second);
        window.job_follow_ups.erase(found);
    }
    if (!window.task_only && !window.background_jobs.contains(id)) shared.hidden_jobs.insert(id);
    std::string title;
    // The job may have no snapshot, in which case the title stays empty.
    if (auto snapshot = shared.jobs->snapshot(id)) title = snapshot->title;
    auto failed_job = [&](std::string text) {
        // Copied here and moved on the next line; swapping the two would record an empty or
        // unspecified text.
        window.task_messages.push_back(text);
        window.notice = dialogs::Notice::job_failed(std::move(text), id);
    };
    // Only this part is moved out; the follow-up's other fields are still read further down.
    std::optional<jobs::AfterCreate> after = follow ? std::move(follow->after_create) : std::nullopt;
    bool extracted_cleanly = false;
    // Points into finished.outcome, which outlives the visit. It is set for an extraction alone,
    // as is extracted_cleanly, so a clean extraction implies a destination.
    const fs::path* destination = nullptr;

    std::visit(
        [&](auto& result) {
            using R = std::decay_t<decltype(result)>;
            if constexpr (std::is_same_v<R, outcome::Extracted>) {
                destination = &result.destination;
                // One failed entry is enough to count the whole extraction as failed, and the
                // folder is then not opened.
                if (size_t n = result.summary.failures.size(); n > 0) {
                    failed_job(title + ": " + std::to_string(n) + " errors");
                } else {
                    extracted_cleanly = true;
                    // Nobody waits for the folder to show; a failure to show it is not worth a notice.
                    if (follow && follow->open_folder)
                        osbridge::open_with_default_app(result.destination.string(),
                                                        [](std::expected<void, osbridge::Error>) {});
                }
            } else if constexpr (std::is_same_v<R, outcome::Created>) {
                if (result.note) window.notice = dialogs::Notice::info(title + ": " + *result.note);
                if (!after) return;
                // Recorded before the steps after creation begin, whether they start now or after
                // the test.
                after->written = result.summary.paths;
                if (after->test_after) {
                    // With no written paths reported, the planned output is tested instead. The
                    // path and the password are copied out here because the follow-up itself is
                    // moved into the test job below.
                    fs::path archive = result.summary.paths.empty() ? after->output : result.summary.paths.front();
                    std::optional<arkiv::Password> password = after->password;
                    after->test_after = false;
                    // The remaining steps travel with the test as its follow-up: when it finishes,
                    // this function finds them again in the Tested case and starts them if there
                    // were no errors.
                    jobs::submit_job(window, shared,
                                     conveyor::TestJob{.archive = std::move(archive), .password = std::move(password)},
                                     jobs::JobFollowUp{.after_create = std::move(after)});
                } else {
                    jobs::start_after_create(window, std::move(*after));
                }
            } else if constexpr (std::is_same_v<R, outcome::Tested>) {
                // A failed test ends the chain: the steps waiting after creation are dropped with
                // the follow-up.
                if (size_t n = result.summary.failures.size(); n > 0) {
                    std::string text = title + ": " + std::to_string(n) + " errors";
                    window.task_messages.push_back(text);
                    window.notice = dialogs::Notice::error(std::move(text));
                } else if (after) {
                    jobs::start_after_create(window, std::move(*after));
                } else {
                    window.notice = dialogs::Notice::info(title + ": no errors found in " +
                                                          std::to_string(result.summary.entries) + " files");
                }
            } else if constexpr (std::is_same_v<R, outcome::Updated>) {
                // Reloads only if the updated archive is still the outermost one open; the user
                // may have moved on while the job ran.
                const fs::path* open = window.outermost_archive();
                if (follow && follow->reload_archive && open != nullptr &&
                    settings::same_path(*open, *follow->reload_archive))
                    open_entry_externally(window, shared, *open, window.path_stack.front().name, LoadKind::Reload);
            } else if constexpr (std::is_same_v<R, outcome::Repaired>) {
                if (!result.summary.paths.empty()) {
                    const fs::path& repaired = result.summary.paths.front();
                    window.notice = dialogs::Notice::info("Repaired archive saved as " + repaired.string());
                    // A file manager that cannot be started leaves the notice as the one word on it.
                    (void)osbridge::reveal_in_finder(repaired);
                } else {
                    window.notice = dialogs::Notice::info(title + ": done");
                }
            } else if constexpr (std::is_same_v<R, outcome::Failed>) {
                failed_job(title + ": " + result.message);
            }
        },
        finished.outcome);

    // These outcomes can put new files on the disk, which matters to the rows only while the
    // window lists a disk folder.
    bool adds_files = std::holds_alternative<outcome::Extracted>(finished.outcome) ||
                      std::holds_alternative<outcome::Created>(finished.outcome) ||
                      std::holds_alternative<outcome::Repaired>(finished.outcome);
    if (adds_files && window.path_stack.empty() && !window.task_only) rebuild_rows(window, shared);
    if (follow && follow->shrink_archive) {
        // Asked again after each outcome, failures included, so that the interrupted state shown
        // matches what the job left behind.
        window.interrupted_shrink = arkiv::shrink::pending(*follow->shrink_archive);
        // Moves from the archive to the extracted files only when nothing failed; otherwise the
        // window stays where it is.
        if (extracted_cleanly && follow->was_showing_archive && !window.task_only) navigate_to(window, shared, *destination);
    }
}

void watch_files(ArchiveWindow& window, host::Host& host) {
    note_changes(window.watched_files, file_modified_time);
    // Changes are found by looking, so a repaint is asked for each second while something is
    // watched, even if the user does nothing.
    if (!window.watched_files.empty()) host.repaint_after(1.0);
}

}  // namespace

void open_in_background(ArchiveWindow& window, const fs::path& file) {
    // The callback may run after this function has returned, so it holds its own sender and path
    // and does not refer to the window. A failure goes through the window's event channel and
    // becomes a notice in apply_entry_ready.
    osbridge::open_with_default_app(
        file.string(), [sender = window.event_sender, file](std::expected<void, osbridge::Error> outcome) mutable {
            if (outcome) return;
            std::string text = "Cannot open " + file.string() + ": " + outcome.error().message;
            // A repaint is requested only if the event was delivered, since otherwise there is no
            // window to show it.
            if (sender.send(EntryReady{std::move(text)})) host::request_repaint();
        });
}

// Empties each queue completely, so one call applies all that has arrived. The window's events
// come before the job events, so a finished job is judged against the archive already loaded by
// then.
void pump_events(ArchiveWindow& window, host::Host& host, app::AppShared& shared) {
    while (auto thumb = window.thumbs.results.try_recv()) {
        auto& [key, result] = *thumb;
        if (auto* picture = std::get_if<thumbs::Picture>(&result)) {
            // The texture's name is made from the key, which lets an evicted key alone name the
            // texture to release.
            uint64_t texture = host.set_texture("thumb-" + key, picture->width, picture->height, picture->rgba);
            // An evicted thumbnail leaves the requested set, so that its cell asks for it again.
            for (const std::string& evicted :
                 window.thumbs.cache.put(key, thumbs::CachedThumb{texture, picture->width, picture->height})) {
                host.release_texture("thumb-" + evicted);
                window.thumbs.requested.erase(evicted);
            }
        } else if (std::holds_alternative<thumbs::ThumbFailed>(result)) {
            // An empty thumbnail records the failure, and the key stays in the requested set.
            window.thumbs.cache.put(key, thumbs::CachedThumb{});
        } else {
            // Neither a picture nor a failure: the key is forgotten, so that its cell can ask
            // again.
            window.thumbs.requested.erase(key);
        }
    }
    while (auto event = window.events.try_recv()) {
        std::visit(
            [&](auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, Loaded>) {
                    if (e.result) apply_loaded(window, host, shared, std::move(*e.result));
                } else if constexpr (std::is_same_v<E, EntryReady>) {
                    apply_entry_ready(window, std::move(e));
                } else if constexpr (std::is_same_v<E, AddItems>) {
                    apply_add_items(window, shared, std::move(e));
                } else if constexpr (std::is_same_v<E, DiskDeleted>) {
                    apply_disk_deleted(window, shared, std::move(e));
                } else {
                    shrink::apply_check_answer(window, std::move(e));
                }
            },
            *event);
    }
    // Takes the window's whole inbox out of the map in one step, so handlers that submit new jobs
    // cannot disturb the loop by changing the map.
    if (auto inbox = shared.window_inbox.extract(window.id)) {
        for (conveyor::Event& event : inbox.mapped()) {
            // Other kinds of job events are passed over here.
            if (auto* prompt = std::get_if<conveyor::event::Prompt>(&event))
                apply_prompt(window, host, std::move(*prompt));
            else if (auto* finished = std::get_if<conveyor::event::Finished>(&event))
                apply_finished(window, shared, std::move(*finished));
        }
    }
    // Comes after the events, so that a file opened in this call is already on the list and gets
    // its next look scheduled.
    watch_files(window, host);
    // Keeps the window redrawing about ten times a second while a load is running.
    if (window.loading) host.repaint_after(0.1);
}

}  // namespace vitrine::viewer
