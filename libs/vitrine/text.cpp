/*
 * Orders names and formats numbers, sizes and times for display. natural_cmp walks both names in
 * step, comparing digit runs as units and other characters through next_scalar and fold, and stops
 * at the first difference. The formatters are independent of it and of each other.
 */
#include "vitrine/text.hpp"

#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <array>
#include <cstdio>
#include <ctime>

namespace vitrine {

namespace {

// Decodes one UTF-8 scalar value at pos and advances pos; texts are valid UTF-8, but a stray byte
// still moves on by one so that the comparison always ends.
char32_t next_scalar(std::string_view text, size_t& pos) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(pos);
    size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (pos + length > text.size()) length = 1;
    // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. C3 A9 gives 3, then 3 << 6 | 0x29 = U+00E9.
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) value = (value << 6) | (byte(pos + i) & 0x3F);
    pos += length;
    return value;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The case-free form of one character: ASCII letters lowered, everything from U+00C0 on by its full
// Unicode lowercase mapping (which can be longer than one character), the rest unchanged.
struct Folded {
    std::array<char32_t, 4> chars{};
    size_t size = 0;
};

Folded fold(char32_t c) {
    Folded out;
    if (c < 0xC0) {
        out.chars[0] = (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
        out.size = 1;
        return out;
    }
    UChar source[2];
    int32_t source_length = 0;
    // ICU works in UTF-16, so a character above U+FFFF takes both units of source.
    U16_APPEND_UNSAFE(source, source_length, static_cast<UChar32>(c));
    UChar lowered[8];
    UErrorCode status = U_ZERO_ERROR;
    // The empty locale name is ICU's root locale, so the order does not change with the user's
    // language settings.
    int32_t lowered_length = u_strToLower(lowered, 8, source, source_length, "", &status);
    if (U_FAILURE(status) || lowered_length <= 0) {
        out.chars[0] = c;
        out.size = 1;
        return out;
    }
    for (int32_t i = 0; i < lowered_length && out.size < out.chars.size();) {
        UChar32 scalar;
        U16_NEXT(lowered, i, lowered_length, scalar);
        out.chars[out.size++] = static_cast<char32_t>(scalar);
    }
    return out;
}

size_t digit_run_end(std::string_view text, size_t pos) {
    while (pos < text.size() && is_ascii_digit(text[pos])) ++pos;
    return pos;
}

}  // namespace

std::weak_ordering natural_cmp(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (is_ascii_digit(a[i]) && is_ascii_digit(b[j])) {
            size_t a_end = digit_run_end(a, i), b_end = digit_run_end(b, j);
            std::string_view run_a = a.substr(i, a_end - i), run_b = b.substr(j, b_end - j);
            // Without leading zeros the longer run is the larger number, so "file9" comes before
            // "file10". Runs are never converted to integers, so their length cannot overflow
            // anything.
            if (run_a.size() != run_b.size()) return run_a.size() <=> run_b.size();
            if (auto order = run_a.compare(run_b); order != 0) return order <=> 0;
            i = a_end;
            j = b_end;
            continue;
        }
        Folded fa = fold(next_scalar(a, i)), fb = fold(next_scalar(b, j));
        for (size_t k = 0; k < fa.size && k < fb.size; ++k)
            if (fa.chars[k] != fb.chars[k]) return fa.chars[k] <=> fb.chars[k];
        // Reached when one folded form is the start of the other; the shorter sorts first.
        if (fa.size != fb.size) return fa.size <=> fb.size;
    }
    bool a_ended = i == a.size(), b_ended = j == b.size();
    if (a_ended && b_ended) return std::weak_ordering::equivalent;
    // One name is used up while the other goes on, so the name that ended sorts first.
    return a_ended ? std::weak_ordering::less : std::weak_ordering::greater;
}

std::string format_thousands(uint64_t value) {
    std::string digits = std::to_string(value);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (size_t k = 0; k < digits.size(); ++k) {
        // A comma goes wherever a multiple of three digits remains: for 1234567 before k = 1 and k
        // = 4. The k > 0 test keeps one from leading 123456.
        if (k > 0 && (digits.size() - k) % 3 == 0) out.push_back(',');
        out.push_back(digits[k]);
    }
    return out;
}

std::string format_size(uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    static constexpr const char* units[] = {"KB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(bytes) / 1024.0;
    size_t unit = 0;
    // The bound on unit stops at the last entry, so the largest 64-bit count reads "16384 PB".
    while (value >= 1024.0 && unit + 1 < std::size(units)) {
        value /= 1024.0;
        ++unit;
    }
    char text[48];
    std::snprintf(text, sizeof text, value < 100.0 ? "%.1f %s" : "%.0f %s", value, units[unit]);
    return text;
}

std::string format_local_time(std::chrono::system_clock::time_point time) {
    // floor rounds towards the past even before 1970, where a plain duration cast would round
    // towards zero and give a later second.
    auto seconds = std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    // Comparing t with the original count catches a time_t too narrow to hold it. localtime_r
    // fills the caller's own struct, so threads do not share a result.
    if (static_cast<decltype(seconds)>(t) != seconds || localtime_r(&t, &local) == nullptr) return "?";
    char text[64];
    std::snprintf(text, sizeof text, "%02d.%02d.%04lld %02d:%02d", local.tm_mday, local.tm_mon + 1,
                  static_cast<long long>(local.tm_year) + 1900, local.tm_hour, local.tm_min);
    return text;
}

}  // namespace vitrine
