#include "vitrine/viewer/unlisted_window.hpp"

#include <spdlog/spdlog.h>

#include "vitrine/window/archive_window.hpp"

namespace vitrine::viewer {

std::vector<LevelView> UnlistedWindow::levels() const {
    std::vector<LevelView> levels;
    for (const ArchiveLevel& level : window_.path_stack)
        levels.push_back(LevelView{.path = level.path,
                                   .password = level.password,
                                   .temporary = level.temp_folder.path().has_value(),
                                   .current_folder = level.current_folder});
    return levels;
}

std::filesystem::path& UnlistedWindow::disk_folder() { return window_.current_folder; }

void UnlistedWindow::open_or_resume(const std::filesystem::path& path) {
    spdlog::info("open {}: the window keeps no listing yet", path.string());
}

bool UnlistedWindow::discard_pending_open() { return std::exchange(window_.pending_open, std::nullopt).has_value(); }

void UnlistedWindow::dismiss_shrink_banner() { window_.interrupted_shrink.reset(); }

bool UnlistedWindow::find_window_open() const { return window_.find_window.has_value(); }

void UnlistedWindow::open_find_window(FindDefaults d) {
    find::FindWindow w = find::make_find_window(d.in_archive, std::move(d.folder));
    w.names = std::move(d.names);
    w.text = std::move(d.text);
    w.archive_types = std::move(d.archive_types);
    w.match_case = d.match_case;
    w.whole_words = d.whole_words;
    w.hexadecimal = d.hexadecimal;
    w.all_code_pages = d.all_code_pages;
    w.subfolders = d.subfolders;
    w.search_archives = d.in_archives;
    w.search_files = d.file_contents;
    w.skip_encrypted = d.skip_encrypted;
    find::start_drive_scan(w);
    window_.find_window = std::move(w);
}

std::set<uint64_t>& UnlistedWindow::background_jobs() { return window_.background_jobs; }

void UnlistedWindow::show_panel(Panel panel, bool shown) {
    dialogs::WindowDialogs& dialogs = window_.open_dialogs;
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
    window_.notice = kind == NoticeKind::Information ? dialogs::Notice::info(std::move(text))
                                                     : dialogs::Notice::error(std::move(text));
}

}  // namespace vitrine::viewer
