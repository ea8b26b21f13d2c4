// The find window's state and decisions: where to search and how it is labelled, what the form
// enables, what the results and status line show, and what each action does. No GUI code: the
// drawing reads this state, and the archive window's side of each action comes through FindSeams.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/channel.hpp"
#include "osbridge/volumes.hpp"
#include "vitrine/find/query.hpp"

namespace vitrine::find {

struct SearchIn {
    enum class Kind : uint8_t { ThisArchive = 0, CurrentFolder = 1, AnotherFolder = 2, AllFixedDrives = 3, Drive = 4 };
    Kind kind = Kind::CurrentFolder;
    size_t drive = 0;  // Drive: the index in the archive window's drive list
    bool operator==(const SearchIn&) const = default;
};

struct FindWindow {
    std::optional<size_t> selected;
    SearchIn search_in;
    std::optional<codecs::Receiver<FindMessage>> receiver;
    std::string names = "*";
    std::string text;
    std::string folder;
    std::string archive_types = "*";
    std::vector<FindHit> results;
    std::string status;
    std::optional<std::string> error;
    CancelFlag cancel = std::make_shared<arkiv::Control>();
    uint64_t scanned = 0;
    bool match_case = false, whole_words = false, all_code_pages = true, hexadecimal = false;
    bool subfolders = true, search_archives = true, search_files = true, skip_encrypted = true;
    bool searching = false, searched = false, show_results = false, names_focused = false;
    // The mounted drives, from a scan made off the GUI thread when the window opens.
    std::vector<osbridge::volumes::Volume> drives;
    std::optional<codecs::Receiver<std::vector<osbridge::volumes::Volume>>> drive_scan;
};

struct FindAction {
    enum class Kind : uint8_t { Find, Stop, Browse, GoTo, View, CopyPath };
    Kind kind = Kind::Find;
    size_t row = 0;  // GoTo, View, CopyPath
    bool operator==(const FindAction&) const = default;
};

// A new window: "This archive" when the archive window shows an archive, else its current folder.
FindWindow make_find_window(bool shows_archive, std::string current_folder);

// The choices of "Search in", in their order: "This archive" only while an archive shows, then the
// current folder, another folder, all fixed drives, and each drive with a size.
std::vector<SearchIn> search_in_choices(bool shows_archive, std::span<const osbridge::volumes::Volume> drives);
std::string search_in_label(SearchIn choice, std::string_view current_folder,
                            std::span<const osbridge::volumes::Volume> drives);

// Lists the mounted drives on a thread of its own; drain_messages takes the list in.
void start_drive_scan(FindWindow& window);

// Takes what the search and the drive scan sent since the last frame, without waiting.
void drain_messages(FindWindow& window);

// Which controls of the form are enabled.
struct FormEnabled {
    bool text_options = true;     // match case, whole words, all code pages
    bool archive_options = true;  // search in archives, search file contents
    bool archive_types = true;
};
FormEnabled form_enabled(const FindWindow& window);

// The results show a "Match" column only when a hit has a match text.
bool has_match_column(const FindWindow& window);
// The widths of the Name and Match columns (points) when room is what the fixed Size and Modified
// columns leave of a row: from their 220 and 180 they give up width, down to 120 and 80, until the
// Location column between them has 40 % of the room (at least 120), the paths being what a reader
// of the results looks for.
struct ResultWidths {
    float name = 0, match = 0;
};
ResultWidths result_widths(float room, ResultWidths wanted, bool match_column);
// The empty-state title and hint of the results view.
std::pair<std::string_view, std::string_view> empty_state(const FindWindow& window);
// What the status line shows: nothing, the error text, the place being searched, or the counts of
// hits and files scanned.
enum class StatusLine : uint8_t { None, Error, Place, Counts };
StatusLine status_line(const FindWindow& window);
bool can_go_to(const FindWindow& window);
bool can_view(const FindWindow& window);

// The archive window as the actions see it.
class FindSeams {
public:
    virtual ~FindSeams() = default;
    // The innermost archive level's file, its shown folder and password, and how many levels are
    // open; none on the disk.
    struct Level {
        std::filesystem::path file;
        std::string folder;
        std::optional<arkiv::Password> password;
        size_t open_levels = 1;
    };
    virtual std::optional<Level> innermost_level() const = 0;
    virtual std::filesystem::path current_folder() const = 0;
    virtual std::vector<osbridge::volumes::Volume> drives() const = 0;
    virtual std::optional<arkiv::Password> session_password_for(const std::filesystem::path& archive) const = 0;
    virtual std::optional<arkiv::Password> default_password() const = 0;
    // Starts the search thread.
    virtual void start_search(FindQuery query, codecs::Sender<FindMessage> sender, CancelFlag cancel) = 0;
    // The native folder picker; none when cancelled.
    virtual std::optional<std::filesystem::path> pick_folder(const std::filesystem::path& start) = 0;
    // Shows the disk folder with the named item selected.
    virtual void show_disk_folder(const std::filesystem::path& folder, std::string select) = 0;
    // Shows a folder of the one open archive level with the named entry selected.
    virtual void show_archive_folder(std::string folder, std::string select) = 0;
    // Opens the archive, then shows its folder with the named entry selected.
    virtual void open_archive_at(const std::filesystem::path& archive, std::optional<arkiv::Password> password,
                                 std::string folder, std::string select) = 0;
    virtual void set_clipboard(std::string text) = 0;
};

// What the host does with the window's action after the frame.
void carry_out(FindWindow& window, const FindAction& action, FindSeams& seams);
// Closing the tool window: the search is cancelled and the state goes.
void close_find_window(std::optional<FindWindow>& window);
// The text Copy path puts on the clipboard for a hit.
std::string hit_path_text(const FindHit& hit);

}  // namespace vitrine::find
