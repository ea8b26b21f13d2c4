#include "vitrine/viewer/drag_out.hpp"

#include <algorithm>
#include <mutex>

namespace vitrine::viewer {

std::expected<void, std::string> drag_out_writer(const DragOut& drag, std::span<const size_t> requested) {
    std::vector<uint32_t> selection;
    for (size_t item : requested)
        if (item < drag.items.size())
            selection.insert(selection.end(), drag.items[item].begin(), drag.items[item].end());
    std::sort(selection.begin(), selection.end());
    selection.erase(std::unique(selection.begin(), selection.end()), selection.end());

    arkiv::ExtractRequest request;
    request.destination = drag.staging;
    request.selection = std::move(selection);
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
    if (!summary->failures.empty())
        return std::unexpected(summary->failures.front().entry + ": " + summary->failures.front().message);
    return {};
}

}  // namespace vitrine::viewer
