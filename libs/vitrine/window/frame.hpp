// The decisions of a window's frame that need no drawing: its title and what files dropped onto
// it do.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "vitrine/host/host.hpp"

namespace vitrine::window {

struct ArchiveWindow;

// "{innermost archive} - Zarnik" with an archive open, else "Zarnik".
std::string window_title(const ArchiveWindow& window);

// Refused: the shown archive cannot take files (nested, a temporary copy, a read-only format).
enum class DropAction { None, AddToArchive, Refused, OpenArchive, AddDialog };
struct DropDecision {
    DropAction action = DropAction::None;
    std::vector<std::filesystem::path> paths;
    bool operator==(const DropDecision&) const = default;
};

// Updates the drop-hover flags from this frame's drops and says what the dropped files do. Files
// that come back from a drag out of this program (seen while it was under way) do nothing.
DropDecision take_drops(ArchiveWindow& window, bool own_drag_in_progress, host::Drops drops);

}  // namespace vitrine::window
