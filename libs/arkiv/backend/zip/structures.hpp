// The ZIP structures as the reader, the spanned rebuild and the update path use them, with the
// facility's errors turned into archive errors.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "arkiv/error.hpp"
#include "codecs/io.hpp"
#include "containers/zip/error.hpp"
#include "containers/zip/records.hpp"

namespace arkiv::backend::zip {

using containers::zip::CentralRecord;
using containers::zip::EndRecord;
using containers::zip::write_central_header;
using containers::zip::write_end_records;

// Sizes and offsets from this value up are recorded in the Zip64 extra field.
inline constexpr uint64_t MAX32 = 0xFFFFFFFF;

// UnknownFormat when the file has no end record; Io when it cannot be read.
Result<EndRecord> find_end_record(codecs::io::SeekReader& file);
// Corrupt "truncated central directory" when the bytes do not hold count headers.
Result<std::vector<CentralRecord>> read_central_directory(std::span<const uint8_t> bytes, uint64_t count);

Error map_error(const containers::zip::Error& e);

}  // namespace arkiv::backend::zip
