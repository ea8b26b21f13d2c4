// Length and distance slot tables shared by the RAR 2.0 and 2.9 decoders.
#pragma once

#include <array>
#include <cstdint>

namespace containers::rar::v4 {

inline constexpr uint8_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12, 14,  16,  20,
                                            24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
inline constexpr uint8_t kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                            2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
inline constexpr uint8_t kShortDistBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
inline constexpr uint8_t kShortDistBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

struct DistanceSlots {
    std::array<uint32_t, 60> base{};
    std::array<uint8_t, 60> bits{};
};

// 4 slots of 0 extra bits, two of each of 1..15, 14 of 16 and 12 of 18: 4 MiB in all.
constexpr DistanceSlots make_distance_slots() {
    constexpr uint8_t counts[] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
    DistanceSlots t{};
    uint32_t dist = 0;
    unsigned slot = 0;
    for (unsigned bits = 0; bits < sizeof(counts); ++bits)
        for (unsigned i = 0; i < counts[bits]; ++i, ++slot, dist += 1u << bits) {
            t.base[slot] = dist;
            t.bits[slot] = static_cast<uint8_t>(bits);
        }
    return t;
}
inline constexpr DistanceSlots kDistance = make_distance_slots();

}  // namespace containers::rar::v4
