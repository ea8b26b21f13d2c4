// UTF-16LE names and passwords of 7z archives to and from UTF-8; unpaired surrogates and invalid
// UTF-8 become U+FFFD.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "codecs/secure.hpp"

namespace containers::sevenz {

std::string utf16le_to_utf8(std::span<const uint8_t> utf16le);
codecs::SecureBytes utf8_to_utf16le(std::span<const uint8_t> utf8);

}  // namespace containers::sevenz
