// Writing a new WIM file of one image from the input items: the folder tree in memory, each distinct
// content stored once (found by SHA-1), stored or XPRESS-compressed in 32 KiB chunks, then the
// metadata resource, the lookup table, the XML description and, last, the header at the start.
#pragma once

#include <filesystem>
#include <span>

#include "arkiv/context.hpp"
#include "arkiv/create/inputs.hpp"
#include "arkiv/creation.hpp"
#include "arkiv/error.hpp"

namespace arkiv::backend::wim {

// Writer kind Wim. Of the options only the level (0 stores, any other compresses; all compressing
// levels give the same bytes), the thread count and the volume size count.
Result<CreateSummary> write(const std::filesystem::path& destination, std::span<const create::InputItem> items,
                            const CreateOptions& options, const OpContext& ctx);

}  // namespace arkiv::backend::wim
