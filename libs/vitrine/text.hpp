// Text helpers shared by every window: the natural name order and the number and date texts.
// Plain functions without state, usable on any thread.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace vitrine {

// Names with their digit runs compared as numbers and their letters compared without case.
std::weak_ordering natural_cmp(std::string_view a, std::string_view b);

// 1234567 as "1,234,567".
std::string format_thousands(uint64_t value);

// The time in the system's local time zone as "05.03.2024 14:07"; "?" for a time the calendar
// conversion cannot represent.
std::string format_local_time(std::chrono::system_clock::time_point time);

}  // namespace vitrine
