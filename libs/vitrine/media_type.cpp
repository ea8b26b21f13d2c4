/*
 * Maps a file name's extension to a fixed description of its container by a linear search through
 * a small table, without looking at the file.
 */
#include "vitrine/media_type.hpp"

#include <array>
#include <string>
#include <utility>

namespace vitrine {

std::optional<std::string_view> media_type_name(std::string_view name) {
    // Keys must be lower case, since only the name's extension is folded before the comparison.
    // The count of 16 has to change with the rows.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> table{{
        {"wav", "WAVE audio"},
        {"wave", "WAVE audio"},
        {"mp3", "MPEG audio"},
        {"ogg", "Ogg audio"},
        {"oga", "Ogg audio"},
        {"opus", "Ogg audio"},
        {"flac", "FLAC audio"},
        {"mp4", "ISO base media / QuickTime"},
        {"m4a", "ISO base media / QuickTime"},
        {"m4v", "ISO base media / QuickTime"},
        {"mov", "ISO base media / QuickTime"},
        {"mkv", "Matroska / WebM"},
        {"webm", "Matroska / WebM"},
        {"avi", "AVI video"},
        {"aif", "AIFF audio"},
        {"aiff", "AIFF audio"},
    }};
    // The last dot decides, so "a.tar.MP4" is looked up as "mp4", and ".mp3" counts as having an
    // extension.
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size()) return std::nullopt;
    std::string extension(name.substr(dot + 1));
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const auto& [key, type] : table)
        if (key == extension) return type;
    return std::nullopt;
}

}  // namespace vitrine
