// The LZMA encoder settings of a create's options, shared by the XZ, LZMA, lzip and LRZIP writers.
#pragma once

#include <cstdint>
#include <optional>

#include "arkiv/creation.hpp"
#include "arkiv/error.hpp"
#include "codecs/encoder.hpp"

namespace arkiv::create {

inline constexpr uint64_t MIN_LZMA_DICTIONARY = 4096;
inline constexpr uint64_t MAX_LZMA_DICTIONARY = 1073741824;

// Preset min(level, 9) (liblzma's presets: dictionary 256 KiB .. 64 MiB; 0-3 fast mode with a hash
// chain, 4-9 normal mode with a binary tree; lc 3, lp 0, pb 2), its dictionary replaced by the
// options' clamped to 4 KiB..1 GiB. With a memory limit, an encoder that would need more gives
// LimitExceeded "LZMA encoder workspace".
Result<codecs::EncoderOptions> lzma_options(const CreateOptions& options, std::optional<uint64_t> memory_limit);

// The preset's dictionary size, or the options' clamped.
uint64_t lzma_dictionary(const CreateOptions& options, uint8_t preset);

}  // namespace arkiv::create
