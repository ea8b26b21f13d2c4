// The CRC-16 LHA archives keep of each member's data and of level-2 and level-3 headers: the
// reflected polynomial 0xA001 from an initial 0.
#pragma once

#include <cstdint>
#include <span>

namespace relic::lzh {

uint16_t crc16_update(uint16_t crc, std::span<const uint8_t> bytes);

}  // namespace relic::lzh
