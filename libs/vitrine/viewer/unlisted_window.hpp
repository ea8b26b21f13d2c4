// The dispatcher's view of an archive window while the window keeps no listing rows: its folder,
// its open levels, its notice, banner, pending open and background jobs. Commands that need rows or
// the dialogs not built yet find nothing to act on.
#pragma once

#include <optional>
#include <string>

#include "vitrine/viewer/dispatch.hpp"

namespace vitrine::window {
// A declaration is enough here because the class keeps just a reference; the source file includes
// the full type.
struct ArchiveWindow;
}

namespace vitrine::viewer {

// Splits the WindowSeam interface in two: the overrides with a body here give empty answers or do
// nothing, and those declared without one are forwarded to the window in the source file. A
// command that starts to work for this window moves from the first group to the second.
class UnlistedWindow final : public WindowSeam {
public:
    // Both references are stored, not owned, so the window and the shared state must outlive this
    // object.
    UnlistedWindow(window::ArchiveWindow& window, app::AppShared& shared) : window_(window), shared_(shared) {}

    size_t row_count() const override { return 0; }
    // The index is ignored and a default RowView comes back; with row_count() at 0 no index is
    // valid.
    RowView row(size_t) const override { return {}; }
    // Returns this object's own set, not one of the window's. A caller may change it, but the
    // changes stay here and reach no listing.
    std::set<size_t>& selection() override { return selection_; }
    std::optional<size_t> cursor_row() const override { return std::nullopt; }
    std::vector<LevelView> levels() const override;
    std::vector<std::pair<std::string, uint32_t>> innermost_entries() const override { return {}; }
    std::filesystem::path& disk_folder() override;
    // Also local to this object: filter_and_sort_rows passes on the window alone, so an order set
    // here does not travel with it.
    SortOrder& sort_order() override { return sort_; }
    void set_innermost_folder(std::string folder) override;
    void close_innermost_level() override;
    void close_all_levels() override;
    void clear_filter() override;
    void rebuild_rows() override;
    void filter_and_sort_rows() override;
    void clear_listing_cache() override;
    void navigate_to(const std::filesystem::path& folder) override;
    void go_to_crumb(const CrumbTarget& target) override;
    void open_or_resume(const std::filesystem::path& path) override;
    // With no rows there is no index to act on, so the argument is dropped.
    void activate_row(size_t) override {}
    void commit_rename(size_t, std::string) override {}
    void delete_selection(bool) override {}
    void add_files_to_open_archive(std::vector<std::filesystem::path>) override {}
    void drag_out() override {}
    bool confirm_pending_open() override;
    bool discard_pending_open() override;
    void extract_selected_here(std::vector<std::filesystem::path>, ExtractMode) override {}
    void start_shrink_extract(std::vector<std::filesystem::path>, ExtractMode) override {}
    void submit_test(std::filesystem::path, std::optional<arkiv::Password>, std::vector<uint32_t>) override {}
    // False tells the caller that nothing was resumed, while dismiss_shrink_banner below does act
    // on the window.
    bool resume_shrink() override { return false; }
    void dismiss_shrink_banner() override;
    std::set<uint64_t>& background_jobs() override;
    void retry_job(uint64_t) override {}
    void start_drive_scan() override {}
    void open_add_dialog(std::vector<std::filesystem::path>) override {}
    void open_extract_dialog(std::vector<std::filesystem::path>, bool) override {}
    void quick_view_disk(std::filesystem::path, std::string, std::optional<uint64_t>) override {}
    void quick_view_entry(uint32_t, std::optional<arkiv::Password>) override {}
    bool find_window_open() const override;
    void open_find_window(FindDefaults defaults) override;
    void open_password_dialog(PasswordPrefill) override {}
    void open_drives_popup() override {}
    void show_panel(Panel panel, bool shown) override;
    void set_start_page(bool shown) override;
    void open_rename_editor(size_t, std::string) override {}
    void close_rename_editor() override {}
    void notice(NoticeKind kind, std::string text) override;
    arkiv::Password take_unlock_text() override;
    bool unlock_remember() const override;
    void set_innermost_password(arkiv::Password password) override;
    void reset_unlock_prompt() override;

private:
    window::ArchiveWindow& window_;
    app::AppShared& shared_;
    std::set<size_t> selection_;
    SortOrder sort_;
};

}  // namespace vitrine::viewer
