/*
 * Turns a row's values into the short strings shown in the table, with an empty string standing
 * for a value the row lacks. cell_text chooses by column and hands the ratio and checksum columns
 * to ratio_text and crc_text. elide_middle is separate from the columns: it writes already decoded
 * characters back as UTF-8, and the grid's name fitting calls it with different counts.
 */
#include "vitrine/table/cells.hpp"

#include <fmt/format.h>
#include <chrono>

#include "codecs/utf8.hpp"
#include "vitrine/text.hpp"

namespace vitrine::table {

std::string ratio_text(std::optional<uint64_t> size, std::optional<uint64_t> packed) {
    if (!size || !packed || *size == 0) return {};
    // 300 packed from 1200 gives 0.25 * 100, shown as "25%"; the test above keeps a zero size out
    // of the division.
    const float percent = float(*packed) / float(*size) * 100.0f;
    return fmt::format("{:.0f}%", percent);
}

std::string crc_text(std::optional<uint32_t> crc) { return crc ? fmt::format("{:08X}", *crc) : std::string(); }

std::string cell_text(const viewer::Row& row, ListingColumn column) {
    switch (column) {
        case ListingColumn::Name: return std::string(row.name);
        case ListingColumn::Size: return row.size ? format_size(*row.size) : std::string();
        case ListingColumn::Packed: return row.packed ? format_size(*row.packed) : std::string();
        case ListingColumn::Ratio: return ratio_text(row.size, row.packed);
        case ListingColumn::Type: return std::string(row.type_text);
        case ListingColumn::Modified: {
            if (!row.modified) return {};
            using namespace std::chrono;
            // An archive may store any 64-bit time; past what the clock's ticks hold it reads "?".
            constexpr int64_t limit = duration_cast<seconds>(system_clock::duration::max()).count() - 1;
            // The test comes before the conversion because turning too many seconds into clock
            // ticks would overflow. The second taken off the limit leaves room for the nanoseconds
            // added below.
            if (row.modified->seconds > limit || row.modified->seconds < -limit) return "?";
            return format_local_time(system_clock::time_point(duration_cast<system_clock::duration>(
                seconds(row.modified->seconds) + nanoseconds(row.modified->nanoseconds))));
        }
        case ListingColumn::Crc: return crc_text(row.crc);
        case ListingColumn::Method: return row.method ? std::string(*row.method) : std::string();
        case ListingColumn::Attributes: return std::string(row.attributes);
    }
    return {};
}

std::string elide_middle(std::span<const char32_t> characters, size_t k) {
    k = std::min(k, characters.size());
    // An odd k gives its extra character to the front: k = 5 keeps 3 at the head and 2 at the
    // tail.
    const size_t tail = k / 2, head = k - tail;
    std::string text;
    for (char32_t c : characters.first(head)) codecs::append_utf8(text, c);
    text += "\xe2\x80\xa6";
    for (char32_t c : characters.last(tail)) codecs::append_utf8(text, c);
    return text;
}

}  // namespace vitrine::table
