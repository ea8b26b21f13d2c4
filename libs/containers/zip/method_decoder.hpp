// The decoder of one compression method over the (decrypted) packed bytes of an entry.
#pragma once

#include <cstdint>
#include <memory>

#include "codecs/io.hpp"
#include "containers/zip/archive.hpp"

namespace containers::zip {

// UnsupportedMethod for a method this facility does not decode. Decoders that allocate by what the
// stream declares (LZMA dictionaries, PPMd models) are bounded by the memory limit and by the
// entry's unpacked size.
Result<std::unique_ptr<codecs::io::Reader>> make_method_decoder(uint16_t method, std::unique_ptr<codecs::io::Reader> packed,
                                                                uint64_t unpacked_size, uint16_t flags,
                                                                const OpenOptions& options);

}  // namespace containers::zip
