// The media facts of the quick view's Metadata tab: a handful of header fields of a WAVE, FLAC or
// ISO base media (MP4, MOV) file, read from the bytes of its first page in memory. Nothing is decoded
// or played; a layout that does not match gives no rows.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vitrine::media {

struct MetadataRow {
    std::string_view label;  // one of the fixed labels ("Sample rate", "Duration", ...)
    std::string value;
    bool operator==(const MetadataRow&) const = default;
};

// The rows of a WAVE file (codec, channels, sample rate, bits per sample for each "fmt " chunk, then
// the duration), a FLAC file (its STREAMINFO) or an ISO base media file (the major brand). At most
// 1,024 WAVE chunks are walked, so hostile chunk sizes neither loop nor read past the bytes.
std::vector<MetadataRow> probe(std::span<const uint8_t> page);

}  // namespace vitrine::media
