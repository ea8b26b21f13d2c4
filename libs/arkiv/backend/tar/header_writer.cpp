/*
 * Builds the 512-byte records that go ahead of a member's data in a GNU tar archive.
 * header_records is the way in: it puts a long-name or long-link record first when the text is
 * over 100 bytes, then the member's own header, and both kinds of header block come from header().
 * The checksum is summed once the other fields are in place.
 */
#include "arkiv/backend/tar/header_writer.hpp"

#include <algorithm>
#include <cstring>

namespace arkiv::backend::tar {

namespace {

constexpr char LONG_NAME = 'L';
constexpr char LONG_LINK = 'K';

using HeaderBlock = std::array<uint8_t, RECORD>;

HeaderBlock header(std::string_view name, uint32_t mode, uint64_t size, int64_t mtime, char type,
                   std::string_view link_target) {
    HeaderBlock h{};
    put_text(&h[0], NAME_FIELD, name);
    put_number(&h[100], 8, mode);
    put_number(&h[108], 8, 0);
    put_number(&h[116], 8, 0);
    put_number(&h[124], 12, size);
    // Times before the epoch are stored as 0, because the unsigned conversion would turn -1 into
    // 2^64 - 1.
    put_number(&h[136], 12, uint64_t(std::max<int64_t>(mtime, 0)));
    h[156] = uint8_t(type);
    put_text(&h[157], NAME_FIELD, link_target);
    put_text(&h[257], 8, std::string_view("ustar  \0", 8));
    // The checksum is defined over the header with its own field read as eight spaces, so they go
    // in before the sum.
    std::memset(&h[148], ' ', 8);
    uint32_t sum = 0;
    for (uint8_t b : h) sum += b;
    // Six octal digits, a NUL and a space, as GNU tar writes it.
    for (int i = 5; i >= 0; --i, sum >>= 3) h[148 + size_t(i)] = uint8_t('0' + (sum & 7));
    h[154] = 0;
    h[155] = ' ';
    return h;
}

// A text too long for its field goes into a record of its own, NUL-terminated, before the header.
void long_record(std::vector<uint8_t>& out, char type, std::string_view text) {
    append(out, header("././@LongLink", 0644, text.size() + 1, 0, type, {}));
    const size_t start = out.size();
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
    // Rounds the text up to whole records: a 150-byte name and its NUL make 151 bytes, padded to
    // 512.
    out.resize(start + (out.size() - start + RECORD - 1) / RECORD * RECORD, 0);
}

}  // namespace

void put_text(uint8_t* field, size_t width, std::string_view text) {
    std::memset(field, 0, width);
    if (!text.empty()) std::memcpy(field, text.data(), std::min(width, text.size()));
}

void put_number(uint8_t* field, size_t width, uint64_t value) {
    std::memset(field, 0, width);
    const size_t digits = width - 1;
    // Width 12 leaves 11 octal digits, so values below 2^33 are written in octal. The 22-digit
    // test comes first, since shifting a 64-bit value by 66 is undefined.
    if (digits >= 22 || value < (uint64_t(1) << (3 * digits))) {
        for (size_t i = digits; i-- > 0; value >>= 3) field[i] = uint8_t('0' + (value & 7));
        return;
    }
    field[0] = 0x80;
    for (size_t i = 0; i < 8; ++i) field[width - 1 - i] = uint8_t(value >> (8 * i));
}

std::vector<uint8_t> header_records(const HeaderFields& f) {
    std::vector<uint8_t> out;
    if (f.name.size() > NAME_FIELD) long_record(out, LONG_NAME, f.name);
    if (f.link_target.size() > NAME_FIELD) long_record(out, LONG_LINK, f.link_target);
    append(out, header(f.name, f.mode, f.size, f.mtime, f.type, f.link_target));
    return out;
}

}  // namespace arkiv::backend::tar
