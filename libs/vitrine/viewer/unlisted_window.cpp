/*
 * Carries the dispatcher's requests over to the archive window, either by changing its fields
 * directly or by calling the viewer's free functions with the window and, where needed, the shared
 * state. The open archives form a stack whose last element is the innermost level, and the methods
 * that act on that level do nothing when the stack is empty. An open that waits for a password
 * sits in `pending_open` until it is confirmed or discarded.
 */
#include "vitrine/viewer/unlisted_window.hpp"

#include "vitrine/viewer/seams.hpp"
#include "vitrine/window/archive_window.hpp"
#include "vitrine/window/passwords.hpp"

namespace vitrine::viewer {

// Runs in stack order, so the innermost level comes last. A level counts as temporary when its
// temp folder has a path.
std::vector<LevelView> UnlistedWindow::levels() const {
    std::vector<LevelView> levels;
    for (const ArchiveLevel& level : window_.path_stack)
        levels.push_back(LevelView{.path = level.path,
                                   .password = level.password,
                                   .temporary = level.temp_folder.path().has_value(),
                                   .current_folder = level.current_folder});
    return levels;
}

// Hands out the window's own field: writing through the reference changes the folder but rebuilds
// no rows.
std::filesystem::path& UnlistedWindow::disk_folder() { return window_.current_folder; }

void UnlistedWindow::set_innermost_folder(std::string folder) {
    if (!window_.path_stack.empty()) window_.path_stack.back().current_folder = std::move(folder);
}

void UnlistedWindow::close_innermost_level() {
    if (!window_.path_stack.empty()) window_.path_stack.pop_back();
}

void UnlistedWindow::close_all_levels() { window_.path_stack.clear(); }

void UnlistedWindow::clear_filter() { window_.filter_text.clear(); }

// The viewer:: prefix is needed here and in the forwarders below, since the member of the same
// name would otherwise hide the free function.
void UnlistedWindow::rebuild_rows() { viewer::rebuild_rows(window_, shared_); }

void UnlistedWindow::filter_and_sort_rows() { viewer::filter_and_sort_rows(window_); }

void UnlistedWindow::clear_listing_cache() { viewer::clear_listing_cache(window_); }

void UnlistedWindow::navigate_to(const std::filesystem::path& folder) { viewer::navigate_to(window_, shared_, folder); }

void UnlistedWindow::go_to_crumb(const CrumbTarget& target) { viewer::go_to_crumb(window_, shared_, target); }

void UnlistedWindow::open_or_resume(const std::filesystem::path& path) {
    viewer::open_or_resume(window_, shared_, path);
}

bool UnlistedWindow::confirm_pending_open() { return viewer::confirm_pending_open(window_, shared_); }

bool UnlistedWindow::discard_pending_open() {
    // Taking the value out leaves the window with no pending open before the folder is removed, so
    // a second call returns false.
    std::optional<PendingOpen> pending = std::exchange(window_.pending_open, std::nullopt);
    if (!pending) return false;
    // A nested archive's copy waited for the password in its own folder.
    if (pending->request.temp_folder) remove_tree_quietly(*pending->request.temp_folder);
    return true;
}

arkiv::Password UnlistedWindow::take_unlock_text() {
    // The text is read before the field is cleared; in the other order the caller would get an
    // empty password.
    arkiv::Password typed = window_.unlock_password.password();
    window_.unlock_password.clear();
    return typed;
}

bool UnlistedWindow::unlock_remember() const { return window_.unlock_remember; }

void UnlistedWindow::set_innermost_password(arkiv::Password password) {
    if (!window_.path_stack.empty()) window_.path_stack.back().password = std::move(password);
}

// Makes the prompt ready to appear again. The typed password and the remember choice are left
// alone; take_unlock_text clears the former.
void UnlistedWindow::reset_unlock_prompt() {
    window_.unlock_message.clear();
    window_.unlock_dismissed = false;
    window::reset_preview(window_.preview);
}

void UnlistedWindow::dismiss_shrink_banner() { window_.interrupted_shrink.reset(); }

bool UnlistedWindow::find_window_open() const { return window_.find_window.has_value(); }

void UnlistedWindow::open_find_window(FindDefaults d) {
    // `d` is a by-value copy, so its strings can be moved out. A find window that is already there
    // is replaced at the end, which is why find_window_open exists as a separate question.
    find::FindWindow w = find::make_find_window(d.in_archive, std::move(d.folder));
    w.names = std::move(d.names);
    w.text = std::move(d.text);
    w.archive_types = std::move(d.archive_types);
    w.match_case = d.match_case;
    w.whole_words = d.whole_words;
    w.hexadecimal = d.hexadecimal;
    w.all_code_pages = d.all_code_pages;
    w.subfolders = d.subfolders;
    // `in_archives` is the option to look inside archives; `in_archive`, passed to
    // make_find_window above, is a different field.
    w.search_archives = d.in_archives;
    w.search_files = d.file_contents;
    w.skip_encrypted = d.skip_encrypted;
    // The scan is started on the local object, so what it stores there moves into the window with
    // the rest.
    find::start_drive_scan(w);
    window_.find_window = std::move(w);
}

std::set<uint64_t>& UnlistedWindow::background_jobs() { return window_.background_jobs; }

void UnlistedWindow::show_panel(Panel panel, bool shown) {
    dialogs::WindowDialogs& dialogs = window_.open_dialogs;
    // Sets or clears one flag and leaves the other panels as they are, so several can be shown at
    // once.
    switch (panel) {
        case Panel::Wizard: dialogs.wizard = shown; break;
        case Panel::Info: dialogs.archive_information = shown; break;
        case Panel::Repair: dialogs.repair = shown; break;
        case Panel::Settings: dialogs.settings = shown; break;
        case Panel::About: dialogs.about = shown; break;
    }
}

void UnlistedWindow::set_start_page(bool shown) { window_.show_start_page = shown; }

void UnlistedWindow::notice(NoticeKind kind, std::string text) {
    // A kind other than Information becomes an error notice, and the new notice replaces the
    // previous one.
    window_.notice = kind == NoticeKind::Information ? dialogs::Notice::info(std::move(text))
                                                     : dialogs::Notice::error(std::move(text));
}

}  // namespace vitrine::viewer
