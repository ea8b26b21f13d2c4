// A ZIP archive made self-extracting by putting the stub in front: every offset the format stores
// counts from the start of the file, so each must grow by the stub's length.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "arkiv/error.hpp"
#include "codecs/io.hpp"

namespace arkiv::backend::sfx {

// Adds stub_length to the end records' directory offsets, the ZIP64 locator and record, and every
// central header's local header offset (in its ZIP64 field when the 32-bit one is 0xFFFFFFFF), in place;
// nothing else changes. Flushed to storage before it returns. A shifted 32-bit offset reaching
// 0xFFFFFFFF gives LimitExceeded; a payload that is not a complete ZIP gives Corrupt "ZIP payload: ...".
Result<void> shift_zip_offsets(const std::filesystem::path& payload, uint64_t stub_length);

// Exactly `length` bytes at the offset; a short file is Io.
Result<std::vector<uint8_t>> read_at(const codecs::io::File& file, uint64_t offset, size_t length);
Result<void> write_at(const codecs::io::File& file, uint64_t offset, std::span<const uint8_t> bytes);

}  // namespace arkiv::backend::sfx
