// The input filter of a Create job: exclude masks, a window of modification times, and how the
// names inside the archive are formed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "arkiv/error.hpp"
#include "arkiv/model.hpp"
#include "conveyor/spec.hpp"

namespace conveyor::filter {

// One gathered input, in the shape the archive writers gather them: a folder comes before the items
// inside it.
struct Item {
    std::filesystem::path source;
    std::string name;  // inside the archive, "/"-separated
    std::optional<arkiv::Timestamp> modified;
    uint64_t size = 0;
    uint8_t kind = 0;  // the EntryKind values: 1 is a folder
};

// The kept items in their order, possibly renamed; Backend "Bad exclude mask ..." for a mask that
// does not compile. An empty result is the caller's to report.
arkiv::Result<std::vector<Item>> apply(std::vector<Item> items, const InputFilter& filter);

}  // namespace conveyor::filter
