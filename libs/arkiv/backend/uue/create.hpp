// Writing uuencoded text: one "begin" ... "end" section per file, in item order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "arkiv/context.hpp"
#include "arkiv/create/inputs.hpp"
#include "arkiv/creation.hpp"
#include "arkiv/error.hpp"

namespace arkiv::backend::uue {

// Appends the data lines of `data`: 45 bytes a line, each line's length as 32 + n, every 6-bit value
// as 32 + v but 0 as the grave accent, so that no line ends in spaces that mail may strip.
void encode_lines(std::span<const uint8_t> data, std::string& out);

// Writer kind Uue. Always one file, whatever the volume size; folders and links give nothing.
Result<CreateSummary> write_uue(const std::filesystem::path& destination, std::span<const create::InputItem> items,
                                const CreateOptions& options, const OpContext& ctx);

}  // namespace arkiv::backend::uue
