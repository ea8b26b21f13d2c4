/*
 * Splits a drag into two steps: stage_drag lays out empty files and folders named after the
 * dragged rows, and drag_out_writer later extracts the real entries over them. They meet in the
 * staging folder, where the placeholders fix the names the extracted paths have to match. Both
 * report errors as display text, and staging that fails part way leaves no item list behind.
 */
#include "vitrine/viewer/drag_out.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>

#include "arkiv/backend/common/paths.hpp"
#include "osbridge/paths.hpp"

namespace vitrine::viewer {

namespace {

std::string io_text(const std::error_code& error) {
    return arkiv::Error::io(codecs::io::IoError::from_errno(error.value())).display();
}

std::expected<void, std::string> make_placeholder(const std::filesystem::path& path, bool folder) {
    if (folder) {
        // errno is read straight after the failed mkdir, before another call can change it. An
        // existing path fails too, so two folder rows of one name fail the whole staging.
        if (::mkdir(path.c_str(), 0700) != 0) return std::unexpected(io_text({errno, std::generic_category()}));
        return {};
    }
    auto fd = osbridge::paths::create_private_file(path);
    if (!fd) return std::unexpected(io_text(fd.error()));
    ::close(*fd);
    return {};
}

}  // namespace

std::expected<StagedDrag, std::string> stage_drag(const std::filesystem::path& base, uint64_t& counter,
                                                  std::span<const StagedRow> rows) {
    auto folder = osbridge::paths::make_private_folder(base, "drag", counter);
    if (!folder) return std::unexpected(io_text(folder.error()));
    StagedDrag staged{.folder = *folder, .items = {}};
    for (const StagedRow& row : rows) {
        auto path = arkiv::backend::common::join_entry_path(*folder, row.name);
        std::expected<void, std::string> made =
            path ? make_placeholder(*path, row.folder) : std::unexpected(path.error().display());
        if (!made) {
            // Nobody could use a half-made staging folder.
            remove_tree_quietly(*folder);
            return std::unexpected(made.error());
        }
        // Reached only once the placeholder exists, so items stays parallel to rows.
        staged.items.push_back(osbridge::dragout::DragItem{.path = *path, .folder = row.folder});
    }
    return staged;
}

std::expected<void, std::string> drag_out_writer(const DragOut& drag, std::span<const size_t> requested) {
    std::vector<uint32_t> selection;
    for (size_t item : requested)
        if (item < drag.items.size())
            selection.insert(selection.end(), drag.items[item].begin(), drag.items[item].end());
    // A folder and an entry beneath it may both be requested: {4, 5, 6} and {5} give 4, 5, 5, 6,
    // and unique drops the repeat only because sorting made it adjacent.
    std::sort(selection.begin(), selection.end());
    selection.erase(std::unique(selection.begin(), selection.end()), selection.end());

    arkiv::ExtractRequest request;
    request.destination = drag.staging;
    request.selection = std::move(selection);
    // Stripping the shown folder's path makes the entries land on the placeholders, which carry
    // bare row names.
    request.path_mode = arkiv::ExtractPathMode::strip_prefix(drag.prefix);
    request.keep_broken = false;
    request.restore_times = true;
    request.restore_attributes = true;
    request.overwrite = arkiv::OverwritePolicy::Overwrite;

    arkiv::OpContext ctx = arkiv::OpContext::create();
    if (drag.password) ctx.prompter = std::make_shared<arkiv::PresetPassword>(*drag.password);
    arkiv::Result<arkiv::ExtractSummary> summary;
    {
        std::lock_guard lock(drag.archive->mutex);
        summary = drag.archive->archive.backend->extract(request, ctx);
    }
    if (!summary) return std::unexpected(summary.error().display());
    // The call can succeed as a whole and still list entries that failed.
    if (!summary->failures.empty())
        return std::unexpected(summary->failures.front().entry + ": " + summary->failures.front().message);
    return {};
}

}  // namespace vitrine::viewer
