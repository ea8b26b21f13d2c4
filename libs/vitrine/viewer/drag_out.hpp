// Writing dragged archive entries out when the drop target asks for them: the state one drag owns
// and the writer the drag-out service calls per promised item.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "arkiv/context.hpp"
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

// Extracts the requested items (indices past the items are ignored; each entry once) into the
// staging folder, replacing their placeholders, under the archive's lock. Fails with the extraction
// error's text, or with "{entry}: {message}" of the first entry that failed, whose file is not left.
std::expected<void, std::string> drag_out_writer(const DragOut& drag, std::span<const size_t> requested);

}  // namespace vitrine::viewer
