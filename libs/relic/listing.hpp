// What openers share while turning a format's directory records into entries: the entry table with
// one locator per entry, the folder completion, name cleaning and decoding, time conversions and the
// payload sniffer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "codecs/large_vector.hpp"
#include "relic/archive.hpp"

namespace relic {

// An opener's listing: entry i's data is found through locators[i].
template <class Locator>
struct EntryTable {
    std::vector<Entry> entries;
    std::vector<Locator> locators;

    void reserve(size_t n) {
        codecs::reserve_large(entries, n);
        locators.reserve(n);
    }
    void push(Entry entry, Locator locator) {
        entries.push_back(std::move(entry));
        locators.push_back(std::move(locator));
    }
};

enum class PayloadKind : uint8_t { Unknown = 0, Gzip = 1, Bzip2 = 2, Xz = 3, Lzma = 4, Zstd = 5, Pbzx = 6 };

// "\" becomes "/", empty and "." components are dropped; ".." and every other component stay.
std::string normalize_path(std::string_view name);
// The bytes as they are when they are valid UTF-8, else each byte as one ISO 8859-1 character.
std::string decode_name_bytes(std::span<const uint8_t> bytes);
// UTF-16LE code units (a final odd byte ignored, NULs kept) as UTF-8; unpaired surrogates become
// U+FFFD.
std::string utf16le_to_string(std::span<const uint8_t> bytes);
// "{parent}/{name}", or whichever of the two is not empty.
std::string join_path(std::string_view parent, std::string_view name);

// Proleptic Gregorian; nothing when month is not 1-12, day 1-31, hour 0-23, minute 0-59 or
// second 0-61 (day 31 of a short month runs on into the next).
std::optional<Time> civil_to_unix(int64_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                                  uint32_t second);
// Date in the high 16 bits, time in the low; 0 or an invalid field gives nothing.
std::optional<Time> dos_time_to_unix(uint32_t packed);
// Seconds since 1904-01-01; 0 gives nothing.
std::optional<Time> mac_time_to_unix(uint32_t seconds);

PayloadKind sniff_payload(std::span<const uint8_t> head);

namespace ace {
// The bytes before the first NUL, decoded as decode_name_bytes does, with "\" turned into "/".
std::string decode_name(std::span<const uint8_t> bytes);
}  // namespace ace

namespace arj {
struct NameComment {
    std::string name;
    std::string comment;
};
// The tail of a basic header: a length byte giving its fixed part, then the NUL-ended name and
// comment.
NameComment split_name_comment(std::span<const uint8_t> tail);
}  // namespace arj

namespace cpt {
// The n comment bytes that start at byte 7 of the catalogue; the caller guarantees n + 7 bytes.
std::string decode_comment(std::span<const uint8_t> catalogue, size_t n);
}  // namespace cpt

namespace util {

// The parents of name to note, deepest first, skipping those already in seen (and adding the new
// ones to it). A parent whose last component is ".." names no folder of its own and is never added:
// a folder "a/.." would only be refused as an unsafe path downstream.
void implied_parents(std::string_view name, std::unordered_set<std::string>& seen, std::vector<std::string>& out);

// Appends a folder entry, with the no-data locator, for every parent folder that no entry lists.
// Existing entries keep their order and indices.
template <class Locator>
void add_implied_dirs(EntryTable<Locator>& table, const Locator& no_data) {
    std::unordered_set<std::string> seen;
    for (const auto& e : table.entries)
        if (e.is_dir) seen.insert(e.name);
    std::vector<std::string> noted;
    for (const auto& e : table.entries) implied_parents(e.name, seen, noted);
    for (auto& parent : noted) {
        Entry folder;
        folder.name = std::move(parent);
        folder.is_dir = true;
        table.push(std::move(folder), no_data);
    }
}

}  // namespace util

}  // namespace relic
