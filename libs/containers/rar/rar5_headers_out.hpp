// The bytes of the RAR 5 headers this facility writes: the general framing (CRC-32, size), the
// main, file, service, encryption and end headers and the file header's extra records.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "containers/rar/family.hpp"

namespace containers::rar::out {

inline constexpr std::array<uint8_t, 8> SIGNATURE = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};

void put_vint(std::vector<uint8_t>& out, uint64_t v);
size_t vint_size(uint64_t v);

// CRC-32, size and the header fields from the type on.
std::vector<uint8_t> frame(std::span<const uint8_t> fields);

struct Encryption {
    std::array<uint8_t, 16> salt{};
    std::array<uint8_t, 16> iv{};
    uint8_t log2_rounds = 15;
    std::array<uint8_t, 8> check{};
};

// A file or service header's own fields and extra records.
struct FileFields {
    bool service = false;
    std::string_view name;
    bool folder = false;
    uint64_t unpacked_size = 0;
    uint64_t attributes = 0;
    std::optional<uint32_t> modified;
    std::optional<uint32_t> crc32;
    uint64_t compression_info = 0;
    uint8_t host = 1;
    bool split_before = false;
    bool split_after = false;
    bool skip_if_unknown = false;       // a reader that does not know this header drops it when updating
    std::optional<uint64_t> data_size;  // a data area follows
    std::optional<Encryption> encryption;
    std::optional<std::array<uint8_t, 32>> blake2;
    const Redirection* redirection = nullptr;
};

std::vector<uint8_t> file_header(const FileFields& f);

struct MainFields {
    bool volume = false;
    uint64_t volume_number = 0;  // written for every volume after the first
    bool solid = false;
    bool locked = false;
    // The locator record with the quick-open offset in exactly this many bytes, so that the header
    // keeps its size when the offset is filled in at the end; 0: no locator.
    size_t quick_open_width = 0;
    uint64_t quick_open_offset = 0;  // from the main header to the quick-open header; 0: none
};

std::vector<uint8_t> main_header(const MainFields& m);
// v in exactly width bytes (leading bytes 0x80 with the continuation flag).
std::vector<uint8_t> padded_vint(uint64_t v, size_t width);

std::vector<uint8_t> encryption_header(const Encryption& e);

// Appends one record of the quick-open data: a copy of a header that starts `distance` bytes before
// the quick-open header.
void put_cached_header(std::vector<uint8_t>& out, uint64_t distance, std::span<const uint8_t> header);
// The quick-open service header over `data_size` bytes of such records.
std::vector<uint8_t> quick_open_header(uint64_t data_size);
std::vector<uint8_t> end_header(bool more_volumes);

}  // namespace containers::rar::out
