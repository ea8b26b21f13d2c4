// The image as a whole (capsule, bare volume, flash image), the item store, GUID names, the flash
// descriptor's regions and the FFS volumes with their files.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "codecs/bytes.hpp"
#include "codecs/try.hpp"
#include "codecs/utf8.hpp"
#include "relic/uefi/uefi.hpp"
#include "relic/util/writers.hpp"

namespace relic::uefi {

namespace {

// A GUID in registry form, stored as its first three fields little-endian.
Guid parse_guid(std::string_view text) {
    // Expects 32 hex digits with optional dashes. The digits are first collected in text order and
    // then rearranged into stored order.
    Guid g{};
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '-') {
            ++i;
            continue;
        }
        // Setting bit 0x20 lowers a letter's case, so 'F' and 'f' both give 15.
        auto nibble = [](char c) { return uint8_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10); };
        bytes.push_back(uint8_t(nibble(text[i]) << 4 | nibble(text[i + 1])));
        i += 2;
    }
    // Reverses the first three fields and leaves the last eight bytes alone: FC1BCDB0-7D31 is
    // stored as B0 CD 1B FC 31 7D.
    const size_t order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (size_t i = 0; i < 16; ++i) g[i] = bytes[order[i]];
    return g;
}

struct KnownGuid {
    Guid guid;
    const char* name;
};

const std::vector<KnownGuid>& known_guids() {
    // Built on the first call and kept, so the texts are parsed once for the whole process.
    static const std::vector<KnownGuid> table = [] {
        const std::pair<const char*, const char*> rows[] = {
            {"FC1BCDB0-7D31-49AA-936A-A4600D9DD083", "CRC"},
            {"1BA0062E-C779-4582-8566-336AE8F78F09", "VolumeTopFile"},
            {"7E374E25-8E01-4FEE-87F2-390C23C606CD", "ACPI"},
            {"161BE597-E9C5-49DB-AE50-C462AB54EEDA", "ACPI2"},
            {"77AD7FDB-DF2A-4302-8898-C72E4CDBD0F4", "Main"},
            {"F5CF71AB-B04B-4B7E-988A-D8A0D498E692", "Intel32"},
            {"7A534591-37CE-4881-B3C9-713814F45D6B", "Intel64"},
            {"367AE684-335D-4671-A16D-899DBFEA6B88", "Intel32c"},
            {"24400798-3807-4A42-B413-A1ECEE205DD8", "Intel64c"},
            {"283FA2EE-532C-484D-9383-9F93B36F0B7E", "MacVolume"},
            {"98B8D59B-E8BA-48EE-98DD-C295392F1EDB", "MacUpdate.txt"},
            {"C3E36D09-8294-4B97-A857-D5288FE33E28", "MacName"},
            {"4A538818-5AE0-4EB2-B2EB-488B23657022", "Insyde"},
        };
        std::vector<KnownGuid> out;
        for (auto [text, name] : rows) out.push_back({parse_guid(text), name});
        return out;
    }();
    return table;
}

// The index must be 0, 1 or 2; these are the file systems whose files parse_volume can walk.
const Guid& ffs_guid(size_t i) {
    static const Guid guids[3] = {parse_guid("7A9354D9-0468-444A-81CE-0BF617D890DF"),
                                  parse_guid("8C8CE578-8A3D-4F1C-9935-896185C32DD3"),
                                  parse_guid("04ADEEAD-61FF-4D31-B6BA-64F8BF901F5A")};
    return guids[i];
}

bool accepted_ffs(const Guid& g) { return g == ffs_guid(0) || g == ffs_guid(1) || g == ffs_guid(2); }

const uint8_t DESCRIPTOR_SIGNATURE[20] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x5A, 0xA5, 0xF0, 0x0F};

bool has_descriptor(std::span<const uint8_t> b, uint64_t at) {
    // The position is compared with the size first, so the subtraction cannot wrap.
    return at <= b.size() && b.size() - at >= 20 && std::memcmp(b.data() + at, DESCRIPTOR_SIGNATURE, 20) == 0;
}

uint32_t first_field(const Guid& g) { return codecs::le32(g.data()); }

// Fills digits from the right and pads with zeros, so 0x1F at width 4 is "001F"; digits beyond the
// width are dropped.
std::string hex_upper(uint64_t v, int width) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s(size_t(width), '0');
    for (int i = width - 1; i >= 0; --i, v >>= 4) s[size_t(i)] = digits[v & 15];
    return s;
}

// One FFS file of a volume: its header checked against the bytes left.
struct FfsFile {
    Guid name;
    uint8_t type;
    uint8_t attributes;
    // Counts the 24-byte header and the two-byte tail, if there is one, as well as the data.
    uint64_t size;
};

// Reads without a bounds check: the caller makes sure that 24 bytes remain at p, and passes the
// result to check_ffs_file before relying on the size.
Result<FfsFile> read_ffs_header(std::span<const uint8_t> v, uint64_t p) {
    const uint8_t* h = v.data() + p;
    FfsFile f{guid_at(v, size_t(p)), h[18], h[19], uint64_t(h[20]) | uint64_t(h[21]) << 8 | uint64_t(h[22]) << 16};
    return f;
}

// Checks size, header sum, optional data sum, tail and state, in that order. The size comes first
// because the later checks read up to the file's end.
Result<void> check_ffs_file(std::span<const uint8_t> v, uint64_t p, const FfsFile& f) {
    const bool tail = f.attributes & 0x01;
    // Bit 0 of the attributes announces a two-byte tail, which raises the smallest possible file
    // from 24 to 26 bytes.
    if (f.size > v.size() - p || f.size < (tail ? 26u : 24u)) return structure();
    const uint8_t* h = v.data() + p;
    // Bytes 0 to 22 must add up to zero modulo 256, leaving out byte 17, which is not part of the
    // header's sum. The state at byte 23 is also left out.
    uint8_t sum = 0;
    for (size_t i = 0; i < 23; ++i)
        if (i != 17) sum = uint8_t(sum + h[i]);
    if (sum != 0) return structure();
    const uint8_t state = h[23];
    // With this attribute the whole file is summed, apart from the state byte and the tail, and
    // the sum must equal the state byte.
    if (f.attributes & 0x40) {
        uint8_t all = 0;
        for (uint64_t i = 0; i < f.size - (tail ? 2 : 0); ++i)
            if (i != 23) all = uint8_t(all + h[i]);
        if (all != state) return structure();
    }
    // The tail is the bitwise complement of the word at offset 16: 0x1234 there needs 0xEDCB at
    // the end.
    if (tail && (codecs::le16(h + f.size - 2) ^ codecs::le16(h + 16)) != 0xFFFF) return structure();
    // All three bits of 0x38 must be set and 0x04 clear, so 0xF8 passes while 0xF0 and 0xFC do
    // not.
    if ((state & 0x04) || (state & 0x38) != 0x38) return structure();
    return {};
}

// Appends one field of a framework capsule's description to the comment.
void add_description(std::string& comment, const char* label, std::span<const uint8_t> image, uint64_t at,
                     uint64_t limit) {
    // Reads a list of UTF-16 strings, each ended by a zero unit and the list by a second one: A,
    // 0, B, 0, 0 becomes two lines, "A" and "B". The limit also ends the list, even in the middle
    // of a string.
    std::string text;
    std::vector<uint8_t> line;
    bool dropped = false;
    uint64_t p = at;
    for (;;) {
        if (p + 2 > limit) break;
        const uint16_t unit = codecs::le16(image.data() + p);
        p += 2;
        if (unit == 0) {
            // Looks at the next unit without consuming it, to tell a separator from the end of the
            // list.
            const bool more = p + 2 <= limit && codecs::le16(image.data() + p) != 0;
            if (!more) break;
            text += codecs::utf16le_to_utf8(line) + "\n";
            line.clear();
            continue;
        }
        codecs::put_le16(line, unit);
        // A single string longer than 65536 units drops the whole field, including the lines
        // already read.
        if (line.size() / 2 > 65536) {
            dropped = true;
            break;
        }
    }
    if (dropped) return;
    text += codecs::utf16le_to_utf8(line);
    // Every field begins with a newline, so fields are separated; open strips the one at the very
    // start.
    if (!text.empty()) comment += std::string("\n") + label + ": " + text;
}

}  // namespace

Result<void> reserve(const ItemStore& store, uint64_t n) {
    // Compared by subtraction because adding a huge n to the total could wrap. The subtraction
    // cannot, since add_blob keeps the total within the limit. Nothing is set aside here; the
    // total grows in add_blob.
    if (n > MAX_STORE_BYTES - store.total) return std::unexpected(Error::unsupported("UEFI image too large"));
    return {};
}

Result<size_t> add_blob(ItemStore& store, std::vector<uint8_t> buffer) {
    // Checked again although callers reserve before they read or decode, as the store's limit
    // rests on this function.
    ZK_CHECK(reserve(store, buffer.size()));
    store.total += buffer.size();
    store.blobs.push_back(std::move(buffer));
    // Blobs are appended and not removed while parsing, so the index stays valid for items and
    // locators.
    return store.blobs.size() - 1;
}

Result<size_t> push_item(ItemStore& store, Item item) {
    if (store.items.size() >= MAX_ITEMS) return std::unexpected(Error::unsupported("too many UEFI items"));
    store.items.push_back(std::move(item));
    // Callers keep this index, not a reference: a later push may move the items.
    return store.items.size() - 1;
}

Result<size_t> push_container(ItemStore& store, Item item) {
    item.folder = true;
    item.length = 0;
    // Copied first because the item is moved away by the push.
    const auto parent = item.parent;
    ZK_TRY(index, push_item(store, std::move(item)));
    // build_listing reads this flag to keep GUID-named levels apart.
    if (parent) store.items[*parent].has_container_child = true;
    return index;
}

// The caller guarantees 16 bytes from the given position.
Guid guid_at(std::span<const uint8_t> bytes, size_t at) {
    Guid g;
    std::copy_n(bytes.data() + at, 16, g.begin());
    return g;
}

// The short form is the first field alone, such as FC1BCDB0. The full form swaps the first three
// fields back from little-endian and prints the last eight bytes in stored order, with a dash
// after the second of them.
std::string format_guid(const Guid& g, bool full) {
    std::string out = hex_upper(first_field(g), 8);
    if (!full) return out;
    out += "-" + hex_upper(codecs::le16(&g[4]), 4) + "-" + hex_upper(codecs::le16(&g[6]), 4) + "-";
    for (size_t i = 8; i < 16; ++i) {
        if (i == 10) out += "-";
        out += hex_upper(g[i], 2);
    }
    return out;
}

void guid_name(Item& item, const Guid& guid, bool full) {
    item.name = format_guid(guid, full);
    // A known name wins over the hex form even when the full one is asked for, so files with the
    // same known GUID are told apart by the counter in build_listing.
    for (const auto& k : known_guids())
        if (k.guid == guid) item.name = k.name;
    item.guid_named = true;
}

bool is_ffs_volume(std::span<const uint8_t> b) {
    // The size test comes first because the signature at 40 and the GUID at 16 are read directly.
    return b.size() >= 56 && std::memcmp(b.data() + 40, "_FVH", 4) == 0 && accepted_ffs(guid_at(b, 16));
}

// Lists the regions as items without a parent; their contents are not walked.
Result<void> parse_flash_descriptor(ItemStore& store, size_t blob, uint64_t d, uint64_t n) {
    const auto& b = store.blobs[blob];
    if (n < 32 || d > b.size() || b.size() - d < n || !has_descriptor(b, d)) return structure();
    static const char* names[8] = {"Descriptor", "BIOS", "ME", "GbE", "PDR", "Region5", "Region6", "Region7"};
    // Byte 22 gives the region table's position in units of 16 bytes, so a value of 4 means offset
    // 64.
    const uint64_t table = 16 * uint64_t(b[size_t(d + 22)]);
    for (uint64_t k = 0; k < 8 && table + 4 * k + 4 <= n; ++k) {
        const uint32_t entry = codecs::le32(b.data() + d + table + 4 * k);
        // Base and limit are 12-bit counts of 4096-byte blocks, and the limit is inclusive. The
        // entry 0x07FF0180 gives base 0x180 and limit 0x7FF, hence offset 0x180000 and length
        // 0x680000.
        const uint64_t base = entry & 0xFFF, limit = (entry >> 16) & 0xFFF;
        // A limit below the base marks an absent region. A region that starts inside the image but
        // ends beyond it is kept, and build_listing shortens it.
        if (limit < base || 4096 * base >= n) continue;
        Item item;
        item.name = names[k];
        item.blob = blob;
        item.offset = d + 4096 * base;
        item.length = 4096 * (limit - base + 1);
        ZK_CHECK(push_item(store, std::move(item)));
    }
    return {};
}

// n is the number of bytes handed over at v, and maximum bounds the length the volume itself
// declares. The two differ for a volume inside a raw file. The files found become items under
// walk.parent.
Result<void> parse_volume(ItemStore& store, size_t blob, uint64_t v, uint64_t n, uint64_t maximum,
                          const Walk& walk, uint32_t depth) {
    const auto whole = std::span<const uint8_t>(store.blobs[blob]);
    if (depth > MAX_DEPTH || n < 56 || v > whole.size() || whole.size() - v < n) return structure();
    const auto b = whole.subspan(size_t(v), size_t(n));
    // Positions are relative to the volume, and v turns them into blob offsets.
    auto plain = [&](std::string name, uint64_t at, uint64_t length) {
        Item item;
        item.parent = walk.parent;
        item.decoded = walk.decoded;
        item.method = walk.method;
        item.name = std::move(name);
        item.blob = blob;
        item.offset = v + at;
        item.length = length;
        return push_item(store, std::move(item));
    };
    // A volume with another file system is kept whole as one item. Its GUID goes in front of
    // "[VOL]", as in "Insyde[VOL]", unless all 16 bytes are 0xFF.
    if (!is_ffs_volume(b)) {
        Item probe;
        const Guid g = guid_at(b, 16);
        if (std::any_of(g.begin(), g.end(), [](uint8_t x) { return x != 0xFF; })) guid_name(probe, g, false);
        ZK_TRY(index, plain(probe.name + "[VOL]", 0, n));
        store.items[index].guid_named = probe.guid_named;
        return {};
    }
    const uint64_t f = codecs::le64(b.data() + 32);
    const uint32_t attributes = codecs::le32(b.data() + 44);
    const uint64_t h = codecs::le16(b.data() + 48);
    // The length is held against maximum and the end of the blob, not against n, since a nested
    // volume may run past the file that holds it. The header length must be a multiple of 8, which
    // also lets the 16-bit sum cover it exactly.
    if (!(attributes & 0x800) || h < 56 || h % 8 || h > f || f > maximum || f > whole.size() - v) return structure();
    const auto volume = whole.subspan(size_t(v), size_t(f));
    uint16_t sum = 0;
    // The header's 16-bit words, checksum included, must add up to zero modulo 65536.
    for (uint64_t i = 0; i + 1 < h; i += 2) sum = uint16_t(sum + codecs::le16(volume.data() + i));
    if (sum != 0) return structure();
    {
        // The block map is a list of 8-byte entries closed by a zero entry, which must end exactly
        // where the header does. With h = 72 there is one entry at 56 and the zero entry at 64.
        uint64_t at = 56;
        for (;;) {
            if (at + 8 > h) return structure();
            const bool end = codecs::le64(volume.data() + at) == 0;
            at += 8;
            if (end) break;
        }
        if (at != h) return structure();
    }
    // Files are named by the first GUID field; a later file in this volume with the same first
    // field gets the full form, so the two names differ.
    std::unordered_set<uint32_t> first_fields;
    uint64_t p = h;
    for (;;) {
        // Files start on 8-byte boundaries counted from the volume's start.
        p = (p + 7) & ~uint64_t(7);
        if (p > f || f - p < 24) break;
        // A header of nothing but 0xFF is free space and ends the file list. Anything else after
        // it is listed as one [junk] item, from the first differing byte to the volume's end.
        if (std::all_of(volume.begin() + ptrdiff_t(p), volume.begin() + ptrdiff_t(p + 24), [](uint8_t x) { return x == 0xFF; })) {
            auto junk = std::find_if(volume.begin() + ptrdiff_t(p), volume.end(), [](uint8_t x) { return x != 0xFF; });
            if (junk != volume.end()) {
                const uint64_t at = uint64_t(junk - volume.begin());
                ZK_CHECK(plain("[junk]", at, f - at));
            }
            return {};
        }
        ZK_TRY(file, read_ffs_header(volume, p));
        // Must precede the length calculation below, which would wrap for a file smaller than its
        // header and tail.
        ZK_CHECK(check_ffs_file(volume, p, file));
        const bool tail = file.attributes & 0x01;
        const uint64_t data_at = p + 24, data_len = file.size - 24 - (tail ? 2 : 0);
        Item item;
        item.parent = walk.parent;
        item.decoded = walk.decoded;
        item.method = walk.method;
        item.blob = blob;
        item.offset = v + data_at;
        item.length = data_len;
        guid_name(item, file.name, !first_fields.insert(first_field(file.name)).second);
        const auto data = volume.subspan(size_t(data_at), size_t(data_len));
        // Padding is worth an entry when it holds something other than 0xFF; empty padding is
        // skipped too.
        if (file.type == 0xF0) {
            if (!std::all_of(data.begin(), data.end(), [](uint8_t x) { return x == 0xFF; }))
                ZK_CHECK(push_item(store, std::move(item)));
        } else if (file.type == 0x01) {
            if (data.size() >= 56 && is_ffs_volume(data)) {
                ZK_TRY(container, push_container(store, std::move(item)));
                // The inner volume may declare a length beyond this file's data, up to the outer
                // volume's end less the tail.
                const uint64_t room = f - data_at - (tail ? 2 : 0);
                ZK_CHECK(parse_volume(store, blob, v + data_at, data_len, room, Walk{container, walk.decoded, walk.method},
                                      depth + 1));
            } else {
                ZK_CHECK(push_item(store, std::move(item)));
            }
        } else {
            // Copied before the move, with its data range intact, because the folder loses its
            // length. If the sections turn out malformed, the folder keeps what was read and this
            // copy offers the file's raw data next to it.
            Item error_item = item;
            ZK_TRY(container, push_container(store, std::move(item)));
            // Together with the step from a section to its volume, each volume nested this way
            // uses three of the MAX_DEPTH levels.
            ZK_TRY(well_formed, walk_sections(store, blob, v + data_at, data_len, Walk{container, walk.decoded, walk.method},
                                              depth + 2));
            if (!well_formed) {
                error_item.name = "[ERROR]" + error_item.name;
                ZK_CHECK(push_item(store, std::move(error_item)));
            }
        }
        // At least 24 after the size check, so the walk always advances.
        p += file.size;
    }
    return {};
}

// Recognizes the container from the first bytes, reads the whole image into the first blob, parses
// it into items and turns those into the entry table.
Result<std::unique_ptr<Archive>> open(SharedSource source) {
    const uint64_t L = source.len();
    std::vector<uint8_t> head(80);
    auto got = source.read_at(0, head);
    if (!got) return std::unexpected(Error::from_io(got.error()));
    // A short source is not an error yet: 56 bytes are enough for a bare volume, while a capsule
    // needs all 80.
    head.resize(*got);
    if (head.size() < 56) return std::unexpected(Error::corrupt("not a UEFI image"));
    static const Guid framework = parse_guid("3B6686BD-0D76-4030-B70E-B5519E2FC5A0");
    static const Guid offset_at_28 = parse_guid("4A3CA68B-7723-48FB-803D-578CC1FEC44D");
    static const Guid at_header = parse_guid("539182B9-ABB5-4391-B69A-E3A943F72FCC");
    const Guid first = guid_at(head, 0);

    ItemStore store;
    std::optional<std::string> comment;
    uint64_t physical = 0;
    if (first == framework || first == offset_at_28 || first == at_header) {
        auto bad = [] { return std::unexpected(Error::corrupt("bad UEFI capsule header")); };
        if (head.size() < 80) return bad();
        const uint64_t header_size = codecs::le32(&head[16]);
        const uint64_t s = codecs::le32(&head[24]);
        if (header_size <= 27) return bad();
        uint64_t body = 0;
        if (first == framework) {
            // This capsule kind has a fixed 80-byte header and states at 52 where its body begins.
            body = codecs::le32(&head[52]);
            if (header_size != 80 || s > 0x40000000 || s < 80 || body < 80 || body > s) return bad();
            // A nonzero value in either field means that the image is spread over several
            // capsules.
            if (codecs::le32(&head[28]) != 0 || codecs::le32(&head[48]) != 0)
                return std::unexpected(Error::unsupported("split UEFI capsule"));
        } else {
            // One kind stores the body's offset as 16 bits at 28; in the other the body follows
            // the header directly.
            body = first == offset_at_28 ? codecs::le16(&head[28]) : header_size;
            if (header_size > 0x10000000 || s > 0x40000000 || s < 80 || header_size > s || body < header_size || body > s)
                return bad();
        }
        // The size check above admits up to 1 GiB, so the store's lower limit is applied before
        // the image is read.
        ZK_CHECK(reserve(store, s));
        ZK_TRY(image, source.read_exact_vec(0, s));
        if (first == framework) {
            std::string text;
            static const char* labels[4] = {"Author", "Revision", "Short Description", "Long Description"};
            for (size_t k = 0; k < 4; ++k) {
                const uint64_t at = codecs::le32(&head[60 + 4 * k]);
                // Each description has an offset in the header; one that does not point between
                // the header and the body is ignored.
                if (at < header_size || at >= body) continue;
                add_description(text, labels[k], image, at, body);
            }
            const size_t start = text.find_first_not_of(" \t\r\n\v\f");
            // The comment stays unset when no field had any visible text.
            if (start != std::string::npos) comment = text.substr(start);
        }
        ZK_TRY(blob, add_blob(store, std::move(image)));
        const auto& b = store.blobs[blob];
        // parse_flash_descriptor needs 32 bytes; a shorter body is tried as a volume instead.
        if (s - body > 31 && has_descriptor(b, body))
            ZK_CHECK(parse_flash_descriptor(store, blob, body, s - body));
        else
            ZK_CHECK(parse_volume(store, blob, body, s - body, s - body, Walk{}, 0));
        physical = s;
    } else if (std::memcmp(&head[40], "_FVH", 4) == 0 && accepted_ffs(guid_at(head, 16))) {
        // The volume's declared length decides how much is read; bytes after it are not part of
        // the archive.
        const uint64_t fv = codecs::le64(&head[32]);
        if (fv > 0x40000000 || !(codecs::le32(&head[44]) & 0x800))
            return std::unexpected(Error::corrupt("bad UEFI volume header"));
        ZK_CHECK(reserve(store, fv));
        ZK_TRY(image, source.read_exact_vec(0, fv));
        ZK_TRY(blob, add_blob(store, std::move(image)));
        ZK_CHECK(parse_volume(store, blob, 0, fv, fv, Walk{}, 0));
        physical = fv;
    } else if (has_descriptor(head, 0) && L <= MAX_STORE_BYTES) {
        // No length is taken from the descriptor, so the whole source is the image.
        ZK_CHECK(reserve(store, L));
        ZK_TRY(image, source.read_exact_vec(0, L));
        ZK_TRY(blob, add_blob(store, std::move(image)));
        ZK_CHECK(parse_flash_descriptor(store, blob, 0, L));
        physical = L;
    } else {
        return std::unexpected(Error::corrupt("not a UEFI image"));
    }

    EntryTable<Locator> table;
    // Must run before the blobs are moved out, because entry sizes are cut to the blob sizes.
    build_listing(store, table);
    ArchiveInfo info;
    info.comment = std::move(comment);
    info.format_name = "UEFI";
    info.physical_size = physical;
    // The archive takes over the buffers and the locators that index them; the items are no longer
    // needed.
    return std::make_unique<UefiArchive>(std::move(store.blobs), std::move(table), std::move(info));
}

Result<uint64_t> UefiArchive::extract(size_t index, PasswordBytes, codecs::io::Writer& sink, Progress& progress) {
    if (index >= table_.entries.size()) return std::unexpected(index_out_of_range(index));
    const auto& locator = table_.locators[index];
    // Folders have no data and succeed with zero bytes written.
    if (!locator.has_data) return uint64_t(0);
    util::ProgressWriter writer(sink, progress);
    const auto& blob = blobs_[locator.blob];
    // Section data was decoded while opening, so extraction only copies a range of a buffer.
    if (auto w = writer.write(std::span<const uint8_t>(blob).subspan(size_t(locator.offset), size_t(locator.size))); !w)
        return std::unexpected(Error::from_io(w.error()));
    return locator.size;
}

}  // namespace relic::uefi
