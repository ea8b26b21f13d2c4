// Copying stored bytes from the old archive into the new one without passing them through memory:
// copy_file_range in large slices, each slice counted into the job's progress and followed by the
// pause/cancel checkpoint.
#pragma once

#include <cstdint>

#include "arkiv/context.hpp"
#include "arkiv/create/counting.hpp"
#include "arkiv/error.hpp"
#include "codecs/io.hpp"

namespace arkiv::update {

// Copies length bytes of `from` starting at offset to `to` at its current position (which moves on).
// UnexpectedEnd when `from` ends first; Cancelled when the counting's control is cancelled.
Result<void> copy_raw(const codecs::io::File& from, uint64_t offset, uint64_t length, codecs::io::File& to,
                      const create::ReadCounting& counting, const OpContext& ctx);

}  // namespace arkiv::update
