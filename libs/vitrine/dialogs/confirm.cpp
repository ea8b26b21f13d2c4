/*
 * Words the confirmation dialogs and carries out the user's answer. The text functions work from
 * the request or check they are given and change no window state. apply_confirm_answer takes the
 * pending question out of the window and, by its type, submits an archive update, starts a
 * deletion on disk or submits a shrink extraction. A shrink question has to pass further checks
 * first and otherwise stays in the window.
 */
#include "vitrine/dialogs/confirm.hpp"

#include <fmt/format.h>

#include <limits>

#include "vitrine/app/shared.hpp"
#include "vitrine/dialogs/delete_worker.hpp"
#include "vitrine/jobs/follow_up.hpp"
#include "vitrine/shrink/flow.hpp"
#include "vitrine/text.hpp"
#include "vitrine/window/archive_window.hpp"

namespace vitrine::dialogs {

namespace {

constexpr size_t shown_names = 6;

const char* plural(uint64_t n) { return n == 1 ? "" : "s"; }

std::string lossy(const std::string& bytes) {
    return decode_text(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), TextEncoding::Utf8);
}

}  // namespace

std::string archive_delete_text(uint64_t count) {
    return fmt::format("{} selected item{} will be removed from the archive. This rewrites the archive.", count,
                       plural(count));
}

DiskDeleteText disk_delete_text(const viewer::DeleteFromDisk& request) {
    DiskDeleteText text;
    // Looks at the first six paths at most. A path without a last component, such as "/", adds no
    // name but still counts in the totals.
    for (size_t i = 0; i < request.paths.size() && i < shown_names; ++i) {
        std::string name = request.paths[i].filename().native();
        if (!name.empty()) text.names.push_back(lossy(name));
    }
    // Subtracts the names actually listed, so skipped ones are counted as well: eight paths with
    // six names give "and 2 more".
    if (request.paths.size() > text.names.size())
        text.more = fmt::format(
            "\xE2\x80\xA6"
            "and {} more",
            request.paths.size() - text.names.size());
    uint64_t items = request.paths.size();
    text.summary = fmt::format("{} item{}", items, plural(items));
    if (request.folders != 0)
        text.summary += fmt::format(", {} folder{} with all contents", request.folders, plural(request.folders));
    if (request.bytes != 0) text.summary += ", " + format_size(request.bytes);
    return text;
}

bool shrink_fits(const shrink::ShrinkCheck& check) {
    constexpr uint64_t most = std::numeric_limits<uint64_t>::max();
    // The sum is capped at the largest value. If it wrapped around, a huge need would turn into a
    // small number and seem to fit.
    uint64_t wanted = check.peak > most - check.keep_free ? most : check.peak + check.keep_free;
    return check.free >= wanted;
}

const char* shrink_title(const shrink::CheckState& check) {
    // While the check holds no result the pointer is null, and the title is the one for a fresh
    // start.
    const auto* ready = std::get_if<shrink::ShrinkCheck>(&check);
    return ready != nullptr && ready->resume ? "Resume Shrink-extract?" : "Shrink-extract?";
}

ShrinkReadyText shrink_ready_text(const shrink::ShrinkCheck& check) {
    ShrinkReadyText text;
    text.destination = "Files go to " + lossy(check.output.native());
    text.fits = shrink_fits(check);
    if (text.fits) text.space = fmt::format("Needs {}, {} free", format_size(check.peak), format_size(check.free));
    else
        text.space = fmt::format("Not enough free space: {} needed plus {} to keep free, but only {} is free.",
                                 format_size(check.peak), format_size(check.keep_free), format_size(check.free));
    // The total is mentioned when it differs from the peak; otherwise it would repeat the figure
    // already given for the space.
    if (check.total != check.peak) text.total = fmt::format("The files take {} in all.", format_size(check.total));
    return text;
}

void apply_confirm_answer(window::ArchiveWindow& window, app::AppShared& shared, ConfirmAnswer answer) {
    if (!window.confirm || answer == ConfirmAnswer::None) return;
    if (answer == ConfirmAnswer::Closed) {
        window.confirm.reset();
        return;
    }
    if (auto* shrink_confirm = std::get_if<shrink::ShrinkConfirm>(&*window.confirm)) {
        // Until the check has a result, an answer other than closing is ignored and the question
        // stays. This also guarantees the std::get further down, which would throw on another
        // alternative.
        if (!std::holds_alternative<shrink::ShrinkCheck>(shrink_confirm->check)) return;
        // Asked again at the moment of the answer, because the archive may have come into use
        // while the question was showing. The failure replaces the check result, so the dialog
        // stays up and a repeated answer is stopped by the test above.
        if (shrink::archive_in_use(shared, shrink_confirm->request.archive)) {
            shrink_confirm->check = shrink::CheckFailed{ARCHIVE_IN_USE_TEXT};
            return;
        }
    }
    // The question leaves the window before anything is started, so the same answer cannot run
    // twice, and a new question raised by the action is not wiped by a later reset.
    PendingConfirm taken = std::move(*window.confirm);
    window.confirm.reset();
    std::visit(
        [&](auto& confirmed) {
            using C = std::decay_t<decltype(confirmed)>;
            if constexpr (std::is_same_v<C, viewer::DeleteFromArchive>) {
                std::vector<arkiv::update::UpdateOp> ops;
                ops.reserve(confirmed.entries.size());
                for (uint32_t index : confirmed.entries) ops.push_back(arkiv::update::DeleteEntry{index});
                jobs::submit_update(window, shared, std::move(ops));
            } else if constexpr (std::is_same_v<C, viewer::DeleteFromDisk>) {
                // Counted before the paths are moved: the braces are evaluated from left to right,
                // so a size() in second place would see the emptied list.
                uint64_t count = confirmed.paths.size();
                start_delete_files(DiskDeletion{std::move(confirmed.paths), count, confirmed.permanent},
                                   window.event_sender);
            } else {
                // The reserve comes from the check the user was shown, so the job keeps free the
                // amount that the dialog's text was based on.
                uint64_t keep_free = std::get<shrink::ShrinkCheck>(confirmed.check).keep_free;
                shrink::submit_shrink_extract(window, shared, std::move(confirmed.request), keep_free);
            }
        },
        taken);
}

}  // namespace vitrine::dialogs
