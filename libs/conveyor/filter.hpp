// The input filter of a Create job: exclude masks, a window of modification times, and how the
// names inside the archive are formed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "arkiv/create/inputs.hpp"
#include "arkiv/error.hpp"
#include "arkiv/model.hpp"
#include "conveyor/spec.hpp"

namespace conveyor::filter {

// One gathered input: a folder comes before the items inside it.
using Item = arkiv::create::InputItem;

// The kept items in their order, possibly renamed; Backend "Bad exclude mask ..." for a mask that
// does not compile. An empty result is the caller's to report.
arkiv::Result<std::vector<Item>> apply(std::vector<Item> items, const InputFilter& filter);

}  // namespace conveyor::filter
