// A cpio archive (newc, crc, odc or old binary) inside a compressed stream, listed in one
// streaming pass and decoded again from the start for every extraction.
#pragma once

#include <memory>
#include <string>

#include "arkiv/backend.hpp"
#include "arkiv/backend/stream/chain.hpp"

namespace arkiv::backend::stream {

Result<std::unique_ptr<Backend>> open_cpio(const StreamSource& source, const std::string& path, uint32_t volumes,
                                           uint64_t packed_size);

}  // namespace arkiv::backend::stream
