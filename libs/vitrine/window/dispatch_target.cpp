/*
 * Turns the dispatcher's calls into changes of one ArchiveWindow, or into calls of the viewer,
 * jobs, find and quick view functions that work on it. No state is kept here: what a method reads
 * or writes lies in the window or in the shared application state, so the next call sees it at
 * once. Calls that set the folder, the sort order, the filter or the levels change that field
 * alone, and the rows follow through rebuild_rows or filter_and_sort_rows. Most dialogs open by
 * filling an optional or a flag of the window, which its frame then draws.
 */
#include "vitrine/window/dispatch_target.hpp"

#include <utility>

#include "vitrine/add_dialog/add_dialog.hpp"
#include "vitrine/app/shared.hpp"
#include "vitrine/extract/extract_dialog.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/jobs/follow_up.hpp"
#include "vitrine/settings/model.hpp"
#include "vitrine/viewer/drive_scan.hpp"
#include "vitrine/viewer/extract_jobs.hpp"
#include "vitrine/viewer/seams.hpp"
#include "vitrine/window/archive_window.hpp"
#include "vitrine/window/passwords.hpp"
#include "vitrine/window_jobs.hpp"

namespace vitrine::window {

namespace fs = std::filesystem;

size_t DispatchTarget::row_count() const { return window_.row_count(); }

// Fills either disk_path or the pair entry_index and entry_path, and callers such as drag_out tell
// a disk row from an archive row by which is set. The name is copied, so the view does not lean on
// the row's own storage.
viewer::RowView DispatchTarget::row(size_t index) const {
    const viewer::Row& row = window_.row(index);
    viewer::RowView view{.name = std::string(row.name), .is_folder = row.is_folder, .size = row.size};
    viewer::RowTarget target = row_target(window_, row);
    if (auto* disk = std::get_if<viewer::DiskTarget>(&target)) {
        view.disk_path = std::move(disk->path);
    } else {
        // std::get throws std::bad_variant_access for another alternative, so a third kind of
        // RowTarget needs a branch of its own here. drag_out tests entry_index before using it and
        // finds a folder's contents by entry_path, hence both are handed over.
        auto& entry = std::get<viewer::EntryTarget>(target);
        view.entry_index = entry.entry;
        view.entry_path = std::move(entry.path);
    }
    return view;
}

viewer::RowSet& DispatchTarget::selection() { return window_.selection; }

std::optional<size_t> DispatchTarget::cursor_row() const { return window_.cursor; }

// Outermost archive first, in the order of path_stack, so the last view is the innermost level.
// The views are copies, passwords included: changing one does not reach the window, which takes
// changes through set_innermost_folder and set_innermost_password.
std::vector<viewer::LevelView> DispatchTarget::levels() const {
    std::vector<viewer::LevelView> levels;
    for (const viewer::ArchiveLevel& level : window_.path_stack)
        levels.push_back(viewer::LevelView{.path = level.path,
                                           .format = level.info.format,
                                           .inner_format = level.info.inner.has_value(),
                                           .password = level.password,
                                           .temporary = level.temp_folder.path().has_value(),
                                           .current_folder = level.current_folder});
    return levels;
}

// The span owns nothing and views the level's own list, so it must not be kept across
// close_innermost_level or close_all_levels. It is empty when no archive is open.
std::span<const arkiv::Entry> DispatchTarget::innermost_entries() const {
    const viewer::ArchiveLevel* level = window_.innermost();
    if (level == nullptr) return {};
    return *level->entries;
}

fs::path& DispatchTarget::disk_folder() { return window_.current_folder; }
viewer::SortColumn& DispatchTarget::sort_column() { return window_.sort_column; }
bool& DispatchTarget::sort_ascending() { return window_.sort_ascending; }

// Does nothing while the disk is shown. Outer levels keep their folders, so closing the innermost
// one returns to where the user was in the archive around it.
void DispatchTarget::set_innermost_folder(std::string folder) {
    if (!window_.path_stack.empty()) window_.path_stack.back().current_folder = std::move(folder);
}

// A nested level's copy goes with it (its temporary folder is removed when the level is dropped).
void DispatchTarget::close_innermost_level() {
    if (!window_.path_stack.empty()) window_.path_stack.pop_back();
}

// An empty path_stack is what drag_out and idle() read as "no archive open", so from here on the
// window counts as showing the disk.
void DispatchTarget::close_all_levels() { window_.path_stack.clear(); }
void DispatchTarget::clear_filter() { window_.filter_text.clear(); }
void DispatchTarget::rebuild_rows() { viewer::rebuild_rows(window_, shared_); }
void DispatchTarget::filter_and_sort_rows() { viewer::filter_and_sort_rows(window_); }
void DispatchTarget::clear_listing_cache() { viewer::clear_listing_cache(window_); }
void DispatchTarget::navigate_to(const fs::path& folder) { viewer::navigate_to(window_, shared_, folder); }
void DispatchTarget::go_to_crumb(const viewer::CrumbTarget& target) { viewer::go_to_crumb(window_, shared_, target); }

void DispatchTarget::open_or_resume(const fs::path& path) { viewer::open_or_resume(window_, shared_, path); }
void DispatchTarget::activate_row(size_t index) { viewer::activate_row(window_, shared_, index); }

void DispatchTarget::commit_rename(size_t index, std::string name) {
    viewer::commit_rename(window_, shared_, index, name);
}

void DispatchTarget::delete_selection(bool permanent) { viewer::delete_selection(window_, shared_, permanent); }

void DispatchTarget::add_files_to_open_archive(std::vector<fs::path> paths) {
    viewer::add_files_to_open_archive(window_, shared_, std::move(paths));
}

bool DispatchTarget::confirm_pending_open() { return viewer::confirm_pending_open(window_, shared_); }

bool DispatchTarget::discard_pending_open() {
    // The exchange leaves the window's optional empty. A plain move would leave it engaged with a
    // moved-from value, and idle() would go on reporting an open that waits.
    std::optional<viewer::PendingOpen> pending = std::exchange(window_.pending_open, std::nullopt);
    if (!pending) return false;
    // A nested archive's copy waited for its password in a folder of its own.
    if (pending->request.temp_folder) viewer::remove_tree_quietly(*pending->request.temp_folder);
    return true;
}

void DispatchTarget::extract_selected_here(std::vector<fs::path> archives, viewer::ExtractMode mode) {
    viewer::extract_selected_here(window_, shared_, std::move(archives), mode);
}

void DispatchTarget::start_shrink_extract(std::vector<fs::path> archives, viewer::ExtractMode mode) {
    viewer::start_shrink_extract(window_, shared_, std::move(archives), mode);
}

// An empty selection leaves job.selection at its default instead of storing a list of no entries.
// The job carries an empty follow-up.
void DispatchTarget::submit_test(fs::path archive, std::optional<arkiv::Password> password,
                                 std::vector<uint32_t> selection) {
    conveyor::TestJob job{.archive = std::move(archive), .password = std::move(password)};
    if (!selection.empty()) job.selection = std::move(selection);
    jobs::submit_job(window_, shared_, std::move(job), jobs::JobFollowUp{});
}

// The resumption goes through the space check and its confirmation like a new run: the check finds
// the journal and says how much the rest of the run needs.
bool DispatchTarget::resume_shrink() {
    // Taking the record out also takes away what dismiss_shrink_banner would reset, so a second
    // call finds nothing and returns false.
    std::optional<arkiv::shrink::InterruptedShrink> interrupted =
        std::exchange(window_.interrupted_shrink, std::nullopt);
    if (!interrupted) return false;
    const settings::ExtractPrefs& prefs = shared_.settings.extract;
    // The rest of the run goes to the interrupted run's own output, while open_after, overwrite
    // and keep_broken come from the settings as they are now. The archive path is copied, the
    // output moved, so interrupted->output is not to be read after the next line.
    shrink::PendingShrink pending{
        .archive = interrupted->archive, .open_after = prefs.open_after, .folder = conveyor::FolderMode::Never};
    pending.request.destination = std::move(interrupted->output);
    // Ask stays Ask; any other mode of the settings becomes Overwrite.
    pending.request.overwrite = prefs.overwrite == settings::OverwriteMode::Ask ? arkiv::OverwritePolicy::Ask
                                                                                : arkiv::OverwritePolicy::Overwrite;
    pending.request.keep_broken = prefs.keep_broken;
    pending.request.restore_times = true;
    pending.request.restore_attributes = true;
    // Filled by push_back because a braced list would copy its element instead of moving it.
    std::vector<shrink::PendingShrink> queued;
    queued.push_back(std::move(pending));
    viewer::queue_shrink_extracts(window_, shared_, std::move(queued));
    return true;
}

// Forgets the record in the window only; nothing on disk is touched here.
void DispatchTarget::dismiss_shrink_banner() { window_.interrupted_shrink.reset(); }
std::set<uint64_t>& DispatchTarget::background_jobs() { return window_.background_jobs; }
// The namespace must be spelled out: a bare retry_job would find this method first, which takes
// one argument, and not compile.
void DispatchTarget::retry_job(uint64_t job) { vitrine::retry_job(window_, shared_, job); }

void DispatchTarget::open_add_dialog(std::vector<fs::path> sources) {
    window_.add_dialog = add_dialog::AddDialog::open(shared_, std::move(sources), std::nullopt, std::nullopt);
}

void DispatchTarget::open_extract_dialog(std::vector<fs::path> archives, bool selected_only) {
    extract::ExtractDialog::open(window_, shared_, std::move(archives), selected_only);
}

void DispatchTarget::start_drive_scan() { viewer::start_drive_scan(shared_.drives); }
void DispatchTarget::quick_view_disk(fs::path path, std::string name, std::optional<uint64_t> size) {
    quickview::open(window_.quick_view, window_.quick_views_opened, std::move(name), size,
                    quickview::DiskSource{std::move(path)});
}
// Without an open archive, or with an index past the level's entries, nothing opens and a quick
// view already showing stays.
void DispatchTarget::quick_view_entry(uint32_t entry_index, std::optional<arkiv::Password> password) {
    const viewer::ArchiveLevel* level = window_.innermost();
    if (!level || entry_index >= level->entries->size()) return;
    const arkiv::Entry& entry = (*level->entries)[entry_index];
    std::string_view path = entry.name;
    // The title is the part after the last slash: "docs/img/a.png" has it at 8, so the name starts
    // at 9 and is "a.png". A path without a slash is taken whole.
    size_t slash = path.rfind('/');
    std::string name(path.substr(slash == std::string_view::npos ? 0 : slash + 1));
    quickview::open(window_.quick_view, window_.quick_views_opened, std::move(name), entry.size,
                    quickview::ItemSource{thumbs::EntrySource{entry.size, std::move(password), level->archive, entry_index}});
}
bool DispatchTarget::find_window_open() const { return window_.find_window.has_value(); }

// The new window is filled as a local, its drive scan included, and moved in last, replacing a
// find window already open together with its input.
void DispatchTarget::open_find_window(viewer::FindDefaults d) {
    find::FindWindow w = find::make_find_window(d.in_archive, std::move(d.folder));
    w.names = std::move(d.names);
    w.text = std::move(d.text);
    w.archive_types = std::move(d.archive_types);
    w.match_case = d.match_case;
    w.whole_words = d.whole_words;
    w.hexadecimal = d.hexadecimal;
    w.all_code_pages = d.all_code_pages;
    w.subfolders = d.subfolders;
    // d.in_archives is a different field from d.in_archive, which make_find_window took above.
    w.search_archives = d.in_archives;
    w.search_files = d.file_contents;
    w.skip_encrypted = d.skip_encrypted;
    find::start_drive_scan(w);
    window_.find_window = std::move(w);
}
void DispatchTarget::open_drives_popup() {
    // The status bar opens it in the next frame, inside its own panel.
    window_.drives_popup_requested = true;
    // Without this the flag would wait until something else brings on a frame.
    host::request_repaint();
}
// The row is a position in the present listing, so it names another item once the rows are
// reordered.
void DispatchTarget::open_rename_editor(size_t row, std::string name) {
    window_.table.rename = table::RenameEdit{.text = std::move(name), .row = row};
}
void DispatchTarget::close_rename_editor() { window_.table.rename.reset(); }

// The same text goes into both fields, so a prefilled password already matches its confirmation. A
// password dialog already open is replaced with all it held.
void DispatchTarget::open_password_dialog(viewer::PasswordPrefill prefill) {
    passwords::PasswordDialogState dialog;
    dialog.password.assign(prefill.text.view());
    dialog.confirmation.assign(prefill.text.view());
    dialog.encrypt_names = prefill.encrypt_names;
    dialog.zip_crypto = prefill.zip_legacy;
    dialog.all_archives = prefill.for_all_archives;
    window_.open_dialogs.password_dialog = std::move(dialog);
}

void DispatchTarget::show_panel(viewer::Panel panel, bool visible) {
    dialogs::WindowDialogs& dialogs = window_.open_dialogs;
    // Each panel has its own flag, so showing one does not hide another. With no default case, a
    // new Panel value does nothing until it gets a line here.
    switch (panel) {
        case viewer::Panel::Wizard: dialogs.wizard = visible; break;
        case viewer::Panel::Info: dialogs.archive_information = visible; break;
        case viewer::Panel::Repair: dialogs.repair = visible; break;
        case viewer::Panel::Settings: dialogs.settings = visible; break;
        case viewer::Panel::About: dialogs.about = visible; break;
    }
}

void DispatchTarget::set_start_page(bool shown) { window_.show_start_page = shown; }

// The window holds one notice, so a new one replaces the last even if it was not yet read. Kinds
// other than Information show as errors.
void DispatchTarget::notice(viewer::NoticeKind kind, std::string text) {
    window_.notice = kind == viewer::NoticeKind::Information ? dialogs::Notice::info(std::move(text))
                                                             : dialogs::Notice::error(std::move(text));
}

// The password is read before the field is cleared, and a second call finds the field empty, so
// the caller must keep the result for as long as it needs it.
arkiv::Password DispatchTarget::take_unlock_text() {
    arkiv::Password typed = window_.unlock_password.password();
    window_.unlock_password.clear();
    return typed;
}

bool DispatchTarget::unlock_remember() const { return window_.unlock_remember; }

// Only the innermost level takes the password; the archives around it keep theirs. Nothing happens
// when no archive is open.
void DispatchTarget::set_innermost_password(arkiv::Password password) {
    if (!window_.path_stack.empty()) window_.path_stack.back().password = std::move(password);
}

// The typed text and the Remember box stay as they are; take_unlock_text is what empties the
// field.
void DispatchTarget::reset_unlock_prompt() {
    window_.unlock_message.clear();
    window_.unlock_dismissed = false;
    reset_preview(window_.preview);
}

}  // namespace vitrine::window
