/*
 * Builds a listing from a chain of fixed-size headers and copies stored members back out. open
 * walks the source from position 0 and turns a header into an Entry for the listing and a Locator
 * for its payload, kept at the same index of one table. The archive object takes over the table
 * and the source, and extract follows the Locator to copy the bytes and compare their CRC-32 when
 * the header gave one. Listing does not read payloads, so a damaged one shows up at extraction.
 */
#include "relic/wpress/wpress.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/checksum.hpp"
#include "codecs/utf8.hpp"
#include "relic/listing.hpp"
#include "relic/util/copy.hpp"

namespace relic::wpress {

namespace {

// The fields below fill the header without gaps: 0 + 255 = 255, + 14 = 269, + 12 = 281, + 4088 =
// 4369, + 8 = 4377. Changing one width moves the offsets after it and this total.
constexpr size_t HEADER_SIZE = 4377;
constexpr size_t NAME_AT = 0, NAME_SIZE = 255;
constexpr size_t SIZE_AT = 255, SIZE_SIZE = 14;
constexpr size_t TIME_AT = 269, TIME_SIZE = 12;
constexpr size_t PREFIX_AT = 281, PREFIX_SIZE = 4088;
constexpr size_t CRC_AT = 4369, CRC_SIZE = 8;

// What extract needs for the entry at the same index. Without a crc the copy goes unchecked;
// folder marks the implied directories, which have no payload.
struct Locator {
    std::optional<uint32_t> crc;
    uint64_t offset = 0;
    uint64_t size = 0;
    bool folder = false;
};

// The bytes of a text field before its first NUL.
std::span<const uint8_t> field_text(std::span<const uint8_t> header, size_t at, size_t size) {
    auto field = header.subspan(at, size);
    auto nul = std::find(field.begin(), field.end(), uint8_t(0));
    return field.first(size_t(nul - field.begin()));
}

// A view of the same bytes, not a copy, so it must not outlive the header buffer.
std::string_view as_text(std::span<const uint8_t> bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

std::string_view trimmed(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// An optional '+' and at least one digit of the given base, fitting in 64 bits.
std::optional<uint64_t> parse_unsigned(std::string_view s, unsigned base) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : s) {
        unsigned digit;
        if (c >= '0' && c <= '9') digit = unsigned(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') digit = unsigned(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F') digit = unsigned(c - 'A' + 10);
        else return std::nullopt;
        // Tests before multiplying, so value cannot wrap. In base 10, 1844674407370955161 followed
        // by 5 gives exactly UINT64_MAX and passes, while a following 6 lowers the bound to
        // 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / base) return std::nullopt;
        value = value * base + digit;
    }
    return value;
}

// The CRC field: empty, or fewer than eight zeros, means none; eight zeros are the CRC 0.
Result<std::optional<uint32_t>> read_crc_field(std::span<const uint8_t> field) {
    const auto bad = [] { return std::unexpected(Error::corrupt("bad .wpress CRC field")); };
    if (!codecs::is_valid_utf8(field)) return bad();
    std::string_view text = trimmed(as_text(field));
    if (text.empty()) return std::optional<uint32_t>();
    // "0000" stops here with no CRC; "00000000" has eight characters, goes on to the parser and
    // becomes a CRC of 0 that extract does compare.
    if (text.size() < 8 && text.find_first_not_of('0') == std::string_view::npos) return std::optional<uint32_t>();
    auto value = parse_unsigned(text, 16);
    if (!value || *value > UINT32_MAX) return bad();
    return std::optional<uint32_t>(uint32_t(*value));
}

// Unlike the numeric and CRC fields, a name with bad UTF-8 is converted instead of refused. The
// result is a separate string that stays valid after the header buffer is gone.
std::string clean_name(std::span<const uint8_t> field) { return normalize_path(codecs::utf8_lossy(as_text(field))); }

// Copies into the sink while keeping the CRC-32 of what passed.
class CrcWriter final : public codecs::io::Writer {
public:
    explicit CrcWriter(codecs::io::Writer& sink) : sink_(sink) {}
    codecs::io::IoResult<void> write(std::span<const uint8_t> data) override {
        crc_.update(data);
        return sink_.write(data);
    }
    codecs::io::IoResult<void> flush() override { return sink_.flush(); }
    uint32_t crc() const { return crc_.value(); }

private:
    // Borrowed: the sink must outlive this writer, which extract keeps on its stack for one copy.
    codecs::io::Writer& sink_;
    codecs::Crc32 crc_;
};

class WpressArchive final : public Archive {
public:
    WpressArchive(SharedSource source, EntryTable<Locator> table) : source_(std::move(source)), table_(std::move(table)) {
        info_.format_name = "Wpress";
        // Reads the member, since the parameter source has already been moved from.
        info_.physical_size = source_.len();
    }

    const ArchiveInfo& info() const override { return info_; }
    std::span<const Entry> entries() const override { return table_.entries; }

    Result<uint64_t> extract(size_t index, PasswordBytes, codecs::io::Writer& sink, Progress& progress) override {
        if (index >= table_.entries.size()) return std::unexpected(index_out_of_range(index));
        const Locator& at = table_.locators[index];
        if (at.folder) return 0;
        CrcWriter out(sink);
        auto copied = util::copy_range(source_, at.offset, at.size, out, progress);
        if (!copied) return std::unexpected(copied.error());
        // The CRC is known once the last byte has passed, so on a mismatch the sink already holds
        // the bad data and the caller has to discard it.
        if (at.crc && out.crc() != *at.crc) return std::unexpected(Error::crc());
        return *copied;
    }

private:
    SharedSource source_;
    EntryTable<Locator> table_;
    ArchiveInfo info_;
};

}  // namespace

// Cuts at the NUL itself, so open hands it raw header slices. " 42 " gives 42, a field of blanks
// counts as missing, and "4 2" is bad because trimming touches just the ends.
Result<uint64_t> read_numeric_field(std::span<const uint8_t> field) {
    auto nul = std::find(field.begin(), field.end(), uint8_t(0));
    field = field.first(size_t(nul - field.begin()));
    if (!codecs::is_valid_utf8(field)) return std::unexpected(Error::corrupt("bad .wpress numeric field"));
    std::string_view text = trimmed(as_text(field));
    if (text.empty()) return std::unexpected(Error::corrupt("missing .wpress numeric field"));
    auto value = parse_unsigned(text, 10);
    if (!value) return std::unexpected(Error::corrupt("bad .wpress numeric field"));
    return *value;
}

Result<std::unique_ptr<Archive>> open(SharedSource source) {
    if (source.len() < HEADER_SIZE) return std::unexpected(Error::corrupt("file too small for .wpress"));
    EntryTable<Locator> table;
    uint64_t pos = 0;
    // The payload check below keeps pos within the source, so this subtraction cannot wrap. A tail
    // shorter than a header ends the listing without an error.
    while (source.len() - pos >= HEADER_SIZE) {
        auto header = source.read_exact_vec(pos, HEADER_SIZE);
        if (!header) return std::unexpected(header.error());
        if (std::all_of(header->begin(), header->end(), [](uint8_t b) { return b == 0; })) break;
        std::span<const uint8_t> h(*header);

        std::string name = clean_name(field_text(h, NAME_AT, NAME_SIZE));
        if (name.empty()) return std::unexpected(Error::corrupt("empty filename in .wpress header"));
        auto size = read_numeric_field(h.subspan(SIZE_AT, SIZE_SIZE));
        if (!size) return std::unexpected(size.error());
        auto time = read_numeric_field(h.subspan(TIME_AT, TIME_SIZE));
        if (!time) return std::unexpected(time.error());
        std::string prefix = clean_name(field_text(h, PREFIX_AT, PREFIX_SIZE));
        auto crc = read_crc_field(field_text(h, CRC_AT, CRC_SIZE));
        if (!crc) return std::unexpected(crc.error());

        const uint64_t offset = pos + HEADER_SIZE;
        // Compared by subtraction so that no sum can overflow. With pos 0 and size 10, the payload
        // is bytes 4377 to 4386 and the next header is read at 4387.
        if (*size > source.len() - offset) return std::unexpected(Error::corrupt("truncated .wpress payload"));
        Entry e;
        e.name = prefix.empty() || prefix == "." ? name : join_path(prefix, name);
        e.size = *size;
        e.packed_size = *size;
        e.method = "Store";
        // A time of 0 leaves mtime unset.
        if (*time != 0 && *time <= uint64_t(INT64_MAX)) e.mtime = Time{int64_t(*time), 0};
        e.crc32 = *crc;
        if (!e.name.empty()) table.push(std::move(e), Locator{*crc, offset, *size, false});
        pos = offset + *size;
    }
    // Tested before the implied directories are added; a source that begins with a zero header
    // ends here.
    if (table.entries.empty()) return std::unexpected(Error::corrupt("not a .wpress archive"));
    util::add_implied_dirs(table, Locator{std::nullopt, 0, 0, true});
    return std::make_unique<WpressArchive>(std::move(source), std::move(table));
}

}  // namespace relic::wpress
