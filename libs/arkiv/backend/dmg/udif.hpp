// The pieces of a UDIF disk image that the DMG writer chooses: the 40-byte chunk runs, the "mish"
// block table, the property list that carries it in Base64, and the 512-byte "koly" trailer.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace arkiv::backend::dmg {

inline constexpr uint32_t RUN_ZERO = 0;
inline constexpr uint32_t RUN_RAW = 1;
inline constexpr uint32_t RUN_ZLIB = 0x80000005;
inline constexpr uint32_t RUN_END = 0xFFFFFFFF;
inline constexpr uint64_t DISK_SECTOR = 512;
inline constexpr size_t TRAILER_SIZE = 512;

// Appends one run: type, a zero word, then first sector, sector count, data offset and data length,
// all big-endian.
void push_run(std::vector<uint8_t>& runs, uint32_t type, uint64_t first_sector, uint64_t sectors,
              uint64_t data_offset, uint64_t data_length);

// Standard Base64 with "=" padding and a line feed before every character at a non-zero multiple of
// 76; none at either end.
std::string base64_lines(std::span<const uint8_t> bytes);

// The 204-byte header for a disk of `sectors` sectors, then the runs (the end run included).
std::vector<uint8_t> block_table(uint64_t sectors, std::span<const uint8_t> runs);

// The XML property list with the block table in its one "whole disk" entry.
std::string property_list(std::span<const uint8_t> table);

std::vector<uint8_t> trailer(uint64_t data_fork_length, uint64_t xml_length, uint64_t sectors);

}  // namespace arkiv::backend::dmg
