// The installer inside an executable: its first header on a 512-byte boundary, the compressed
// script header (and, for a solid installer, the one compressed block holding header and data),
// and the script's file-extraction commands with their names rendered from the string table.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "relic/nsis/decode.hpp"

namespace relic::nsis {

struct Installer {
    Method method = Method::None;
    bool solid = false;
    bool unicode = false;
    std::vector<uint8_t> header;  // the decompressed script header
    // Solid: the whole decompressed block; file data starts at solid_base.
    std::vector<uint8_t> solid_block;
    uint64_t solid_base = 0;
    // Non-solid: where the data block starts in the file.
    uint64_t data_offset = 0;
    // The installer's own check, unless its flags turn it off: the CRC-32 of the file from
    // CRC_START up to the stored value, which is the data's last four bytes.
    bool crc_intact = true;
};

inline constexpr size_t CRC_START = 512;

// The high bit of a data block's length word, set when the block is compressed.
inline constexpr uint32_t COMPRESSED_BIT = 0x80000000u;

// One file-extraction command: its record (command word and parameters) and the rendered name,
// absent when the name cannot be rendered.
struct FileCommand {
    std::span<const uint8_t> record;
    std::optional<std::string> name;
};

// The largest decompressed solid block we hold.
inline constexpr uint64_t MAX_SOLID_BLOCK = uint64_t(1) << 31;
// Scripts with more commands than this are refused rather than walked.
inline constexpr uint32_t MAX_COMMANDS = uint32_t(1) << 22;

// Errors are plain texts; the caller words them for its own users.
std::expected<Installer, std::string> parse(std::span<const uint8_t> file, uint64_t limit);

// The script's file extractions in script order; the records point into installer.header.
std::expected<std::vector<FileCommand>, std::string> file_commands(const Installer& installer);

}  // namespace relic::nsis
