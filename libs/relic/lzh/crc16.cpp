/*
 * Steps a CRC-16 over bytes with one table lookup per byte; the running value is passed in and
 * returned, so data can be checked in pieces by handing each result to the next call.
 */
#include "relic/lzh/crc16.hpp"

#include <array>

namespace relic::lzh {

namespace {

constexpr std::array<uint16_t, 256> make_table() {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t c = uint16_t(i);
        for (int k = 0; k < 8; ++k) c = (c & 1) ? uint16_t((c >> 1) ^ 0xA001) : uint16_t(c >> 1);
        t[i] = c;
    }
    return t;
}

constexpr auto TABLE = make_table();

}  // namespace

uint16_t crc16_update(uint16_t crc, std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes) crc = uint16_t((crc >> 8) ^ TABLE[(crc ^ b) & 0xFF]);
    return crc;
}

}  // namespace relic::lzh
