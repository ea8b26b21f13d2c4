// The small encodings every ISO 9660 structure is made of: both-endian numbers, the 7-byte recording
// date and the 17-byte descriptor date.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "arkiv/model.hpp"

namespace arkiv::backend::iso {

inline constexpr uint32_t SECTOR = 2048;

// Little-endian then big-endian.
void put_both32(std::vector<uint8_t>& out, uint32_t value);
void put_both16(std::vector<uint8_t>& out, uint16_t value);
void set_both32(uint8_t* at, uint32_t value);
void set_both16(uint8_t* at, uint16_t value);

// Years since 1900, month, day, hour, minute, second (UTC), offset 0. No time gives 1970-01-01; the
// year byte is held to 1900..2155.
std::array<uint8_t, 7> recording_date(const std::optional<Timestamp>& time);

// "YYYYMMDDHHMMSS00" of the time in UTC, then the zero offset byte.
std::array<uint8_t, 17> descriptor_date(int64_t seconds);

}  // namespace arkiv::backend::iso
