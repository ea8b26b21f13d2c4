/*
 * Turns the find form into a running search and brings its answers back into the window's state.
 * carry_out is the entry for actions: Find gathers the form, the open archive level and the
 * passwords into a FindQuery and hands it to the seams with a new channel and cancel flag. From
 * then on drain_messages moves hits, progress and the final message from the channel into the
 * window, where the drawing reads them through the small decision functions. The search and the
 * drive scan run on other threads and reach the window through their channels.
 */
#include "vitrine/find/window.hpp"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "arkiv/glob.hpp"
#include "vitrine/find/search.hpp"

namespace vitrine::find {

namespace fs = std::filesystem;
using Kind = SearchIn::Kind;

namespace {

// The previous search is cancelled through its own flag before anything else changes. Results and
// selection are dropped together, since selected is an index into results.
void start_find(FindWindow& window, FindSeams& seams) {
    window.cancel->cancel();
    window.searching = false;
    window.results.clear();
    window.selected.reset();
    window.error.reset();
    window.searched = true;
    window.show_results = true;

    FindQuery query;
    // Fetched whatever place was chosen, as the open archive's password is also used below for
    // searches on the disk.
    std::optional<FindSeams::Level> level = seams.innermost_level();
    switch (window.search_in.kind) {
        case Kind::ThisArchive:
            if (level) {
                query.archive = level->file;
                query.archive_folder = level->folder;
            }
            break;
        case Kind::CurrentFolder: query.roots.push_back(seams.current_folder()); break;
        case Kind::AnotherFolder:
            // A blank folder adds no root, so it ends in the error after the switch.
            if (auto folder = arkiv::glob::trim_mask(window.folder); !folder.empty()) query.roots.emplace_back(folder);
            break;
        case Kind::AllFixedDrives:
            // A volume that is not a local disk, or that reports zero bytes, adds no root.
            for (const auto& drive : seams.drives())
                if (drive.kind == osbridge::volumes::VolumeKind::LocalDisk && drive.total_bytes != 0)
                    query.roots.push_back(drive.mount_path);
            break;
        case Kind::Drive: {
            std::vector<osbridge::volumes::Volume> drives = seams.drives();
            // The drive list is fetched anew here, so an index past its end adds no root and leads
            // to the error below.
            if (window.search_in.drive < drives.size())
                query.roots.push_back(drives[window.search_in.drive].mount_path);
            break;
        }
    }
    if (query.roots.empty() && !query.archive) {
        window.error = "Choose where to search";
        return;
    }
    // The password of the level in view comes first, then the one the session holds for its file;
    // the default is asked for only when neither exists.
    if (level) query.password = level->password ? level->password : seams.session_password_for(level->file);
    if (!query.password) query.password = seams.default_password();

    query.names = window.names;
    query.text = window.text;
    query.match_case = window.match_case;
    query.whole_words = window.whole_words;
    query.all_code_pages = window.all_code_pages;
    query.hexadecimal = window.hexadecimal;
    query.archive_types = window.archive_types;
    query.subfolders = window.subfolders;
    query.search_archives = window.search_archives;
    query.search_files = window.search_files;
    query.skip_encrypted = window.skip_encrypted;

    // A new object rather than a reset of the old flag, which the previous search may still be
    // polling: a reset would set that search going again.
    window.cancel = std::make_shared<arkiv::Control>();
    auto [sender, receiver] = codecs::unbounded_channel<FindMessage>();
    // Replacing the receiver drops the old one, so hits the previous search still sends cannot
    // land among the new results.
    window.receiver = std::move(receiver);
    window.searching = true;
    window.scanned = 0;
    seams.start_search(std::move(query), std::move(sender), window.cancel);
}

// The row must be a valid index, which carry_out checks. A hit without an entry is an item on the
// disk; one with an entry lies inside the archive at hit.path.
void go_to(const FindWindow& window, size_t row, FindSeams& seams) {
    const FindHit& hit = window.results[row];
    if (!hit.entry) {
        // A path such as "/" has no file name to select, and a bare "a.txt" has no parent to show,
        // so nothing happens for them.
        if (hit.path.has_parent_path() && hit.path.has_filename())
            seams.show_disk_folder(hit.path.parent_path(), display_text(hit.path.filename()));
        return;
    }
    const std::string& path = hit.entry->path;
    // "docs/a/readme.txt" gives the folder "docs/a"; "readme.txt" has no slash and gives an empty
    // folder.
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    std::optional<FindSeams::Level> level = seams.innermost_level();
    // The archive in view is reused only when it is the sole open level and the same file. With
    // nested levels or another file, the hit's archive is opened anew.
    if (level && level->open_levels == 1 && level->file == hit.path) seams.show_archive_folder(folder, hit.name);
    else seams.open_archive_at(hit.path, seams.session_password_for(hit.path), folder, hit.name);
}

}  // namespace

FindWindow make_find_window(bool shows_archive, std::string current_folder) {
    FindWindow window;
    window.search_in.kind = shows_archive ? Kind::ThisArchive : Kind::CurrentFolder;
    window.folder = std::move(current_folder);
    return window;
}

std::vector<SearchIn> search_in_choices(bool shows_archive, std::span<const osbridge::volumes::Volume> drives) {
    std::vector<SearchIn> choices;
    if (shows_archive) choices.push_back({Kind::ThisArchive});
    for (Kind kind : {Kind::CurrentFolder, Kind::AnotherFolder, Kind::AllFixedDrives}) choices.push_back({kind});
    // The index counts skipped drives too: sizes 0, 500 and 200 give choices with drive 1 and 2,
    // which still fit the full list.
    for (size_t i = 0; i < drives.size(); ++i)
        if (drives[i].total_bytes != 0) choices.push_back({Kind::Drive, i});
    return choices;
}

std::string search_in_label(SearchIn choice, std::string_view current_folder,
                            std::span<const osbridge::volumes::Volume> drives) {
    switch (choice.kind) {
        case Kind::ThisArchive: return "This archive";
        case Kind::CurrentFolder: return fmt::format("Current folder ({})", current_folder);
        case Kind::AnotherFolder: return "Another folder\u2026";
        case Kind::AllFixedDrives: return "All fixed drives";
        case Kind::Drive: return choice.drive < drives.size() ? drives[choice.drive].display_name() : "Drive";
    }
    return "Drive";
}

// The thread owns just the sender and no reference to the window, so the window may close while
// the volumes are still being listed.
void start_drive_scan(FindWindow& window) {
    auto [sender, receiver] = codecs::unbounded_channel<std::vector<osbridge::volumes::Volume>>();
    window.drive_scan = std::move(receiver);
    std::thread([sender = std::move(sender)]() mutable {
        sender.send(osbridge::volumes::list_volumes());
        GuiHandle::current().request_repaint();
    }).detach();
}

void drain_messages(FindWindow& window) {
    if (window.drive_scan) {
        // One list is expected, so the receiver goes once it has arrived. An empty channel keeps
        // it for the next call; a disconnected one means the thread ended without a list.
        if (auto drives = window.drive_scan->try_recv()) {
            window.drives = std::move(*drives);
            window.drive_scan.reset();
        } else if (drives.error() == codecs::RecvError::Disconnected) {
            window.drive_scan.reset();
        }
    }
    if (!window.receiver) return;
    while (auto message = window.receiver->try_recv()) {
        if (auto* hits = std::get_if<FindMessage::Hits>(&message->value)) {
            window.results.insert(window.results.end(), std::make_move_iterator(hits->hits.begin()),
                                  std::make_move_iterator(hits->hits.end()));
        } else if (auto* status = std::get_if<FindMessage::Status>(&message->value)) {
            window.status = std::move(status->text);
            window.scanned = status->scanned;
        } else if (auto* done = std::get_if<FindMessage::Done>(&message->value)) {
            window.searching = false;
            window.error = std::move(done->error);
            window.status.clear();
        }
    }
}

// The values follow FormEnabled's field order. Hexadecimal input switches the text options off, an
// archive as the place switches both archive options off, and the type masks also need
// search_archives.
FormEnabled form_enabled(const FindWindow& window) {
    bool archive = window.search_in.kind == Kind::ThisArchive;
    return {!window.hexadecimal, !archive, window.search_archives && !archive};
}

bool has_match_column(const FindWindow& window) {
    for (const FindHit& hit : window.results)
        if (hit.match) return true;
    return false;
}

// With room 600 and widths 220 and 180, Location is due 240, so both shrink by 360 / 400 = 0.9 to
// 198 and 162. With room 300 the minimums win: 120 and 80 leave Location 100 of its 120.
ResultWidths result_widths(float room, ResultWidths wanted, bool match_column) {
    if (!match_column) wanted.match = 0;
    const float location = std::max(120.0f, 0.4f * room);
    const float others = wanted.name + wanted.match;
    // Wide rows keep the wanted widths. The first test also keeps the division below from dividing
    // by zero.
    if (others <= 0 || room - others >= location) return wanted;
    const float factor = std::max(room - location, 0.0f) / others;
    const float name = std::max(120.0f, wanted.name * factor);
    // What Name keeps above its share comes out of Match's.
    const float match = std::max(80.0f, std::min(wanted.match * factor, room - location - name));
    return {name, match_column ? match : 0.0f};
}

std::pair<std::string_view, std::string_view> empty_state(const FindWindow& window) {
    if (window.searching) return {"Searching\u2026", ""};
    if (!window.searched) return {"No results yet", "Set what to look for and press Find"};
    return {"No results", "Try different names or a wider search"};
}

// The order is the priority: an error hides the rest, and a search that has sent no status text
// yet shows the counts, since start_find has already set searched.
StatusLine status_line(const FindWindow& window) {
    if (window.error) return StatusLine::Error;
    if (window.searching && !window.status.empty()) return StatusLine::Place;
    if (window.searched) return StatusLine::Counts;
    return StatusLine::None;
}

bool can_go_to(const FindWindow& window) { return window.selected && *window.selected < window.results.size(); }
bool can_view(const FindWindow& window) { return can_go_to(window) && !window.results[*window.selected].is_folder; }

// The entry "docs/x.txt" in "/data/a.zip" gives "/data/a.zip/docs/x.txt".
std::string hit_path_text(const FindHit& hit) {
    if (!hit.entry) return display_text(hit.path);
    return fmt::format("{}/{}", display_text(hit.path), hit.entry->path);
}

void carry_out(FindWindow& window, const FindAction& action, FindSeams& seams) {
    using A = FindAction::Kind;
    bool valid_row = action.row < window.results.size();
    switch (action.kind) {
        case A::Find: start_find(window, seams); break;
        case A::Stop:
            // The window counts as idle at once, without waiting for Done; hits already in the
            // channel are still taken in by drain_messages.
            window.cancel->cancel();
            window.searching = false;
            break;
        case A::Browse:
            if (auto folder = seams.pick_folder(fs::path(window.folder))) window.folder = display_text(*folder);
            break;
        case A::GoTo:
            if (valid_row) go_to(window, action.row, seams);
            break;
        case A::CopyPath:
            if (valid_row) seams.set_clipboard(hit_path_text(window.results[action.row]));
            break;
        case A::View: break;  // the quick view is not there yet: the button stays disabled
    }
}

void close_find_window(std::optional<FindWindow>& window) {
    if (!window) return;
    // The flag is shared, so the search thread still sees it set after the window and its copy are
    // gone.
    window->cancel->cancel();
    window->searching = false;
    window.reset();
}

}  // namespace vitrine::find
