// The one confirmation a window shows before it deletes entries of its archive, deletes files on
// disk, or shrink-extracts an archive; its texts, and what a confirmed answer starts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vitrine/shrink/pending.hpp"
#include "vitrine/viewer/services.hpp"

namespace vitrine::window {
struct ArchiveWindow;
}
namespace vitrine::app {
struct AppShared;
}

namespace vitrine::dialogs {

using PendingConfirm = std::variant<viewer::DeleteFromArchive, viewer::DeleteFromDisk, shrink::ShrinkConfirm>;

inline constexpr const char* CONFIRM_DELETE_ID = "confirm_delete";
inline constexpr const char* CONFIRM_DISK_DELETE_ID = "confirm_disk_delete";
inline constexpr const char* CONFIRM_SHRINK_ID = "confirm_shrink";

inline constexpr const char* ARCHIVE_IN_USE_TEXT =
    "Another job is using this archive. Shrink-extract it when that job has finished.";

// "{} selected item{} will be removed from the archive. This rewrites the archive."
std::string archive_delete_text(uint64_t count);

// The disk deletion's box and summary: the final names of the first six paths that have one, the
// "…and {} more" line when fewer names than paths are shown, "{} item{}[, {} folder{} with all
// contents][, size]".
struct DiskDeleteText {
    std::vector<std::string> names;
    std::optional<std::string> more;
    std::string summary;
};
DiskDeleteText disk_delete_text(const viewer::DeleteFromDisk& request);

// Whether the disk has room: free ≥ peak + keep free (the sum saturating). The peak is what the run
// needs at its worst moment; the total is what the files take in the end, shown beside it.
bool shrink_fits(const shrink::ShrinkCheck& check);
// "Resume Shrink-extract?" for a ready resume, else "Shrink-extract?".
const char* shrink_title(const shrink::CheckState& check);
// The ready state's lines: where the files go, then the needs or the not-enough text.
struct ShrinkReadyText {
    std::string destination, space;
    std::optional<std::string> total;
    bool fits = false;
};
ShrinkReadyText shrink_ready_text(const shrink::ShrinkCheck& check);

// What the user did with the confirmation in this frame.
enum class ConfirmAnswer : uint8_t { None, Confirmed, Closed };

// The dialog of the window's confirmation for one frame; `topmost` when no modal lies above it.
ConfirmAnswer draw_confirmation(const PendingConfirm& confirm, bool topmost);

// Carries out the answer: closed drops the confirmation; confirmed takes it out and submits the
// Update job (one Delete per index, in order), starts the delete worker, or submits the
// shrink-extract (refused with the failed text while another job uses that archive).
void apply_confirm_answer(window::ArchiveWindow& window, app::AppShared& shared, ConfirmAnswer answer);

}  // namespace vitrine::dialogs
