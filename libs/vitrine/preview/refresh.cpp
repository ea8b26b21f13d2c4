/*
 * Keeps the preview pane in step with the selection by building a key for the selected item on
 * each run and loading only when that key changes. run_preview_loader() drives it: selected_row()
 * finds the row, preview_target() gives its key and source, a changed key cancels the running load
 * and posts a request, and take_preview_results() drains the answers. The generation number ties
 * answers to requests, so a late answer for an earlier item is dropped.
 * PreviewState::start_worker() has to come first, as it makes the channel and the worker used
 * here.
 */
#include "vitrine/preview/refresh.hpp"

#include <fmt/format.h>

#include "vitrine/app/shared.hpp"
#include "vitrine/host/host.hpp"
#include "vitrine/window/archive_window.hpp"
#include "vitrine/window/passwords.hpp"
#include "vitrine/window/slots.hpp"

namespace vitrine::preview {

void PreviewState::start_worker() {
    // The channel is made first because the worker is handed its sending end.
    std::tie(reply, answers) = codecs::unbounded_channel<PreviewAnswer>();
    worker = PreviewWorker::start(reply);
}

const viewer::Row* selected_row(const viewer::Listing& listing) {
    if (listing.selection.size() != 1) return nullptr;
    size_t index = listing.selection.members().front();
    return index < listing.row_count() ? &listing.row(index) : nullptr;
}

std::optional<PreviewTarget> preview_target(const viewer::Listing& listing, const viewer::Row& row, bool hex,
                                            const app::AppShared& shared) {
    std::optional<PreviewTarget> target;
    if (row.on_disk) {
        const std::filesystem::path& path = listing.disk_paths[row.disk_slot];
        target = PreviewTarget{"d:" + path.string(), thumbs::DiskSource{path}};
    } else if (const viewer::ArchiveLevel* level = listing.innermost(); level && row.entry) {
        // The level number stands beside the entry index because indexes repeat between archives:
        // entry 7 of level 2 gives "a2:7", and with the suffix below "a2:7|Auto".
        target = PreviewTarget{
            fmt::format("a{}:{}", level->number, *row.entry),
            thumbs::EntrySource{row.size, window::password_or_session(level->password, shared, level->path),
                                level->archive, *row.entry}};
    } else {
        return std::nullopt;
    }
    // Switching the hex view on or off changes the key, which is what makes run_preview_loader()
    // load the same item again.
    target->key += hex ? "|Hex" : "|Auto";
    return target;
}

void take_preview_results(PreviewState& preview, host::Host& host) {
    while (auto answer = preview.answers.try_recv()) {
        if (answer->first != preview.generation) continue;
        preview.content = std::visit(
            [&](auto& result) -> PreviewContent {
                using R = std::decay_t<decltype(result)>;
                if constexpr (std::is_same_v<R, thumbs::Picture>) {
                    uint64_t texture = host.set_texture("preview", result.width, result.height, result.rgba);
                    // Texture id 0 means that no texture was made, so Image content never carries
                    // 0.
                    if (texture == 0) return Failed{"The picture cannot be shown"};
                    return Image{texture, result.width, result.height};
                } else if constexpr (std::is_same_v<R, TextResult>) {
                    return Text{std::make_shared<const std::vector<std::string>>(std::move(result.lines)),
                                result.truncated};
                } else if constexpr (std::is_same_v<R, HexResult>) {
                    return Hex{std::make_shared<const std::vector<uint8_t>>(std::move(result.bytes)), result.size};
                } else if constexpr (std::is_same_v<R, MessageResult>) {
                    return Message{std::move(result.text)};
                } else if constexpr (std::is_same_v<R, PasswordRequiredResult>) {
                    return PasswordRequired{};
                } else {
                    return Failed{std::move(result.text)};
                }
            },
            answer->second);
    }
}

// The shell's preview step, run each frame while the pane is shown.
bool run_preview_loader(ArchiveWindow& window, host::Host& host, app::AppShared& shared) {
    PreviewState& preview = window.preview;
    const viewer::Row* row = selected_row(window);
    std::optional<PreviewTarget> target;
    // A folder leaves the target empty, just as no selection or several selected rows do; the pane
    // is then reset and the step returns false.
    if (row && !row->is_folder) target = preview_target(window, *row, preview.hex, shared);
    if (!target) {
        window::reset_preview(preview);
        return false;
    }
    if (preview.key != target->key) {
        // The flag is set before it is replaced, since the earlier request shares this one. The
        // new request needs a fresh flag, or it would start out cancelled.
        preview.cancel->set();
        preview.cancel = thumbs::new_cancel();
        // Raised before the request is built, so that the request carries the new number and
        // answers still queued under the old one are skipped further down in this same call.
        ++preview.generation;
        preview.key = target->key;
        preview.content = Loading{};
        preview.worker.post(PreviewRequest{std::move(target->source), std::string(row->name), preview.cancel,
                                           preview.generation, preview.hex});
    }
    take_preview_results(preview, host);
    return true;
}

}  // namespace vitrine::preview
