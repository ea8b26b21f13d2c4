// Writing Apple Archives: an "AA01" header record per item, each file's record followed by its data,
// the whole stream plain at level 0 and a "pbze" stream above it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "arkiv/context.hpp"
#include "arkiv/create/inputs.hpp"
#include "arkiv/creation.hpp"
#include "arkiv/error.hpp"

namespace arkiv::backend::aar {

// The record of one item (its path already cleaned, not empty): TYP1, PATP, LNKP for links, MOD2,
// MTMT or MTMS when the item has a time, DATB or DATC for files. Paths and link targets of 65,536
// bytes or more and fields of 65,530 bytes or more in total fail with LimitExceeded.
Result<std::vector<uint8_t>> header_record(const create::InputItem& item, std::string_view path,
                                           const create::EntryAttributes& attributes);

// Writer kind AppleArchive.
Result<CreateSummary> write_aar(const std::filesystem::path& destination, std::span<const create::InputItem> items,
                                const CreateOptions& options, const OpContext& ctx);

}  // namespace arkiv::backend::aar
