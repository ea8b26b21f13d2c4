// Dragging archive entries out: the private folder of placeholders a drag stages them in, the state
// one drag owns and the writer the drag-out service calls per promised item.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "arkiv/context.hpp"
#include "osbridge/dragout.hpp"
#include "vitrine/viewer/level.hpp"

namespace vitrine::viewer {

struct DragOut {
    // Per dragged item, in drag order: its entry and, for a folder, every entry beneath it.
    std::vector<std::vector<uint32_t>> items;
    std::filesystem::path staging;  // the drag's private folder holding the placeholders
    std::string prefix;             // the archive folder the window shows, stripped from entry paths
    std::optional<arkiv::Password> password;
    ArchiveHandle archive;
};

// A dragged row as it is staged: its name (one path component) and whether it is a folder.
struct StagedRow {
    std::string name;
    bool folder = false;
};

struct StagedDrag {
    std::filesystem::path folder;
    std::vector<osbridge::dragout::DragItem> items;  // one per row, in row order
};

// Makes the drag's own folder "drag-{process id}-{n}" in base (one exclusive mkdir 0700, n from the
// counter, a name taken already moving on to the next) and an empty placeholder per row: a folder
// 0700, or a new file 0600 that follows no link. A name that would leave the folder, or any failure,
// gives the error's text with the folder and all made in it removed.
std::expected<StagedDrag, std::string> stage_drag(const std::filesystem::path& base, uint64_t& counter,
                                                  std::span<const StagedRow> rows);

// Extracts the requested items (indices past the items are ignored; each entry once) into the
// staging folder, replacing their placeholders, under the archive's lock. Fails with the extraction
// error's text, or with "{entry}: {message}" of the first entry that failed, whose file is not left.
std::expected<void, std::string> drag_out_writer(const DragOut& drag, std::span<const size_t> requested);

}  // namespace vitrine::viewer
