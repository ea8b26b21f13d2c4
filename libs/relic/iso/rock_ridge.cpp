/*
 * Walks the tagged entries of a System Use area and gathers what they say about one directory
 * record. An area is read to its end first; only then is the continuation it named loaded, parsed
 * by the same function one level deeper, and merged in behind the area's own values. Symbolic link
 * targets are assembled piece by piece in a helper that lives as long as one area. Time stamps of
 * both lengths end up in the same conversion from local time to UTC.
 */
#include "relic/iso/rock_ridge.hpp"

#include <limits>
#include <vector>

#include "codecs/bytes.hpp"
#include "codecs/utf8.hpp"
#include "relic/listing.hpp"

namespace relic::iso {

namespace {

constexpr uint32_t ISO_BLOCK = 2048;

bool is(std::span<const uint8_t> entry, char a, char b) { return entry[0] == uint8_t(a) && entry[1] == uint8_t(b); }

// The offset counts quarter hours east of UTC, so it is subtracted: local 10:00 with offset 4
// loses 3600 seconds and becomes 09:00. A byte of 0xF0 reads as -16 and adds four hours.
std::optional<Time> apply_offset(std::optional<Time> local, int8_t quarter_hours) {
    if (!local) return std::nullopt;
    int64_t seconds = 0;
    if (__builtin_sub_overflow(local->seconds, int64_t(quarter_hours) * 900, &seconds)) return std::nullopt;
    return Time{seconds, 0};
}

// Sixteen digits and an offset byte; the hundredths at 14 and 15 are skipped. One unreadable field
// voids the whole stamp.
std::optional<Time> long_stamp_time(std::span<const uint8_t> s) {
    auto field = [&](size_t at, size_t n) { return parse_digits(s.subspan(at, n)); };
    auto year = field(0, 4), month = field(4, 2), day = field(6, 2), hour = field(8, 2), minute = field(10, 2),
         second = field(12, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    return apply_offset(civil_to_unix(*year, *month, *day, *hour, *minute, *second), int8_t(s[16]));
}

// Symbolic-link components gathered over the SL entries of one area.
struct LinkParts {
    std::vector<std::string> done;
    std::string current;
    bool absolute = false;
    bool seen = false;

    void add_entry(std::span<const uint8_t> entry) {
        seen = true;
        size_t at = 5;
        while (at + 2 <= entry.size()) {
            const uint8_t flags = entry[at], length = entry[at + 1];
            std::span<const uint8_t> content;
            // A component that claims more bytes than the entry has contributes no text, and the
            // step below then carries the position past the end, which stops the loop.
            if (at + 2 + length <= entry.size()) content = entry.subspan(at + 2, length);
            at += 2 + size_t(length);
            if (flags & 0x02) {
                current += ".";
            } else if (flags & 0x04) {
                current += "..";
            } else if (flags & 0x08) {
                // A root component restarts the path, and the slash comes from the absolute flag
                // instead of an empty part. Root, "usr", parent, "lib" gives "/usr/../lib".
                done.clear();
                current.clear();
                absolute = true;
                continue;
            } else {
                current += codecs::utf8_lossy(content);
            }
            // With bit 0 set the component goes on in the next record, possibly in the next SL
            // entry, so the text stays in current.
            if (!(flags & 0x01)) {
                done.push_back(std::move(current));
                current.clear();
            }
        }
    }

    std::optional<std::string> target() {
        if (!seen) return std::nullopt;
        // Text still waiting for a continuation that never came is kept as the last part.
        if (!current.empty()) done.push_back(std::move(current));
        std::string out = absolute ? "/" : "";
        for (size_t i = 0; i < done.size(); ++i) {
            if (i) out += '/';
            out += done[i];
        }
        return out;
    }
};

template <class T>
void fill_absent(std::optional<T>& mine, std::optional<T>& theirs) {
    if (!mine && theirs) mine = std::move(theirs);
}

}  // namespace

std::optional<uint32_t> parse_digits(std::span<const uint8_t> digits) {
    if (!digits.empty() && digits[0] == '+') digits = digits.subspan(1);
    if (digits.empty()) return std::nullopt;
    uint32_t value = 0;
    for (uint8_t c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        // The builtins report wrapping, so "4294967296" gives nothing rather than 0.
        if (__builtin_mul_overflow(value, 10u, &value) || __builtin_add_overflow(value, uint32_t(c - '0'), &value))
            return std::nullopt;
    }
    return value;
}

std::optional<Time> short_stamp_time(std::span<const uint8_t, 7> s) {
    if (s[1] == 0) return std::nullopt;
    return apply_offset(civil_to_unix(int64_t(s[0]) + 1900, s[1], s[2], s[3], s[4], s[5]), int8_t(s[6]));
}

void parse_system_use(const SharedSource& source, uint32_t skip, std::span<const uint8_t> area, RockRidge& out,
                      uint32_t nesting, uint64_t* budget) {
    // Names are gathered as bytes so that a character split over two NM entries survives.
    std::optional<std::string> name_bytes;
    LinkParts link;
    struct Continuation {
        uint32_t block, offset, length;
    };
    std::optional<Continuation> continuation;

    size_t at = std::min<size_t>(skip, area.size());
    while (at + 4 <= area.size()) {
        const uint8_t length = area[at + 2];
        // The length includes the four header bytes. A smaller one could leave the position
        // standing still, and a zero would loop forever.
        if (length < 4 || at + length > area.size()) break;
        const auto entry = area.subspan(at, length);
        at += length;
        if (is(entry, 'S', 'T')) break;
        if (is(entry, 'C', 'E') && length >= 28) {
            // Numbers are stored little-endian and then big-endian, hence the steps of 8 bytes;
            // only the first copy is read. A later CE replaces an earlier one.
            continuation = Continuation{codecs::le32(&entry[4]), codecs::le32(&entry[12]), codecs::le32(&entry[20])};
        } else if (is(entry, 'C', 'L') && length >= 12) {
            out.child_link = codecs::le32(&entry[4]);
        } else if (is(entry, 'N', 'M') && length > 4) {
            // These two flags stand for "." and "..", and such entries carry no name text.
            if (entry[4] & 0x06) continue;
            if (!name_bytes) name_bytes.emplace();
            name_bytes->append(reinterpret_cast<const char*>(entry.data() + 5), entry.size() - 5);
        } else if (is(entry, 'P', 'X') && length >= 12) {
            out.mode = codecs::le32(&entry[4]);
        } else if (is(entry, 'R', 'E')) {
            out.relocated = true;
        } else if (is(entry, 'S', 'L') && length >= 7) {
            link.add_entry(entry);
        } else if (is(entry, 'T', 'F') && length != 4) {
            const uint8_t flags = entry[4];
            const size_t stamp = (flags & 0x80) ? 17 : 7;
            if (!(flags & 0x02)) continue;
            // Stamps present are stored in flag order, so the modification time is first unless a
            // creation time precedes it. With flags 0x03 it starts at 5 + 7 = 12 and the entry
            // needs 19 bytes.
            const size_t start = 5 + ((flags & 0x01) ? stamp : 0);
            if (start + stamp > entry.size()) continue;
            out.mtime = stamp == 17 ? long_stamp_time(entry.subspan(start, 17))
                                    : short_stamp_time(entry.subspan(start).first<7>());
        } else if (is(entry, 'Z', 'F') && length >= 16) {
            if (entry[4] == 'p' && entry[5] == 'z') out.zisofs_size = codecs::le32(&entry[8]);
        }
    }
    if (name_bytes) out.name = codecs::utf8_lossy(*name_bytes);
    if (auto target = link.target()) out.link_target = std::move(target);

    // The nesting limit also ends chains that point back at themselves: an area at level 8 is
    // still parsed, but its own continuation is not followed.
    if (!continuation || nesting >= MAX_CONTINUATION_NESTING || continuation->length > MAX_CONTINUATION_BYTES) return;
    if (budget) {
        // Compared before subtracting, since an unsigned budget would wrap to a huge allowance.
        if (continuation->length > *budget) return;
        *budget -= continuation->length;
    }
    auto more = source.read_exact_vec(uint64_t(continuation->block) * ISO_BLOCK + continuation->offset,
                                      continuation->length);
    if (!more) return;
    // Parsed into a separate record so that the merge can tell the two areas apart. Names are
    // joined in order, "long_na" and "me.txt" giving "long_name.txt"; for the other optional
    // fields the earlier area's value wins.
    RockRidge next;
    parse_system_use(source, 0, *more, next, nesting + 1, budget);
    if (next.name) out.name = out.name.value_or("") + *next.name;
    fill_absent(out.mode, next.mode);
    fill_absent(out.link_target, next.link_target);
    fill_absent(out.mtime, next.mtime);
    fill_absent(out.child_link, next.child_link);
    fill_absent(out.zisofs_size, next.zisofs_size);
    out.relocated = out.relocated || next.relocated;
}

}  // namespace relic::iso
