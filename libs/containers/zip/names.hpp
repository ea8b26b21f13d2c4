// Text of stored names and comments: UTF-8 when the bytes are valid UTF-8, else code page 437 (what
// DOS-era tools wrote and what every ZIP without the UTF-8 flag is read as).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "codecs/utf8.hpp"

namespace containers::zip {

using codecs::is_valid_utf8;
using codecs::utf8_lossy;

std::string cp437_to_utf8(std::span<const uint8_t> bytes);
// UTF-8 when valid, else code page 437.
std::string decode_name(std::span<const uint8_t> bytes);

}  // namespace containers::zip
