// The dispatcher's view of an archive window: the listing's rows, selection and levels, and the
// window's commands, jobs, dialogs and prompts, each carried out on the window itself.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vitrine/viewer/dispatch.hpp"

namespace vitrine::app {
// Declared only, since this header needs no more than a reference; the .cpp files that read its
// fields include vitrine/app/shared.hpp.
struct AppShared;
}

namespace vitrine::window {

struct ArchiveWindow;

// Lets the dispatcher work against viewer::WindowSeam without knowing ArchiveWindow. A new command
// needs a virtual there, an override here and a body that acts on the window.
class DispatchTarget final : public viewer::WindowSeam {
public:
    // Binds the two references and changes nothing. Both objects must outlive the target.
    DispatchTarget(ArchiveWindow& window, app::AppShared& shared) : window_(window), shared_(shared) {}

    size_t row_count() const override;
    viewer::RowView row(size_t index) const override;
    // Hands out the window's own set, so edits through the reference take effect directly.
    viewer::RowSet& selection() override;
    std::optional<size_t> cursor_row() const override;
    std::vector<viewer::LevelView> levels() const override;
    std::span<const arkiv::Entry> innermost_entries() const override;
    // This and the two sort accessors return the window's fields for writing. Assigning to them
    // moves no rows; the caller follows up with a rebuild or a sort.
    std::filesystem::path& disk_folder() override;
    viewer::SortColumn& sort_column() override;
    bool& sort_ascending() override;
    void set_innermost_folder(std::string folder) override;
    void close_innermost_level() override;
    void close_all_levels() override;
    void clear_filter() override;
    void rebuild_rows() override;
    void filter_and_sort_rows() override;
    void clear_listing_cache() override;
    void navigate_to(const std::filesystem::path& folder) override;
    void go_to_crumb(const viewer::CrumbTarget& target) override;

    void open_or_resume(const std::filesystem::path& path) override;
    void activate_row(size_t index) override;
    void commit_rename(size_t index, std::string name) override;
    void delete_selection(bool permanent) override;
    void add_files_to_open_archive(std::vector<std::filesystem::path> paths) override;
    // Defined in drag_out.cpp, apart from the other methods, with the staging of archive entries.
    void drag_out() override;
    bool confirm_pending_open() override;
    // False when no open was waiting; otherwise the waiting copy's temporary folder is removed
    // too.
    bool discard_pending_open() override;

    void extract_selected_here(std::vector<std::filesystem::path> archives, viewer::ExtractMode mode) override;
    void start_shrink_extract(std::vector<std::filesystem::path> archives, viewer::ExtractMode mode) override;
    void submit_test(std::filesystem::path archive, std::optional<arkiv::Password> password,
                     std::vector<uint32_t> selection) override;
    // False when there is no interrupted run; true means the rest was queued, not that it has
    // started.
    bool resume_shrink() override;
    void dismiss_shrink_banner() override;
    std::set<uint64_t>& background_jobs() override;
    void retry_job(uint64_t job) override;
    void start_drive_scan() override;

    void open_add_dialog(std::vector<std::filesystem::path> sources) override;
    void open_extract_dialog(std::vector<std::filesystem::path> archives, bool selected_only) override;
    void quick_view_disk(std::filesystem::path path, std::string name, std::optional<uint64_t> size) override;
    void quick_view_entry(uint32_t entry_index, std::optional<arkiv::Password> password) override;
    bool find_window_open() const override;
    void open_find_window(viewer::FindDefaults defaults) override;
    void open_password_dialog(viewer::PasswordPrefill prefill) override;
    void open_drives_popup() override;
    void show_panel(viewer::Panel panel, bool visible) override;
    void set_start_page(bool shown) override;
    void open_rename_editor(size_t row, std::string text) override;
    void close_rename_editor() override;
    void notice(viewer::NoticeKind kind, std::string text) override;
    // Not const, unlike unlock_remember: it empties the password field it reads.
    arkiv::Password take_unlock_text() override;
    bool unlock_remember() const override;
    void set_innermost_password(arkiv::Password password) override;
    void reset_unlock_prompt() override;

private:
    // Being references, they rule out assigning one target to another, and a const method can
    // still change the window through them, so const here is a promise the compiler does not
    // check.
    ArchiveWindow& window_;
    app::AppShared& shared_;
};

}  // namespace vitrine::window
