// Carrying out a window's actions, and the selection and password rules the dialogs share with it.
// The dispatcher keeps nothing between calls and never blocks: opening, extracting, testing and
// searching go to workers, jobs or dialogs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "arkiv/context.hpp"
#include "arkiv/format.hpp"
#include "arkiv/model.hpp"
#include "vitrine/session_passwords.hpp"
#include "vitrine/viewer/action.hpp"
#include "vitrine/viewer/folder_map.hpp"
#include "vitrine/viewer/row_set.hpp"

namespace vitrine::host {
class Host;
}
namespace vitrine::app {
struct AppShared;
}

namespace vitrine::viewer {

// A listing row as the dispatcher reads it.
struct RowView {
    std::string name;
    bool is_folder = false;
    std::optional<std::filesystem::path> disk_path;  // set for a disk item
    std::optional<uint32_t> entry_index;             // an archive entry's own index (implied folders have none)
    std::string entry_path;                          // an archive entry's path
    std::optional<uint64_t> size;
};

// An open archive level as the dispatcher reads it; index 0 is the outermost.
struct LevelView {
    std::filesystem::path path;  // the archive file (a nested level's extracted copy)
    std::optional<arkiv::Format> format;
    bool inner_format = false;  // a tar inside a compressor
    std::optional<arkiv::Password> password;
    bool temporary = false;      // a nested archive's extracted copy
    std::string current_folder;  // "" at the root
};

enum class NoticeKind : uint8_t { Information, Error };

enum class Panel : uint8_t { Wizard, Info, Repair, Settings, About };

// The starting values of a new find window.
struct FindDefaults {
    std::string folder;
    bool in_archive = false;  // "This archive", else the current folder
    std::string names = "*";
    std::string text;
    std::string archive_types = "*";
    bool match_case = false, whole_words = false, hexadecimal = false;
    bool all_code_pages = true, subfolders = true, in_archives = true, file_contents = true, skip_encrypted = true;
    bool operator==(const FindDefaults&) const = default;
};

// The password dialog's first state.
struct PasswordPrefill {
    arkiv::Password text;
    bool encrypt_names = false, zip_legacy = false, for_all_archives = false;
};

// What the dispatcher needs of a window: its listing state and the operations of the listing, the
// opening code, the dialogs and the jobs, which the archive window provides.
class WindowSeam {
public:
    virtual ~WindowSeam() = default;

    // The listing.
    virtual size_t row_count() const = 0;
    virtual RowView row(size_t index) const = 0;
    // Sized for the rows: indices past the row count are never members.
    virtual RowSet& selection() = 0;
    virtual std::optional<size_t> cursor_row() const = 0;
    virtual std::vector<LevelView> levels() const = 0;
    // The innermost level's entry list; empty on the disk.
    virtual std::span<const arkiv::Entry> innermost_entries() const = 0;
    virtual std::filesystem::path& disk_folder() = 0;
    virtual SortColumn& sort_column() = 0;
    virtual bool& sort_ascending() = 0;
    virtual void set_innermost_folder(std::string folder) = 0;
    virtual void close_innermost_level() = 0;
    virtual void close_all_levels() = 0;
    virtual void clear_filter() = 0;
    virtual void rebuild_rows() = 0;
    virtual void filter_and_sort_rows() = 0;
    virtual void clear_listing_cache() = 0;
    virtual void navigate_to(const std::filesystem::path& folder) = 0;
    virtual void go_to_crumb(const CrumbTarget& target) = 0;

    // Opening and entries.
    virtual void open_or_resume(const std::filesystem::path& path) = 0;
    virtual void activate_row(size_t index) = 0;
    virtual void commit_rename(size_t index, std::string name) = 0;
    virtual void delete_selection(bool permanent) = 0;
    virtual void add_files_to_open_archive(std::vector<std::filesystem::path> paths) = 0;
    virtual void drag_out() = 0;
    // Takes the pending open and starts its load again with the typed password; false when none.
    virtual bool confirm_pending_open() = 0;
    // Takes the pending open, removing a nested archive's temporary folder; false when none.
    virtual bool discard_pending_open() = 0;

    // Jobs.
    virtual void extract_selected_here(std::vector<std::filesystem::path> archives, ExtractMode mode) = 0;
    virtual void start_shrink_extract(std::vector<std::filesystem::path> archives, ExtractMode mode) = 0;
    virtual void submit_test(std::filesystem::path archive, std::optional<arkiv::Password> password,
                             std::vector<uint32_t> selection) = 0;
    // Takes the interrupted shrink-extract record and queues its resumption for the space check;
    // false when none.
    virtual bool resume_shrink() = 0;
    virtual void dismiss_shrink_banner() = 0;
    virtual std::set<uint64_t>& background_jobs() = 0;
    virtual void retry_job(uint64_t job) = 0;
    virtual void start_drive_scan() = 0;

    // Dialogs, windows and prompts.
    virtual void open_add_dialog(std::vector<std::filesystem::path> sources) = 0;
    virtual void open_extract_dialog(std::vector<std::filesystem::path> archives, bool selected_only) = 0;
    virtual void quick_view_disk(std::filesystem::path path, std::string name, std::optional<uint64_t> size) = 0;
    virtual void quick_view_entry(uint32_t entry_index, std::optional<arkiv::Password> password) = 0;
    virtual bool find_window_open() const = 0;
    virtual void open_find_window(FindDefaults defaults) = 0;
    virtual void open_password_dialog(PasswordPrefill prefill) = 0;
    virtual void open_drives_popup() = 0;
    virtual void show_panel(Panel panel, bool visible) = 0;
    virtual void set_start_page(bool shown) = 0;
    virtual void open_rename_editor(size_t row, std::string text) = 0;
    virtual void close_rename_editor() = 0;
    virtual void notice(NoticeKind kind, std::string text) = 0;
    // The inline unlock prompt: its typed text is taken (the prompt left empty).
    virtual arkiv::Password take_unlock_text() = 0;
    virtual bool unlock_remember() const = 0;
    virtual void set_innermost_password(arkiv::Password password) = 0;
    // Drops the prompt's message, clears its dismissed flag and makes the preview load again.
    virtual void reset_unlock_prompt() = 0;
};

void dispatch(WindowSeam& window, host::Host& host, app::AppShared& app, Action action);

// The selected row indices below the row count, ascending.
std::vector<size_t> selected_rows(WindowSeam& window);
std::vector<std::filesystem::path> selected_disk_paths(WindowSeam& window);
// Each selected entry's own index and, for a folder, every index beneath it; sorted, each once.
std::vector<uint32_t> selected_entry_indices(WindowSeam& window, std::span<const arkiv::Entry> entries);
bool can_shrink_extract(const LevelView* innermost, size_t open_levels, const std::filesystem::path& item);

}  // namespace vitrine::viewer

namespace vitrine {

// The archives a command applies to: the innermost open level's, else the selected regular files
// whose names name an archive format, in selection order.
std::vector<std::filesystem::path> archives_for_command(viewer::WindowSeam& window);
std::optional<arkiv::Password> password_for(const std::vector<viewer::LevelView>& levels, const app::AppShared& app,
                                            const std::filesystem::path& path);

}  // namespace vitrine
