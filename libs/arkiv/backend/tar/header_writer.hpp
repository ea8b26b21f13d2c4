// Building GNU tar records: the 512-byte header with its numeric fields (octal, or base-256 when the
// value does not fit), long-name and long-link records, and the checksum.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace arkiv::backend::tar {

inline constexpr size_t RECORD = 512;
// The width of the header's name and link-target fields.
inline constexpr size_t NAME_FIELD = 100;

struct HeaderFields {
    std::string name;
    uint32_t mode = 0;
    uint64_t size = 0;
    int64_t mtime = 0;
    char type = '0';
    std::string link_target;
};

// Puts value into a numeric field of `width` bytes: octal digits and a NUL when they fit, otherwise
// 0x80 and the value big-endian in the field's last 8 bytes.
void put_number(uint8_t* field, size_t width, uint64_t value);
// Puts text into a text field of `width` bytes, cut at the width, NULs after it.
void put_text(uint8_t* field, size_t width, std::string_view text);

inline void append(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// The GNU long-name ('L') or long-link ('K') records a header needs, then the header itself: a
// whole number of 512-byte records.
std::vector<uint8_t> header_records(const HeaderFields& fields);

}  // namespace arkiv::backend::tar
