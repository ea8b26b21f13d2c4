// The dialog's texts read as values: the date stamp, the extension, volume sizes, masks and dates.
#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>

#include "arkiv/naming.hpp"
#include "vitrine/add_dialog/add_dialog.hpp"

namespace vitrine::add_dialog {

namespace {

// The patterns passed in this file are single date or time fields, so 16 bytes are ample. Should a
// result not fit, strftime returns 0 and the text comes back empty.
std::string strftime_text(const char* pattern, const std::tm& local) {
    char text[16];
    size_t n = std::strftime(text, sizeof text, pattern, &local);
    return std::string(text, n);
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

}  // namespace

// The result is a view into the caller's text, so that text must outlive it. Text made of blanks
// alone gives an empty view.
std::string_view trim(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\f\v";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Scans once from left to right and copies whatever is no token, so expanded digits are not
// scanned again. On 5 March 2024 at 14:07, "YYYY-MM-DD hh-mm" becomes "2024-03-05 14-07". If the
// local time cannot be had, the template comes back unexpanded.
std::string expand_date_template(std::string_view template_text, std::chrono::system_clock::time_point now) {
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    if (::localtime_r(&t, &local) == nullptr) return std::string(template_text);
    std::string out;
    bool hour_seen = false;
    size_t i = 0;
    // Moves i past the word only on a full match, so a failed try leaves the position for the next
    // one. The template is lowered but the word is not, so words must be given in lower case.
    auto token = [&](std::string_view word) {
        if (i + word.size() > template_text.size()) return false;
        for (size_t k = 0; k < word.size(); ++k)
            if (ascii_lower(template_text[i + k]) != word[k]) return false;
        i += word.size();
        return true;
    };
    while (i < template_text.size()) {
        // The longer token has to be tried first: with "yy" ahead of it, "yyyy" in 2024 would give
        // "2424".
        if (token("yyyy")) out += strftime_text("%Y", local);
        else if (token("yy")) out += strftime_text("%y", local);
        else if (token("mm")) out += strftime_text(hour_seen ? "%M" : "%m", local);
        else if (token("dd")) out += strftime_text("%d", local);
        else if (token("hh")) {
            out += strftime_text("%H", local);
            // From here on "mm" stands for minutes, so a month has to come before the hour in the
            // template.
            hour_seen = true;
        } else if (token("ss")) out += strftime_text("%S", local);
        else out += template_text[i++];
    }
    return out;
}

std::string name_with_date(const AddDialog& dialog, std::string_view base) {
    std::string_view stamp = trim(dialog.name_date_template);
    if (!dialog.append_date || stamp.empty()) return std::string(base);
    return std::string(base) + expand_date_template(stamp, dialog.env.now());
}

bool wants_tar(arkiv::Format format, const std::vector<fs::path>& sources,
               const std::function<bool(const fs::path&)>& is_folder) {
    // A single-stream format holds one stream of data, so several sources or one folder must be
    // bundled as tar first. The folder test runs for a lone source alone, and an empty list needs
    // no tar.
    if ((arkiv::capabilities(format) & arkiv::Capabilities::SingleStream) == 0) return false;
    if (sources.size() >= 2) return true;
    return sources.size() == 1 && is_folder(sources.front());
}

std::string archive_extension(arkiv::Format format, bool sfx, bool tar_wrap) {
    // The self-extracting choice counts for these two formats; with another format the flag is
    // ignored and the normal extension is used.
    if (sfx && (format == arkiv::Format::SevenZip || format == arkiv::Format::Zip)) return std::string(SFX_EXTENSION);
    return arkiv::naming::default_extension(format, tar_wrap);
}

// Blank text gives an empty optional, which is distinct from an error. A comma works as the
// decimal point: "1,5" in Mb is read as 1.5, and 1.5 * 1048576 gives 1572864 bytes.
std::expected<std::optional<uint64_t>, std::string> parse_volume_size(std::string_view text, VolumeUnit unit) {
    std::string_view typed = trim(text);
    if (typed.empty()) return std::nullopt;
    std::string number(typed);
    for (char& c : number)
        if (c == ',') c = '.';
    std::string_view digits = number;
    bool negative = false;
    // from_chars does not accept a leading plus, so the sign is taken off by hand.
    if (digits.starts_with('+') || digits.starts_with('-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    double value = 0;
    // Parsing stops at the first character that is no part of the number, so the end has to be
    // compared too: "10MB" stops at the M and is refused.
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // An infinite or undefined size is no size at all: "inf" would otherwise ask for 2^64-1 bytes.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value))
        return std::unexpected("\"" + std::string(typed) + "\" is not a volume size");
    if (negative) value = -value;
    double scale = unit == VolumeUnit::Kb ? 1024.0 : unit == VolumeUnit::Mb ? 1048576.0 : 1073741824.0;
    double bytes = value * scale;
    // Truncated to whole bytes, a fraction of one byte would be a volume size of zero.
    if (!(bytes >= 1.0)) return std::unexpected("Volume size must be greater than zero");
    constexpr double limit = 18446744073709551616.0;  // 2^64
    // Converting a double of 2^64 or more to uint64_t is undefined, so such sizes are capped
    // first. The limit is 2^64 because a double holds it exactly, unlike 2^64-1.
    if (bytes >= limit) return std::numeric_limits<uint64_t>::max();
    return uint64_t(bytes);
}

std::vector<std::string> split_masks(std::string_view text) {
    std::vector<std::string> masks;
    size_t start = 0;
    // The last piece ends at the text's end, which puts start at size + 1 and ends the loop.
    // "*.txt; *.log,," gives "*.txt" and "*.log"; the empty pieces are dropped, while blanks
    // inside a mask stay.
    while (start <= text.size()) {
        size_t end = text.find_first_of(";,\n\r", start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = trim(text.substr(start, end - start));
        if (!piece.empty()) masks.emplace_back(piece);
        start = end + 1;
    }
    return masks;
}

std::optional<std::chrono::system_clock::time_point> parse_date(std::string_view text) {
    std::string typed(trim(text));
    // The first pattern that matches the whole text decides. With slashes the day comes first, so
    // "03/04/2024" is 3 April.
    for (const char* pattern : {"%Y-%m-%d", "%d.%m.%Y", "%d/%m/%Y"}) {
        std::tm day{};
        const char* end = ::strptime(typed.c_str(), pattern, &day);
        // Trailing text rules a pattern out, so a date followed by a time is not accepted.
        if (end == nullptr || *end != '\0') continue;
        // Local midnight, tried as standard and as summer time: a round trip that lands on another
        // day or hour means that midnight does not exist; of two that exist, the earlier.
        std::optional<std::time_t> best;
        for (int dst : {0, 1}) {
            std::tm probe = day;
            probe.tm_hour = probe.tm_min = probe.tm_sec = 0;
            probe.tm_isdst = dst;
            std::time_t t = std::mktime(&probe);
            if (t == std::time_t(-1)) continue;
            std::tm back{};
            if (::localtime_r(&t, &back) == nullptr) continue;
            // This also refuses days the calendar lacks: mktime turns 30 February 2023 into 2
            // March, which no longer equals the typed day.
            if (back.tm_year != day.tm_year || back.tm_mon != day.tm_mon || back.tm_mday != day.tm_mday ||
                back.tm_hour != 0 || back.tm_min != 0 || back.tm_sec != 0)
                continue;
            if (!best || t < *best) best = t;
        }
        if (!best) return std::nullopt;
        return std::chrono::system_clock::from_time_t(*best);
    }
    return std::nullopt;
}

}  // namespace vitrine::add_dialog
