/*
 * Carries out the actions a window has queued, in their order. The ArchiveWindow overload empties
 * the queue and wraps the window in a DispatchTarget; the WindowSeam overload then picks the
 * branch for the command's type, with the longer ones kept in helpers. Rows and levels arrive by
 * value through the seam, so a helper works on a snapshot that does not follow its own changes to
 * the window. Changes to view flags, favorites and recent items are saved at once.
 * archives_for_command settles which archives Extract and Test act on.
 */
#include "vitrine/viewer/dispatch.hpp"

#include <algorithm>
#include <system_error>

#include "arkiv/naming.hpp"
#include "codecs/utf8.hpp"
#include "osbridge/dialogs.hpp"
#include "vitrine/app/shared.hpp"
#include "vitrine/host/host.hpp"
#include "vitrine/settings/model.hpp"
#include "vitrine/window/archive_window.hpp"
#include "vitrine/window/dispatch_target.hpp"
#include "vitrine/window/slots.hpp"

namespace vitrine::viewer {

namespace {

namespace fs = std::filesystem;

std::string display_text(const fs::path& path) { return codecs::utf8_lossy(path.native()); }

// The format a file name names, when it names one without an inner format.
std::optional<arkiv::Format> named_format(const fs::path& path, bool& inner) {
    // Format detection gets valid UTF-8 only; a name that is not gives no format and leaves
    // `inner` as the caller set it.
    std::string name = path.filename().native();
    if (!codecs::is_valid_utf8(name)) return std::nullopt;
    arkiv::naming::NameFormat named = arkiv::naming::format_for_name(name);
    // An inner format is reported beside the outer one and does not suppress it, so the caller has
    // to test both.
    inner = named.inner.has_value();
    return named.format;
}

void save(app::AppShared& app) { app.settings.save(app.settings_error); }

void test(WindowSeam& window, app::AppShared& app) {
    std::vector<LevelView> levels = window.levels();
    std::vector<uint32_t> selection;
    // Entry indices mean something only inside an open archive. On the disk the selection stays
    // empty, which is why one list can go with every archive in the loop below.
    if (!levels.empty() && !window.selection().empty())
        selection = selected_entry_indices(window, window.innermost_entries());
    std::vector<fs::path> archives = archives_for_command(window);
    if (archives.empty()) {
        window.notice(NoticeKind::Information, "Select an archive to test.");
        return;
    }
    for (const fs::path& archive : archives) {
        // Declared inside the loop, so a password found for one archive is not carried to the
        // next.
        std::optional<arkiv::Password> password;
        for (const auto& [key, stored] : app.session_passwords)
            if (settings::same_path(key, archive)) password = stored;
        // A session password stored under this archive's path comes first. With levels open the
        // only archive here is the innermost, so its own password is the right second choice,
        // followed by what session_password_for finds for its path.
        if (!password && !levels.empty()) {
            const LevelView& innermost = levels.back();
            password = innermost.password ? innermost.password : session_password_for(app, innermost.path);
        }
        window.submit_test(archive, std::move(password), selection);
    }
}

void view_file(WindowSeam& window, app::AppShared& app) {
    std::optional<size_t> index;
    auto cursor = window.cursor_row();
    // The cursor row counts only while it is selected; otherwise the first member of the selection
    // is viewed.
    if (cursor && window.selection().contains(*cursor)) index = cursor;
    else if (!window.selection().empty()) index = window.selection().members().front();
    if (!index) {
        window.notice(NoticeKind::Information, "Select a file to view.");
        return;
    }
    if (*index >= window.row_count()) return;
    RowView row = window.row(*index);
    // A folder has no content to show, so it is activated as a row instead.
    if (row.is_folder) {
        window.activate_row(*index);
        return;
    }
    std::vector<LevelView> levels = window.levels();
    // On the disk a row needs a path, in an archive an entry index. A row that fits neither case
    // is left alone without a notice.
    if (levels.empty() && row.disk_path) {
        window.quick_view_disk(*row.disk_path, row.name, row.size);
    } else if (!row.disk_path && row.entry_index && !levels.empty()) {
        const LevelView& innermost = levels.back();
        window.quick_view_entry(*row.entry_index,
                                innermost.password ? innermost.password : session_password_for(app, innermost.path));
    }
}

void up_one_level(WindowSeam& window) {
    std::vector<LevelView> levels = window.levels();
    if (!levels.empty()) {
        const LevelView& innermost = levels.back();
        if (!innermost.current_folder.empty()) {
            // docs/img leads to docs, and docs, having no slash, leads to the root, written as an
            // empty string.
            size_t slash = innermost.current_folder.rfind('/');
            window.set_innermost_folder(slash == std::string::npos ? std::string()
                                                                   : innermost.current_folder.substr(0, slash));
        } else {
            window.close_innermost_level();
            // `levels` was read before the close, so a size of 1 means that the outermost level
            // has just gone. The disk folder then becomes the one that holds the archive, unless
            // the archive was a temporary copy, whose folder would mean nothing to the user.
            if (levels.size() == 1 && !innermost.temporary && innermost.path.has_parent_path())
                window.disk_folder() = innermost.path.parent_path();
        }
        // Both ways up inside an archive share this ending: the filter goes before the rows are
        // built for the new place.
        window.clear_filter();
        window.rebuild_rows();
        return;
    }
    fs::path folder = window.disk_folder();
    fs::path parent = folder.parent_path();
    // The parent of the root is the root itself, and a bare relative name has an empty parent;
    // both tests stop the climb there.
    if (!parent.empty() && parent != folder) window.navigate_to(parent);
}

void start_rename(WindowSeam& window, size_t index) {
    std::vector<LevelView> levels = window.levels();
    // Needs exactly one open level with a known format that can be modified, so the disk and
    // nested archives are turned down. Any failed check, even a row index out of range, ends at
    // the same notice.
    bool allowed = levels.size() == 1 && levels[0].format &&
                   (arkiv::capabilities(*levels[0].format) & arkiv::Capabilities::Modify) != 0 &&
                   index < window.row_count();
    if (allowed) {
        RowView row = window.row(index);
        // A folder that exists only through the paths of its contents has no entry index, and so
        // gets the notice instead of the editor.
        if (!row.disk_path && row.entry_index) {
            window.open_rename_editor(index, row.name);
            return;
        }
    }
    window.notice(NoticeKind::Information, "Renaming is not available for this archive.");
}

void copy_path(WindowSeam& window, host::Host& host, size_t index) {
    if (index >= window.row_count()) return;
    RowView row = window.row(index);
    std::string text;
    if (row.disk_path) {
        text = display_text(*row.disk_path);
    } else {
        std::vector<LevelView> levels = window.levels();
        // The path starts from the outermost archive, since a nested level's own path is an
        // extracted copy. For /a/x.zip and the entry docs/r.txt the text is /a/x.zip/docs/r.txt.
        text = (levels.empty() ? std::string() : display_text(levels.front().path)) + "/" + row.entry_path;
    }
    host.set_clipboard(text);
}

void find_files(WindowSeam& window) {
    // Runs before the early return, so the drives are scanned again even when the find window is
    // already open.
    window.start_drive_scan();
    if (window.find_window_open()) return;
    FindDefaults defaults;
    defaults.folder = display_text(window.disk_folder());
    defaults.in_archive = !window.levels().empty();
    window.open_find_window(std::move(defaults));
}

void set_default_password(WindowSeam& window, app::AppShared& app) {
    PasswordPrefill prefill;
    // Without a default password the dialog opens with an empty text and all flags off.
    if (app.default_password) {
        prefill.text = app.default_password->password;
        prefill.encrypt_names = app.default_password->encrypt_names;
        prefill.zip_legacy = app.default_password->zip_legacy;
        prefill.for_all_archives = app.default_password->for_all_archives;
    }
    window.open_password_dialog(std::move(prefill));
}

void unlock(WindowSeam& window, app::AppShared& app) {
    arkiv::Password typed = window.take_unlock_text();
    // Nothing typed leaves the prompt, with its message, as it stands.
    if (typed.empty()) return;
    std::vector<LevelView> levels = window.levels();
    if (!levels.empty()) {
        if (window.unlock_remember()) {
            // An earlier password for the path is released (and zeroed) by the replacement.
            std::erase_if(app.session_passwords,
                          [&](const auto& entry) { return settings::same_path(entry.first, levels.back().path); });
            // Stores a copy, so it has to come before the move below. The erase above compares
            // with same_path, which can also match a key spelled differently, something the map's
            // own lookup by text would miss.
            app.session_passwords.insert_or_assign(levels.back().path.string(), typed);
        }
        window.set_innermost_password(std::move(typed));
    }
    window.reset_unlock_prompt();
}

// The flag comes as a pointer to member, so one function serves every view switch and no switch
// can forget to save.
void toggle(app::AppShared& app, bool settings::ViewPrefs::*flag) {
    app.settings.view.*flag = !(app.settings.view.*flag);
    save(app);
}

}  // namespace

std::vector<size_t> selected_rows(WindowSeam& window) {
    std::vector<size_t> rows;
    size_t count = window.row_count();
    window.selection().for_each([&](size_t index) {
        // Selected indices and the row count are read separately; the test keeps later calls to
        // row() within range.
        if (index < count) rows.push_back(index);
    });
    return rows;
}

std::vector<fs::path> selected_disk_paths(WindowSeam& window) {
    std::vector<fs::path> paths;
    for (size_t index : selected_rows(window))
        if (auto path = window.row(index).disk_path) paths.push_back(std::move(*path));
    return paths;
}

// Disk rows are skipped. A folder contributes its own index, if it has one, and every index
// beneath it, so the list may hold repeats until the end.
std::vector<uint32_t> selected_entry_indices(WindowSeam& window, std::span<const arkiv::Entry> entries) {
    std::vector<uint32_t> indices;
    for (size_t index : selected_rows(window)) {
        RowView row = window.row(index);
        if (row.disk_path) continue;
        if (row.entry_index) indices.push_back(*row.entry_index);
        if (row.is_folder) std::ranges::copy(entries_under(entries, row.entry_path), std::back_inserter(indices));
    }
    // unique removes only neighbours, so the sort must come first: 9, 5, 6, 5 becomes 5, 5, 6, 9
    // and then 5, 6, 9.
    std::ranges::sort(indices);
    auto [end, last] = std::ranges::unique(indices);
    indices.erase(end, last);
    return indices;
}

bool can_shrink_extract(const LevelView* innermost, size_t open_levels, const fs::path& item) {
    // For the archive that is open, the format its level carries decides, whatever the file is
    // called. Any other item is judged by its name alone.
    if (innermost != nullptr && open_levels > 0 && settings::same_path(item, innermost->path))
        return innermost->format && !innermost->inner_format && arkiv::supports_volumes(*innermost->format);
    bool inner = false;
    auto format = named_format(item, inner);
    return format && !inner && arkiv::supports_volumes(*format);
}

void dispatch(WindowSeam& window, host::Host& host, app::AppShared& app, Action action) {
    // The action was taken by value, so the branches may move paths and names out of the command.
    std::visit(
        [&](auto& command) {
            using T = std::decay_t<decltype(command)>;
            // The chain has no final else: a command type without a branch compiles and does
            // nothing, so a new action needs its branch added here.
            if constexpr (std::is_same_v<T, Action::OpenArchiveDialog>) {
                if (auto picked = osbridge::dialogs::pick_file(window.disk_folder())) window.open_or_resume(*picked);
            } else if constexpr (std::is_same_v<T, Action::OpenPath>) {
                std::error_code error;
                // With an error code the test does not throw. A path whose status cannot be read
                // counts as no directory and goes to open_or_resume.
                if (fs::is_directory(command.path, error)) window.navigate_to(command.path);
                else window.open_or_resume(command.path);
            } else if constexpr (std::is_same_v<T, Action::OpenInNewWindow>) {
                app.window_requests.push_back(LaunchOpen{std::move(command.path)});
            } else if constexpr (std::is_same_v<T, Action::NewWindow>) {
                app.window_requests.push_back(LaunchActivate{});
            } else if constexpr (std::is_same_v<T, Action::AddFiles>) {
                // Inside an archive the user picks files to add to it; on the disk the selected
                // paths become the sources of a new add dialog.
                if (!window.levels().empty()) {
                    auto picked = osbridge::dialogs::pick_files(std::nullopt);
                    if (!picked.empty()) window.add_files_to_open_archive(std::move(picked));
                } else {
                    window.open_add_dialog(selected_disk_paths(window));
                }
            } else if constexpr (std::is_same_v<T, Action::Extract>) {
                std::vector<fs::path> archives = archives_for_command(window);
                if (archives.empty()) window.notice(NoticeKind::Information, "Select an archive to extract.");
                else if (is_shrink(command.mode)) window.start_shrink_extract(std::move(archives), command.mode);
                else if (command.mode == ExtractMode::Dialog || command.mode == ExtractMode::SelectedOnlyDialog)
                    window.open_extract_dialog(std::move(archives), command.mode == ExtractMode::SelectedOnlyDialog);
                else window.extract_selected_here(std::move(archives), command.mode);
            } else if constexpr (std::is_same_v<T, Action::Test>) {
                test(window, app);
            } else if constexpr (std::is_same_v<T, Action::ViewFile>) {
                view_file(window, app);
            } else if constexpr (std::is_same_v<T, Action::Delete>) {
                window.delete_selection(false);
            } else if constexpr (std::is_same_v<T, Action::DeletePermanently>) {
                window.delete_selection(true);
            } else if constexpr (std::is_same_v<T, Action::FindFiles>) {
                find_files(window);
            } else if constexpr (std::is_same_v<T, Action::SetDefaultPassword>) {
                set_default_password(window, app);
            } else if constexpr (std::is_same_v<T, Action::ShowDrives>) {
                window.start_drive_scan();
                window.open_drives_popup();
            } else if constexpr (std::is_same_v<T, Action::ShowWizard>) {
                window.show_panel(Panel::Wizard, true);
            } else if constexpr (std::is_same_v<T, Action::ShowInfo>) {
                // The info panel is shown only with an archive open; on the disk this command
                // hides it.
                window.show_panel(Panel::Info, !window.levels().empty());
            } else if constexpr (std::is_same_v<T, Action::ShowRepair>) {
                window.show_panel(Panel::Repair, true);
            } else if constexpr (std::is_same_v<T, Action::ShowSettings>) {
                window.show_panel(Panel::Settings, true);
            } else if constexpr (std::is_same_v<T, Action::ShowAbout>) {
                window.show_panel(Panel::About, true);
            } else if constexpr (std::is_same_v<T, Action::UpOneLevel>) {
                up_one_level(window);
            } else if constexpr (std::is_same_v<T, Action::Refresh>) {
                // Cleared before the rebuild, so that the rows are not made from the cached
                // listing.
                window.clear_listing_cache();
                window.rebuild_rows();
            } else if constexpr (std::is_same_v<T, Action::SelectAll>) {
                window.selection().insert_all();
            } else if constexpr (std::is_same_v<T, Action::CloseWindow>) {
                host.window_command(host::Host::WindowCommand::Close);
            } else if constexpr (std::is_same_v<T, Action::GoToCrumb>) {
                window.go_to_crumb(command.target);
            } else if constexpr (std::is_same_v<T, Action::ActivateRow>) {
                // The rows may have changed since the action was queued, so the index is checked
                // again.
                if (command.row < window.row_count()) window.activate_row(command.row);
            } else if constexpr (std::is_same_v<T, Action::StartRename>) {
                start_rename(window, command.row);
            } else if constexpr (std::is_same_v<T, Action::CommitRename>) {
                // The editor closes on a cancel too; only a commit passes the name on.
                window.close_rename_editor();
                if (command.commit) window.commit_rename(command.row, std::move(command.name));
            } else if constexpr (std::is_same_v<T, Action::CopyPath>) {
                copy_path(window, host, command.row);
            } else if constexpr (std::is_same_v<T, Action::DragOut>) {
                window.drag_out();
            } else if constexpr (std::is_same_v<T, Action::ToggleFolderTree>) {
                toggle(app, &settings::ViewPrefs::tree);
            } else if constexpr (std::is_same_v<T, Action::TogglePreviewPane>) {
                toggle(app, &settings::ViewPrefs::preview);
            } else if constexpr (std::is_same_v<T, Action::ToggleGridView>) {
                toggle(app, &settings::ViewPrefs::grid);
            } else if constexpr (std::is_same_v<T, Action::ToggleDetailColumns>) {
                toggle(app, &settings::ViewPrefs::details);
            } else if constexpr (std::is_same_v<T, Action::SortBy>) {
                SortColumn& column = window.sort_column();
                bool& ascending = window.sort_ascending();
                // The old column must be compared before it is overwritten. With Name ascending,
                // choosing Name turns it descending, while choosing Size gives Size ascending.
                ascending = column == command.column ? !ascending : true;
                column = command.column;
                window.filter_and_sort_rows();
            } else if constexpr (std::is_same_v<T, Action::ConfirmPendingOpen>) {
                window.confirm_pending_open();
            } else if constexpr (std::is_same_v<T, Action::Unlock>) {
                unlock(window, app);
            } else if constexpr (std::is_same_v<T, Action::DiscardPendingOpen>) {
                window.discard_pending_open();
            } else if constexpr (std::is_same_v<T, Action::AddFavorite>) {
                std::vector<LevelView> levels = window.levels();
                // Inside nested archives the outermost file is kept, as the inner levels' paths
                // are extracted copies.
                fs::path location = levels.empty() ? window.disk_folder() : levels.front().path;
                // Settings are written only when the call reports a change; removing works the
                // same way.
                if (app.settings.add_favorite(location)) save(app);
            } else if constexpr (std::is_same_v<T, Action::RemoveFavorite>) {
                if (app.settings.remove_favorite(command.index)) save(app);
            } else if constexpr (std::is_same_v<T, Action::ShowStartPage>) {
                // The levels are closed before the rebuild, so that the rows no longer come from
                // an archive.
                window.close_all_levels();
                window.set_start_page(true);
                window.rebuild_rows();
            } else if constexpr (std::is_same_v<T, Action::ClearRecent>) {
                app.settings.recent.clear();
                save(app);
            } else if constexpr (std::is_same_v<T, Action::ShowJobProgress>) {
                // Showing a job's progress means taking it out of the set of background jobs.
                window.background_jobs().erase(command.job);
            } else if constexpr (std::is_same_v<T, Action::RetryJob>) {
                window.retry_job(command.job);
            } else if constexpr (std::is_same_v<T, Action::ResumeShrink>) {
                window.resume_shrink();
            } else if constexpr (std::is_same_v<T, Action::DismissShrinkBanner>) {
                window.dismiss_shrink_banner();
            }
        },
        action.value);
}

void dispatch(window::ArchiveWindow& window, host::Host& host, app::AppShared& shared) {
    if (window.pending_actions.empty()) return;
    window::DispatchTarget target(window, shared);
    // The queue is swapped for an empty one before the first action runs. Actions queued meanwhile
    // land in the new queue, do not disturb this loop and wait for the next call.
    for (Action& action : std::exchange(window.pending_actions, {})) dispatch(target, host, shared, std::move(action));
    // The actions run after the frame was drawn: a click's last frame, after which the window would
    // idle showing the state before them.
    host.repaint_after(0);
}

}  // namespace vitrine::viewer

namespace vitrine {

std::vector<std::filesystem::path> archives_for_command(viewer::WindowSeam& window) {
    std::vector<viewer::LevelView> levels = window.levels();
    // An open archive takes precedence over any selection: the command gets the innermost level's
    // file, which for a nested archive is the extracted copy.
    if (!levels.empty()) return {levels.back().path};
    std::vector<std::filesystem::path> archives;
    for (auto& path : viewer::selected_disk_paths(window)) {
        // Only the status is read: a FIFO, a device or a dangling link is dropped, never opened.
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error)) continue;
        std::string name = path.filename().native();
        // The name must be valid UTF-8 before its format is looked up; other files are dropped
        // without a notice.
        if (!codecs::is_valid_utf8(name) || !arkiv::naming::format_for_name(name).format) continue;
        archives.push_back(std::move(path));
    }
    return archives;
}

std::optional<arkiv::Password> password_for(const std::vector<viewer::LevelView>& levels, const app::AppShared& app,
                                            const std::filesystem::path& path) {
    // A session password stored for the same path wins over the one the open level holds.
    for (const auto& [key, password] : app.session_passwords)
        if (settings::same_path(key, path)) return password;
    // The level's password is offered only for the level's own file, so it is not tried on some
    // other archive while this one is open.
    if (!levels.empty() && settings::same_path(levels.back().path, path) && levels.back().password)
        return levels.back().password;
    return session_password_for(app, path);
}

}  // namespace vitrine
