// Entry names as tar stores them, turned into the "/"-separated text every reader shows.
#pragma once

#include <string>
#include <string_view>

namespace arkiv::backend::tar {

// codecs::utf8_lossy, '\' to '/', leading "./" pairs and trailing '/' removed.
std::string normalize_name(std::string_view bytes);

}  // namespace arkiv::backend::tar
