/*
 * Turns numbers and times into the byte forms that ISO 9660 structures hold. The put functions
 * append to a growing buffer, the set functions overwrite bytes already there, and both date
 * encoders split their seconds with civil before limiting the year to what their field can
 * express.
 */
#include "arkiv/backend/iso/records.hpp"

#include <algorithm>
#include <cstdio>

#include "codecs/bytes.hpp"

namespace arkiv::backend::iso {
namespace {

struct Civil {
    int64_t year;
    unsigned month, day, hour, minute, second;
};

// The proleptic Gregorian date of a count of seconds since 1970, negative ones too.
Civil civil(int64_t seconds) {
    // Division truncates toward zero, so a negative remainder borrows a day: -1 gives day 0 and
    // rest -1, which become day -1 and 86399, or 1969-12-31 23:59:59.
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Days to year/month/day, counted from 0000-03-01 in 400-year eras.
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = uint64_t(days - era * 146097);
    const uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const uint64_t mp = (5 * doy + 2) / 153;
    const auto day = unsigned(doy - (153 * mp + 2) / 5 + 1);
    const auto month = unsigned(mp < 10 ? mp + 3 : mp - 9);
    // Counted years start in March, so January and February belong to the next calendar year:
    // second 0 has yoe 369, era 4 and month 1, giving 369 + 1600 + 1 = 1970.
    const int64_t year = int64_t(yoe) + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day, unsigned(rest / 3600), unsigned(rest / 60 % 60), unsigned(rest % 60)};
}

}  // namespace

void put_both32(std::vector<uint8_t>& out, uint32_t value) {
    codecs::put_le32(out, value);
    codecs::put_be32(out, value);
}

void put_both16(std::vector<uint8_t>& out, uint16_t value) {
    codecs::put_le16(out, value);
    codecs::put_be16(out, value);
}

void set_both32(uint8_t* at, uint32_t value) {
    codecs::set_le32(at, value);
    codecs::set_be32(at + 4, value);
}

void set_both16(uint8_t* at, uint16_t value) {
    codecs::set_le16(at, value);
    codecs::set_be16(at + 2, value);
}

std::array<uint8_t, 7> recording_date(const std::optional<Timestamp>& time) {
    const Civil c = civil(time ? time->seconds : 0);
    // Only the year is limited: a time on 1899-12-31 is recorded as 1900-12-31.
    const int64_t year = std::clamp<int64_t>(c.year, 1900, 2155);
    return {uint8_t(year - 1900), uint8_t(c.month), uint8_t(c.day), uint8_t(c.hour), uint8_t(c.minute),
            uint8_t(c.second), 0};
}

std::array<uint8_t, 17> descriptor_date(int64_t seconds) {
    const Civil c = civil(seconds);
    const int64_t year = std::clamp<int64_t>(c.year, 0, 9999);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02u%02u%02u%02u%02u00", int(year), c.month, c.day, c.hour, c.minute,
                  c.second);
    std::array<uint8_t, 17> out{};
    std::copy_n(text, 16, out.begin());
    return out;
}

}  // namespace arkiv::backend::iso
