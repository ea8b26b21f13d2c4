// Dragging the selected rows out of a window: disk items as their paths, archive entries staged as
// placeholders in a private folder and written by a worker when the drop target asks for them.
#include <algorithm>
#include <memory>
#include <utility>

#include "osbridge/dragout.hpp"
#include "vitrine/app/shared.hpp"
#include "vitrine/viewer/drag_out.hpp"
#include "vitrine/viewer/folder_map.hpp"
#include "vitrine/viewer/open.hpp"
#include "vitrine/window/archive_window.hpp"
#include "vitrine/window/dispatch_target.hpp"
#include "vitrine/window/drag_notice.hpp"
#include "vitrine/window/passwords.hpp"

namespace vitrine::window {

namespace {

namespace dragout = osbridge::dragout;

// Above this much to decode the items are written as the drag starts: a drop target waits for its
// data only so long (GTK 3 half a minute, others less).
constexpr uint64_t WRITE_AT_START_BYTES = 32ull << 20;

// What producing the entries means decoding: in a solid archive everything stored before them too.
uint64_t bytes_to_decode(const viewer::ArchiveLevel& level, const std::vector<std::vector<uint32_t>>& lists) {
    const std::vector<arkiv::Entry>& entries = *level.entries;
    uint64_t total = 0;
    if (level.info.solid) {
        uint32_t last = 0;
        bool any = false;
        for (const auto& list : lists)
            for (uint32_t index : list) last = std::max(last, index), any = true;
        if (any)
            for (uint32_t index = 0; index <= last && index < entries.size(); ++index)
                total += entries[index].size.value_or(0);
        return total;
    }
    for (const auto& list : lists)
        for (uint32_t index : list)
            if (index < entries.size()) total += entries[index].size.value_or(0);
    return total;
}

}  // namespace

void DispatchTarget::drag_out() {
    std::vector<size_t> rows = viewer::selected_rows(*this);
    if (window_.path_stack.empty()) {
        std::vector<dragout::DragItem> items;
        for (size_t index : rows) {
            viewer::RowView view = row(index);
            if (view.disk_path) items.push_back(dragout::DragItem{.path = *view.disk_path, .folder = view.is_folder});
        }
        if (auto began = dragout::begin_drag(std::move(items)); !began)
            notice(viewer::NoticeKind::Error, "Cannot drag: " + began.error());
        return;
    }
    if (rows.empty()) return;

    const viewer::ArchiveLevel& level = window_.path_stack.back();
    std::vector<viewer::StagedRow> staged_rows;
    std::vector<std::vector<uint32_t>> lists;
    for (size_t index : rows) {
        viewer::RowView view = row(index);
        std::vector<uint32_t> list;
        if (view.entry_index) list.push_back(*view.entry_index);
        if (view.is_folder) {
            std::vector<uint32_t> under = viewer::entries_under(*level.entries, view.entry_path);
            list.insert(list.end(), under.begin(), under.end());
        }
        staged_rows.push_back(viewer::StagedRow{.name = view.name, .folder = view.is_folder});
        lists.push_back(std::move(list));
    }
    auto base = viewer::temp_base(shared_);
    if (!base) {
        notice(viewer::NoticeKind::Error, "Cannot drag: " + base.error());
        return;
    }
    auto staged = viewer::stage_drag(*base, shared_.temp_counter, staged_rows);
    if (!staged) {
        notice(viewer::NoticeKind::Error, "Cannot drag: " + staged.error());
        return;
    }

    dragout::DragOptions options;
    options.write_at_start = bytes_to_decode(level, lists) > WRITE_AT_START_BYTES;
    // A drag that gave nobody its items leaves nothing behind.
    options.undelivered = [folder = staged->folder] { viewer::remove_tree_quietly(folder); };
    auto drag =
        std::make_shared<viewer::DragOut>(viewer::DragOut{.items = std::move(lists),
                                                          .staging = staged->folder,
                                                          .prefix = level.current_folder,
                                                          .password = level_password(window_.path_stack, shared_),
                                                          .archive = level.archive});
    auto writer = std::make_shared<std::function<std::expected<void, std::string>(std::span<const size_t>)>>(
        [drag](std::span<const size_t> items) { return viewer::drag_out_writer(*drag, items); });
    bool early = options.write_at_start;
    auto began = dragout::begin_drag(std::move(staged->items), std::move(writer), std::move(options));
    if (began && *began == dragout::Began::Started) {
        // Kept: a target may still be copying from it after the drop.
        window_.drag_folders.push_back(staged->folder);
        if (early) window_.notice = dialogs::Notice::info(PREPARING_DRAG);
        return;
    }
    viewer::remove_tree_quietly(staged->folder);
    if (!began) notice(viewer::NoticeKind::Error, "Cannot copy: " + began.error());
}

}  // namespace vitrine::window
