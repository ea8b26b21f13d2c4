// The installer's compression methods as streams, and whole-buffer decoding with an output bound.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "codecs/io.hpp"

namespace relic::nsis {

enum class Method : uint8_t { Deflate = 0, Bzip2 = 1, Lzma = 2, None = 3 };

// "Deflate", "Bzip2", "Lzma" or "None".
const char* method_name(Method method);

// A decoder of the method over input: raw Deflate, the installer's bzip2 variant, or LZMA with its
// five property bytes in front and an end marker. Nothing for None or unusable LZMA properties.
// With an exact size, LZMA sizes its dictionary by it and stops there.
std::unique_ptr<codecs::io::Reader> make_decoder(Method method, std::unique_ptr<codecs::io::Reader> input,
                                                 std::optional<uint64_t> exact_size = std::nullopt);

// The whole decoded stream, or nothing when it is corrupt or would pass limit bytes (with `exact`,
// when it is not exactly limit bytes). The output grows with what is decoded, so a claimed size
// never drives an allocation.
std::optional<std::vector<uint8_t>> decode_all(Method method, std::span<const uint8_t> packed, uint64_t limit,
                                               bool exact = false);

}  // namespace relic::nsis
