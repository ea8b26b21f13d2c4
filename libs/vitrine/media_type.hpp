// The container a media file's name says it is, for the quick view's Type row and its choice to open
// media on the Metadata tab.
#pragma once

#include <optional>
#include <string_view>

namespace vitrine {

// "WAVE audio", "FLAC audio", "ISO base media / QuickTime", ... by the extension alone (ASCII letters
// compared without case); none for any other name, one without a dot, or one ending in a dot.
std::optional<std::string_view> media_type_name(std::string_view name);

}  // namespace vitrine
