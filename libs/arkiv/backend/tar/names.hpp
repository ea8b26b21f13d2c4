// Entry names as tar stores them, turned into the "/"-separated text every reader shows.
#pragma once

#include <string>
#include <string_view>

namespace arkiv::backend::tar {

// The bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// lossy_utf8, '\' to '/', leading "./" pairs and trailing '/' removed.
std::string normalize_name(std::string_view bytes);

}  // namespace arkiv::backend::tar
