/*
 * Takes a stored tar member's headers apart and puts them together again for a given name, link
 * target and data length. read_stored_member walks the extension records up to the member's
 * header, collecting PAX pairs and the raw 512 bytes. rebuilt_headers edits a copy of those bytes
 * and chooses, by archive flavour, between PAX records and GNU long records for names that do not
 * fit. Fields it does not touch, such as mode and owner, keep their stored bytes.
 */
#include "arkiv/backend/tar/kept_member.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "arkiv/backend/tar/header_writer.hpp"
#include "arkiv/backend/tar/records.hpp"

namespace arkiv::backend::tar {

namespace {

constexpr size_t PREFIX_FIELD = 155;
constexpr uint64_t OCTAL_SIZE_LIMIT = uint64_t(1) << 33;  // 11 octal digits

uint64_t padded(uint64_t n) { return (n + RECORD - 1) / RECORD * RECORD; }

Error corrupt() { return Error::corrupt("tar member headers changed since the archive was read"); }

// Appends to out, so several 'x' records add up in stored order. In "12 path=abc\n" the space is
// at 2 and the record is the 12 - 2 - 2 = 8 bytes "path=abc"; the len > space + 1 test keeps that
// subtraction from going below zero.
bool parse_pax_records(std::string_view text, std::vector<std::pair<std::string, std::string>>& out) {
    while (!text.empty()) {
        const size_t space = text.find(' ');
        if (space == std::string_view::npos) return false;
        uint64_t len = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + space, len);
        if (ec != std::errc() || end != text.data() + space || len <= space + 1 || len > text.size() ||
            text[size_t(len) - 1] != '\n')
            return false;
        std::string_view record = text.substr(space + 1, size_t(len) - space - 2);
        text.remove_prefix(size_t(len));
        const size_t eq = record.find('=');
        if (eq == std::string_view::npos) return false;
        out.emplace_back(std::string(record.substr(0, eq)), std::string(record.substr(eq + 1)));
    }
    return true;
}

// "len key=value\n", where len counts the whole record including its own digits.
void put_pax_record(std::string& out, std::string_view key, std::string_view value) {
    const size_t body = 1 + key.size() + 1 + value.size() + 1;
    size_t len = body + 1;
    // Counting the length's own digits can make the number longer, so this repeats until it
    // settles: a body of 98 bytes goes 99, 100, 101, and 101 has three digits, 3 + 98 = 101.
    for (size_t total; (total = std::to_string(len).size() + body) != len;) len = total;
    out += std::to_string(len);
    out += ' ';
    out += key;
    out += '=';
    out += value;
    out += '\n';
}

// Has to run after the last change to the header, since the sum covers the whole block.
void put_checksum(std::array<uint8_t, RECORD>& h) {
    std::memset(&h[148], ' ', 8);
    uint32_t sum = 0;
    for (uint8_t b : h) sum += b;
    for (int i = 5; i >= 0; --i, sum >>= 3) h[148 + size_t(i)] = uint8_t('0' + (sum & 7));
    h[154] = 0;
    h[155] = ' ';
}

// A POSIX name cut at a "/" into a prefix of at most 155 and a name of at most 100 bytes.
std::optional<size_t> ustar_split(std::string_view name) {
    if (name.size() <= NAME_FIELD) return std::nullopt;
    for (size_t slash = name.find('/'); slash != std::string_view::npos; slash = name.find('/', slash + 1)) {
        if (slash > PREFIX_FIELD) break;
        // The slash itself is stored in neither field. In a 120-byte name with slashes at 10 and
        // 30, the first leaves 109 bytes, too many, and the second leaves 89, so 30 is returned.
        if (slash > 0 && name.size() - slash - 1 <= NAME_FIELD && name.size() - slash - 1 > 0) return slash;
    }
    return std::nullopt;
}

// An extension record (type 'x', 'L' or 'K') carrying `data`, its fields taken from the member.
void extension(std::vector<uint8_t>& out, const std::array<uint8_t, RECORD>& member, char type, std::string_view name,
               std::string_view data, bool posix) {
    std::array<uint8_t, RECORD> h{};
    put_text(&h[0], NAME_FIELD, name);
    put_number(&h[100], 8, 0644);
    put_number(&h[108], 8, 0);
    put_number(&h[116], 8, 0);
    put_number(&h[124], 12, data.size());
    std::memcpy(&h[136], &member[136], 12);
    h[156] = uint8_t(type);
    // The POSIX literal is in two pieces because "\000" in one would be read as a single octal
    // escape.
    std::memcpy(&h[257], posix ? "ustar\0" "00" : "ustar  \0", 8);
    put_checksum(h);
    append(out, h);
    const size_t start = out.size();
    append(out, {reinterpret_cast<const uint8_t*>(data.data()), data.size()});
    out.resize(start + size_t(padded(data.size())), 0);
}

}  // namespace

Result<StoredMember> read_stored_member(const codecs::io::File& archive, uint64_t header_offset, uint64_t archive_size) {
    StoredMember m;
    uint64_t at = header_offset;
    for (;;) {
        // Testing at > archive_size first keeps the subtraction from wrapping; a padded extension
        // can push at past the end.
        if (at > archive_size || archive_size - at < RECORD) return fail(corrupt());
        if (!archive.pread_exact(m.header, at)) return fail(corrupt());
        if (!checksum_ok(m.header)) return fail(corrupt());
        const char type = char(m.header[156]);
        at += RECORD;
        if (type != 'x' && type != 'X' && type != 'L' && type != 'K') break;
        auto size = parse_number(std::span(m.header).subspan(124, 12));
        if (!size || *size < 0 || uint64_t(*size) > MAX_EXTENSION || uint64_t(*size) > archive_size - at)
            return fail(corrupt());
        // Long names are written again from the name; PAX records are kept, less those rebuilt.
        if (type == 'x' || type == 'X') {
            std::string text(size_t(*size), '\0');
            if (!archive.pread_exact({reinterpret_cast<uint8_t*>(text.data()), text.size()}, at)) return fail(corrupt());
            if (!parse_pax_records(text, m.pax)) return fail(corrupt());
        }
        at += padded(uint64_t(*size));
    }
    m.after_header = at;
    return m;
}

std::vector<uint8_t> rebuilt_headers(const StoredMember& member, std::string_view name,
                                     const std::optional<std::string>& link, uint64_t stored_size) {
    std::array<uint8_t, RECORD> h = member.header;
    // A GNU-style header that came with PAX records counts as posix too, so its long names go into
    // PAX records.
    const bool posix = std::memcmp(&h[257], "ustar\0", 6) == 0 || !member.pax.empty();
    std::string pax;
    for (const auto& [key, value] : member.pax) {
        if (key == "path" || key == "linkpath" || key == "size") continue;
        // A PAX sparse file's real name is this record; it follows a rename.
        put_pax_record(pax, key, key == "GNU.sparse.name" ? name : std::string_view(value));
    }
    std::vector<uint8_t> out;
    std::vector<uint8_t> long_records;

    const bool ustar = std::memcmp(&h[257], "ustar\0", 6) == 0;
    // A stale prefix would be joined to the new name by readers. GNU headers use these bytes for
    // other fields, so there they are left alone.
    if (ustar) std::memset(&h[345], 0, PREFIX_FIELD);
    if (name.size() <= NAME_FIELD) {
        put_text(&h[0], NAME_FIELD, name);
    } else if (auto split = ustar ? ustar_split(name) : std::nullopt) {
        put_text(&h[345], PREFIX_FIELD, name.substr(0, *split));
        put_text(&h[0], NAME_FIELD, name.substr(*split + 1));
    } else {
        // The field holds the first 100 bytes; the extra record carries the full name.
        put_text(&h[0], NAME_FIELD, name);
        if (posix) put_pax_record(pax, "path", name);
        else extension(long_records, h, 'L', "././@LongLink", std::string(name) + '\0', false);
    }
    const std::string_view target = link ? std::string_view(*link) : std::string_view();
    put_text(&h[157], NAME_FIELD, target);
    if (target.size() > NAME_FIELD) {
        if (posix) put_pax_record(pax, "linkpath", target);
        else extension(long_records, h, 'K', "././@LongLink", std::string(target) + '\0', false);
    }
    put_number(&h[124], 12, stored_size);  // base-256 when it does not fit in octal
    if (stored_size >= OCTAL_SIZE_LIMIT && posix) put_pax_record(pax, "size", std::to_string(stored_size));
    put_checksum(h);

    // Built last, because the name, link and size steps above may have added records to pax.
    if (!pax.empty()) {
        // The search starts before a trailing slash, so "dir/sub/" gives "sub/". The fixed part
        // "./PaxHeaders/" is 13 bytes, which leaves 87 for the base.
        const std::string_view base = name.substr(name.rfind('/', name.size() > 1 ? name.size() - 2 : 0) + 1);
        extension(out, h, 'x', "./PaxHeaders/" + std::string(base.substr(0, NAME_FIELD - 13)), pax, true);
    }
    append(out, long_records);
    append(out, h);
    return out;
}

}  // namespace arkiv::backend::tar
