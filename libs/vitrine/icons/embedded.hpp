// The icon font files compiled into the program.
#pragma once

#include <cstdint>
#include <span>

namespace vitrine::icons {

std::span<const uint8_t> phosphor_regular();
std::span<const uint8_t> phosphor_fill();

}  // namespace vitrine::icons
