// What the listing model and its commands ask of the rest of the window: notices, confirmations, job
// submission and the window state other parts own. The window implements it; tests fake it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "arkiv/context.hpp"
#include "arkiv/model.hpp"
#include "arkiv/update/update.hpp"
#include "vitrine/settings/model.hpp"
#include "vitrine/shrink/pending.hpp"

namespace vitrine::viewer {

// A deletion waiting for the user's yes.
struct DeleteFromArchive {
    std::vector<uint32_t> entries;
    size_t selected_rows = 0;
};
struct DeleteFromDisk {
    std::vector<std::filesystem::path> paths;
    size_t folders = 0;
    uint64_t bytes = 0;
    bool permanent = false;
};

using shrink::PendingShrink;

class WindowServices {
public:
    virtual ~WindowServices() = default;

    virtual void show_error(std::string text) = 0;
    virtual void show_info(std::string text) = 0;
    virtual void confirm_archive_delete(DeleteFromArchive request) = 0;
    virtual void confirm_disk_delete(DeleteFromDisk request) = 0;
    // An update job of the innermost open archive.
    virtual void submit_update(std::vector<arkiv::update::UpdateOp> ops) = 0;
    virtual void submit_extract(std::filesystem::path archive, arkiv::ExtractRequest request,
                                settings::FolderMode folder, bool open_after) = 0;
    virtual void queue_shrink_extracts(std::vector<PendingShrink> requests) = 0;
    virtual bool can_shrink_extract(const std::filesystem::path& archive) = 0;
    // The session password of the path, else the session default password when it applies.
    virtual std::optional<arkiv::Password> session_password_for(const std::filesystem::path& archive) = 0;
    // Remembered paths that no longer exist are dropped (and the settings saved when that changed them).
    virtual void prune_remembered_paths() = 0;
    // A new listing: the rename editor closes, queued thumbnails go stale, the preview resets.
    virtual void listing_rebuilt() = 0;
    virtual void leave_start_page() = 0;
    // The folder tree's cached disk listings are forgotten, so that it reads the disk again.
    virtual void clear_listing_cache() = 0;
    // A password prompt of an earlier open goes away: a new load replaces it.
    virtual void clear_pending_open() = 0;
    // Hands the file to its default application on a helper thread; a failure comes back as a
    // window event, which the window shows as "Cannot open {}: {}".
    virtual void open_with_system(std::filesystem::path file) = 0;
};

}  // namespace vitrine::viewer
