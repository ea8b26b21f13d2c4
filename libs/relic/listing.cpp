/*
 * Helpers that turn raw directory fields into clean entry values: paths, names in several
 * encodings, time stamps, payload types and missing parent folders. Name decoders settle on UTF-8,
 * and the per-format ones cut at the first NUL before decoding. DOS times are unpacked into
 * calendar fields and share one calendar conversion, while Mac times only need their epoch moved.
 */
#include "relic/listing.hpp"

#include <algorithm>

#include "codecs/utf8.hpp"

namespace relic {

std::string normalize_path(std::string_view name) {
    std::string out;
    size_t start = 0;
    // The bound is inclusive so that the step past a final separator or the end of the name closes
    // the loop. "/a\.\b//c" becomes "a/b/c", and a name of only separators and dots becomes empty,
    // which callers must expect.
    while (start <= name.size()) {
        size_t end = start;
        while (end < name.size() && name[end] != '/' && name[end] != '\\') ++end;
        std::string_view part = name.substr(start, end - start);
        if (!part.empty() && part != ".") {
            if (!out.empty()) out += '/';
            out += part;
        }
        start = end + 1;
    }
    return out;
}

std::string utf16le_to_string(std::span<const uint8_t> bytes) { return codecs::utf16le_to_utf8(bytes); }

std::string decode_name_bytes(std::span<const uint8_t> bytes) {
    std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (codecs::is_valid_utf8(bytes)) return std::string(view);
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        if (b < 0x80) {
            out += char(b);
        } else {
            // Code points 0x80 to 0xFF take exactly two UTF-8 bytes: 0xE9 becomes 0xC3 0xA9. That
            // is why twice the input length is reserved.
            out += char(0xC0 | (b >> 6));
            out += char(0x80 | (b & 0x3F));
        }
    }
    return out;
}

std::string join_path(std::string_view parent, std::string_view name) {
    if (parent.empty()) return std::string(name);
    if (name.empty()) return std::string(parent);
    std::string out(parent);
    out += '/';
    out += name;
    return out;
}

std::optional<Time> civil_to_unix(int64_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                                  uint32_t second) {
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 61) return std::nullopt;
    // Days from the civil date: years begin in March, so the leap day ends a year; eras of 400 years.
    const int64_t y = year - (month <= 2 ? 1 : 0);
    // Division truncates toward zero, so negative years are shifted to round down: year -1 belongs
    // to era -1 as its year 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t mp = month > 2 ? month - 3 : month + 9;
    // Gives the days before a month counted from March, so April (1) starts at 31. For 2024-02-29,
    // y is 2023, doy 365 and doe 8765, which makes 19782 days since 1970.
    const int64_t doy = (153 * mp + 2) / 5 + int64_t(day) - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days = era * 146097 + doe - 719468;
    return Time{days * 86400 + int64_t(hour) * 3600 + int64_t(minute) * 60 + int64_t(second), 0};
}

std::optional<Time> dos_time_to_unix(uint32_t packed) {
    if (packed == 0) return std::nullopt;
    // Seconds are stored halved: a field of 30 gives 60 and still passes, 31 gives 62 and is
    // refused. 0x585D63C5 is 2024-02-29 12:30:10, taken as it stands with no time zone applied.
    return civil_to_unix(int64_t(packed >> 25) + 1980, (packed >> 21) & 0x0F, (packed >> 16) & 0x1F,
                         (packed >> 11) & 0x1F, (packed >> 5) & 0x3F, (packed & 0x1F) * 2);
}

std::optional<Time> mac_time_to_unix(uint32_t seconds) {
    if (seconds == 0) return std::nullopt;
    // Widened to signed first, so that dates before 1970 come out negative.
    return Time{int64_t(seconds) - 2082844800, 0};
}

PayloadKind sniff_payload(std::span<const uint8_t> h) {
    auto starts = [&](std::initializer_list<uint8_t> sig) {
        return h.size() >= sig.size() && std::equal(sig.begin(), sig.end(), h.begin());
    };
    if (h.size() < 2) return PayloadKind::Unknown;
    if (starts({'p', 'b', 'z', 'x'})) return PayloadKind::Pbzx;
    if (starts({0x1F, 0x8B})) return PayloadKind::Gzip;
    if (h.size() < 3) return PayloadKind::Unknown;
    if (starts({'B', 'Z', 'h'})) return PayloadKind::Bzip2;
    if (starts({0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00})) return PayloadKind::Xz;
    if (starts({0x28, 0xB5, 0x2F, 0xFD})) return PayloadKind::Zstd;
    if (starts({0x5D, 0x00, 0x00})) return PayloadKind::Lzma;
    return PayloadKind::Unknown;
}

namespace {

std::span<const uint8_t> until_nul(std::span<const uint8_t> bytes) {
    auto nul = std::find(bytes.begin(), bytes.end(), uint8_t(0));
    return bytes.first(size_t(nul - bytes.begin()));
}

}  // namespace

std::string ace::decode_name(std::span<const uint8_t> bytes) {
    std::string name = decode_name_bytes(until_nul(bytes));
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

arj::NameComment arj::split_name_comment(std::span<const uint8_t> tail) {
    // The first byte counts itself in the fixed part, so a value of 30 puts the name at byte 30.
    if (tail.empty() || tail.size() <= tail[0]) return {};
    auto rest = tail.subspan(tail[0]);
    auto name = until_nul(rest);
    // A name that fills the rest had no NUL after it, and stepping over one would leave the span.
    auto after = name.size() < rest.size() ? rest.subspan(name.size() + 1) : std::span<const uint8_t>{};
    return {decode_name_bytes(name), decode_name_bytes(until_nul(after))};
}

std::string cpt::decode_comment(std::span<const uint8_t> catalogue, size_t n) {
    return decode_name_bytes(catalogue.subspan(7, n));
}

void util::implied_parents(std::string_view name, std::unordered_set<std::string>& seen,
                           std::vector<std::string>& out) {
    std::string_view prefix = name;
    for (;;) {
        size_t slash = prefix.rfind('/');
        if (slash == std::string_view::npos || slash == 0) return;
        prefix = prefix.substr(0, slash);
        const size_t parent_slash = prefix.rfind('/');
        const std::string_view last = parent_slash == std::string_view::npos ? prefix : prefix.substr(parent_slash + 1);
        if (last == "..") continue;
        // Stopping here relies on add_implied_dirs passing listed folders through as well: a file
        // "a/b/c" stops at a listed "a/b", and that folder's own entry then adds "a".
        if (!seen.emplace(prefix).second) return;
        out.emplace_back(prefix);
    }
}

}  // namespace relic
