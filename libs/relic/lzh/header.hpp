// The LHA header parser: header levels 0-3 with their extended headers, giving what the LZH reader
// lists and extracts by.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "codecs/io.hpp"
#include "relic/archive.hpp"
#include "relic/source.hpp"

namespace relic::lzh {

// Level-3 headers give their length in 32 bits; nothing real comes near these caps.
inline constexpr uint64_t MAX_HEADER_BYTES = 1u << 20;
inline constexpr uint64_t MAX_EXTENDED_HEADER_BYTES = 1u << 16;

struct Header {
    uint64_t header_length = 0;  // from the header's first byte to the member data
    uint64_t compressed_size = 0;
    uint64_t unpacked_size = 0;
    std::array<uint8_t, 5> method{};
    std::string path;  // directory and file name joined with "/"; not yet normalised
    std::optional<std::string> link_target;
    bool is_dir = false;
    uint32_t attributes = 0;
    std::optional<uint32_t> unix_mode;
    std::optional<Time> mtime;
    uint16_t crc16 = 0;
};

// A failure of the header parser, as the LZH reader shows it. (Decoder failures carry their
// "while decompressing: {}" text in the Corrupt error they give; a data check failure is Crc.)
struct LzhError {
    enum class Kind : uint8_t { Io, Header };
    Kind kind;
    std::string text;  // the I/O error's text or the reason

    static LzhError header(std::string reason) { return {Kind::Header, std::move(reason)}; }
    std::string fmt() const;
};

// The header at pos; nothing at the end of the archive (a zero size byte, or no room left for a
// header).
std::expected<std::optional<Header>, LzhError> parse_header(const SharedSource& source, uint64_t pos);

}  // namespace relic::lzh
