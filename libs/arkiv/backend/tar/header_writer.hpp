// Building GNU tar records: the 512-byte header with its numeric fields (octal, or base-256 when the
// value does not fit), long-name and long-link records, and the checksum.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace arkiv::backend::tar {

inline constexpr size_t RECORD = 512;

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

// The GNU long-name ('L') or long-link ('K') records a header needs, then the header itself: a
// whole number of 512-byte records.
std::vector<uint8_t> header_records(const HeaderFields& fields);

}  // namespace arkiv::backend::tar
