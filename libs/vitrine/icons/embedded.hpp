// The icon font files and the logo (a 1024 x 1024 RGBA PNG) compiled into the program.
#pragma once

#include <cstdint>
#include <span>

namespace vitrine::icons {

std::span<const uint8_t> phosphor_regular();
std::span<const uint8_t> phosphor_fill();
std::span<const uint8_t> logo_png();

}  // namespace vitrine::icons
