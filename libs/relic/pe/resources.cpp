// The resource directory tree of a PE file and the rebuilt headers of its images.
#include <algorithm>
#include <cstring>

#include "codecs/bytes.hpp"
#include "codecs/try.hpp"
#include "codecs/utf8.hpp"
#include "relic/pe/pe.hpp"

namespace relic::pe {

namespace {

constexpr size_t MAX_ITEMS = 65536;
// A tree whose subdirectories share tables is walked once per path to each table; these bound the
// work such a tree can cause (real files have a few hundred tables).
constexpr uint64_t MAX_TABLES = 65536;
constexpr uint64_t MAX_ROWS = 1'000'000;
// The run method handles the first three levels itself and enters walk at depth 3, so walk reads
// tables at depths 3 to 15.
constexpr uint32_t MAX_DEPTH = 16;
// Staying far below 4 GiB also keeps the 32-bit size fields written by icon_header and
// bitmap_header from wrapping.
constexpr uint64_t MAX_IMAGE = 0x2000000;

// Tables, names and data entries are found by offsets from the start of b_, whereas the data
// itself is given by RVA and goes through map_rva to become a file offset. An instance serves one
// run: the items are moved out at the end and the table and row counters are not reset.
class Walker {
public:
    Walker(std::span<const uint8_t> b, std::span<const Section> sections, uint64_t file_length, uint32_t coff_time)
        : b_(b), sections_(sections), length_(file_length), coff_time_(coff_time) {}

    // The type, name and language levels are unrolled here because each has its own naming or time
    // rule; anything deeper goes to walk. A data entry may appear at any level, and the kind taken
    // from the type row follows it down.
    Result<std::vector<ResourceItem>> run() {
        ZK_TRY(types, read_dir(0));
        for (const auto& type_row : types) {
            ZK_TRY(type_name, entry_name(type_row, true));
            const Kind kind{!(type_row.name_word & 0x80000000), type_row.name_word};
            if (!type_row.is_dir) {
                ZK_CHECK(add_data(type_row.data_offset, type_name, type_row.time, kind));
                continue;
            }
            ZK_TRY(names, read_dir(type_row.data_offset));
            for (const auto& name_row : names) {
                // The item limit is tested once per name row; the language rows below are bounded
                // by the row total kept in read_dir.
                ZK_CHECK(check_count());
                ZK_TRY(name, entry_name(name_row, false));
                const std::string path = type_name + "/" + name;
                if (!name_row.is_dir) {
                    ZK_CHECK(add_data(name_row.data_offset, path, name_row.time, kind));
                    continue;
                }
                ZK_TRY(languages, read_dir(name_row.data_offset));
                for (const auto& lang_row : languages) {
                    ZK_TRY(lang, entry_name(lang_row, false));
                    const std::string lang_path = path + "/" + lang;
                    if (lang_row.is_dir) {
                        ZK_CHECK(walk(lang_path, lang_row.data_offset, 3, kind));
                        continue;
                    }
                    // read_dir stores a zero stamp as no value, so a language table without a time
                    // falls back to that of the name table; add_data then tries the COFF time.
                    const auto time = lang_row.time ? lang_row.time : name_row.time;
                    // A lone language adds nothing to the path, so the item is "ICON/1" instead of
                    // "ICON/1/1033". With two or more rows the language stays, which keeps their
                    // paths apart.
                    ZK_CHECK(add_data(lang_row.data_offset, languages.size() <= 1 ? path : lang_path, time, kind));
                }
            }
        }
        return std::move(items_);
    }

private:
    struct Kind {
        bool numeric;
        uint32_t id;
    };

    Result<void> check_count() const {
        if (items_.size() >= MAX_ITEMS) return corrupt("too many PE resources");
        return {};
    }

    // A table is a 16-byte header, whose last two 16-bit fields count the named and the numbered
    // rows, followed by 8-byte rows. The table's time stamp is copied to each of its rows.
    Result<std::vector<DirEntry>> read_dir(uint64_t offset) {
        if (offset > b_.size() || b_.size() - offset < 16) return corrupt("bad PE resource directory");
        const uint8_t* p = b_.data() + offset;
        const uint64_t rows = uint64_t(codecs::le16(p + 12)) + codecs::le16(p + 14);
        // Dividing the space left avoids multiplying an untested count: with 40 bytes from the
        // offset on, (40 - 16) / 8 lets 3 rows pass. The test above guarantees that the
        // subtraction cannot wrap.
        if ((b_.size() - offset - 16) / 8 < rows) return corrupt("truncated PE resource entries");
        // Both counters run over the whole walk and are tested before the vector is reserved, so a
        // table reached twice is charged twice.
        if (++tables_ > MAX_TABLES || (rows_ += rows) > MAX_ROWS) return corrupt("too many PE resources");
        const uint32_t stamp = codecs::le32(p + 4);
        std::vector<DirEntry> out;
        out.reserve(size_t(rows));
        for (uint64_t k = 0; k < rows; ++k) {
            const uint8_t* row = p + 16 + 8 * k;
            const uint32_t to_data = codecs::le32(row + 4);
            // The top bit of the second word tells a subdirectory from a data entry; the other 31
            // bits are the offset of either.
            out.push_back({to_data & 0x7FFFFFFF, codecs::le32(row), (to_data & 0x80000000) != 0,
                           stamp ? std::optional<uint32_t>(stamp) : std::nullopt});
        }
        return out;
    }

    // With the top bit set, the word points to a 16-bit count of UTF-16 units followed by the
    // text. Otherwise it is an id: at the type level 3 becomes "ICON", while an id with no known
    // name is written in decimal.
    Result<std::string> entry_name(const DirEntry& row, bool type_level) const {
        const uint32_t word = row.name_word;
        if (word & 0x80000000) {
            const uint64_t s = word & 0x7FFFFFFF;
            if (s + 2 <= b_.size()) {
                const uint64_t count = codecs::le16(b_.data() + s);
                if (s + 2 + 2 * count <= b_.size())
                    return clean_component(
                        codecs::utf16le_to_utf8(b_.subspan(size_t(s + 2), size_t(2 * count))));
            }
            // A name that runs outside the bytes does not fail the walk; the raw word stands in
            // for it, such as "0x80001000".
            return "0x" + hex_upper(word);
        }
        if (type_level) {
            auto known = resource_type_name(word);
            if (!known.empty()) return std::string(known);
        }
        return std::to_string(word);
    }

    Result<void> walk(const std::string& path, uint64_t offset, uint32_t depth, Kind kind) {
        // A subdirectory may point back to one of its ancestors, and this limit is what ends that
        // recursion.
        if (depth >= MAX_DEPTH) return corrupt("PE resource tree too deep");
        ZK_TRY(rows, read_dir(offset));
        for (const auto& row : rows) {
            ZK_CHECK(check_count());
            ZK_TRY(name, entry_name(row, false));
            const std::string child = path + "/" + name;
            if (row.is_dir)
                ZK_CHECK(walk(child, row.data_offset, depth + 1, kind));
            else
                ZK_CHECK(add_data(row.data_offset, child, row.time, kind));
        }
        return {};
    }

    // Only the first two fields of the 16-byte data entry, RVA and size, are used. The item
    // records where the data lies in the file; its bytes are not read here.
    Result<void> add_data(uint64_t d, std::string path, std::optional<uint32_t> time, Kind kind) {
        if (d > b_.size() || b_.size() - d < 16) return corrupt("bad PE resource data entry");
        const uint32_t rva = codecs::le32(b_.data() + d);
        const uint32_t size = codecs::le32(b_.data() + d + 4);
        auto offset = map_rva(sections_, rva, size);
        if (!offset) return corrupt("bad PE resource data RVA");
        // This has to precede the comparison with the file length, whose sum could otherwise wrap
        // and pass.
        if (*offset > UINT64_MAX - size) return corrupt("PE resource size overflow");
        // map_rva may accept a range that starts in a section's raw data and runs past it, so the
        // end is checked here against the whole file.
        if (*offset + size > length_) return corrupt("PE resource outside file");
        ResourceItem item;
        item.path = std::move(path);
        item.numeric_type = kind.numeric;
        item.type_id = kind.id;
        item.time = time ? time : (coff_time_ ? std::optional<uint32_t>(coff_time_) : std::nullopt);
        item.offset = *offset;
        item.size = size;
        items_.push_back(std::move(item));
        return {};
    }

    // The bytes and the sections are borrowed and must outlive the walker; walk_resources keeps it
    // for a single call.
    std::span<const uint8_t> b_;
    std::span<const Section> sections_;
    uint64_t length_;
    uint32_t coff_time_;
    std::vector<ResourceItem> items_;
    uint64_t tables_ = 0;
    uint64_t rows_ = 0;
};

}  // namespace

// Slashes left after normalisation become underscores, so that one resource name cannot add levels
// to the path, and an empty name becomes "_" so that no component is blank.
std::string clean_component(std::string_view text) {
    std::string out = normalize_path(text);
    std::replace(out.begin(), out.end(), '/', '_');
    if (out.empty()) out = "_";
    return out;
}

// The table is indexed by id. Its gaps, such as 13 and 15, and ids from 25 on give an empty view,
// which entry_name takes as having no name.
std::string_view resource_type_name(uint32_t id) {
    static constexpr std::string_view names[] = {
        "",          "CURSOR",       "BITMAP",       "ICON",     "MENU",       "DIALOG",  "STRING",
        "FONTDIR",   "FONT",         "ACCELERATOR",  "RCDATA",   "MESSAGETABLE", "GROUP_CURSOR", "",
        "GROUP_ICON", "",            "VERSION",      "DLGINCLUDE", "",         "PLUGPLAY", "VXD",
        "ANICURSOR", "ANIICON",      "HTML",         "MANIFEST"};
    return id < std::size(names) ? names[id] : std::string_view();
}

// The first section that fits wins. With a virtual address of 0x1000 and a raw offset of 0x400,
// RVA 0x1010 maps to 0x410.
std::optional<uint64_t> map_rva(std::span<const Section> sections, uint64_t rva, uint64_t size) {
    for (const auto& s : sections) {
        // The larger of the two sizes sets the range searched, since either may exceed the other;
        // the test on raw_size below then refuses addresses with no bytes in the file.
        const uint64_t span = std::max(s.virtual_size, s.raw_size);
        const uint64_t end = s.virtual_address > UINT64_MAX - span ? UINT64_MAX : s.virtual_address + span;
        if (rva < s.virtual_address || rva >= end || s.raw_offset == 0) continue;
        const uint64_t d = rva - s.virtual_address;
        // It is enough for the start to lie in the raw data. The first half adds just one case, an
        // empty range exactly at the end of it.
        if (!(d + size <= s.raw_size || d < s.raw_size)) continue;
        if (s.raw_offset > UINT64_MAX - d) return std::nullopt;
        return s.raw_offset + d;
    }
    return std::nullopt;
}

Result<std::vector<ResourceItem>> walk_resources(std::span<const uint8_t> bytes, std::span<const Section> sections,
                                                 uint64_t file_length, uint32_t coff_time) {
    return Walker(bytes, sections, file_length, coff_time).run();
}

// Builds the 22 bytes that turn a single stored image into an .ico or .cur file: a 6-byte
// directory for one image and its 16-byte entry. No value is returned for images that do not
// qualify, among them icons stored as PNG.
std::optional<std::vector<uint8_t>> icon_header(const SharedSource& source, IconKind kind, uint64_t offset,
                                                uint64_t size) {
    const bool cursor = kind == IconKind::Cursor;
    if (size < 40 || size > MAX_IMAGE || (cursor && size < 44)) return std::nullopt;
    // A cursor resource starts with its hotspot, two 16-bit values ahead of the 40-byte bitmap
    // header.
    const size_t d = cursor ? 4 : 0;
    auto head = read_range(source, offset, d + 12);
    if (!head) return std::nullopt;
    static const uint8_t png[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (!cursor && std::memcmp(head->data(), png, 8) == 0) return std::nullopt;
    const uint8_t* p = head->data() + d;
    const uint32_t w = codecs::le32(p + 4), h = codecs::le32(p + 8);
    // The height covers the colour image and its mask together, so it is twice the visible one;
    // 0x20001 is the largest value that halves to 65536.
    if (codecs::le32(p) != 40 || w < 1 || w > 65536 || h < 2 || h > 0x20001) return std::nullopt;
    std::vector<uint8_t> out;
    codecs::put_le16(out, 0);
    codecs::put_le16(out, cursor ? 2 : 1);
    codecs::put_le16(out, 1);
    // One byte holds each dimension and 0 stands for 256 or more: a width of 255 is stored as is
    // and 256 as 0, and a stored height of 512 halves to 256 and also gives 0.
    out.push_back(w <= 255 ? uint8_t(w) : 0);
    out.push_back(h <= 511 ? uint8_t(h / 2) : 0);
    out.push_back(0);
    out.push_back(0);
    // In a cursor file these two fields hold the hotspot; for an icon they are the planes and bit
    // count, left at 0.
    codecs::put_le16(out, cursor ? codecs::le16(head->data()) : 0);
    codecs::put_le16(out, cursor ? codecs::le16(head->data() + 2) : 0);
    // The hotspot has moved into the entry, so its 4 bytes are not counted; the image follows at
    // offset 22, right after this header.
    codecs::put_le32(out, uint32_t(size - d));
    codecs::put_le32(out, 22);
    return out;
}

// Builds the 14-byte file header that a bitmap resource lacks. Its last field, the offset of the
// pixels, has to be worked out from the info header and the palette size.
std::optional<std::vector<uint8_t>> bitmap_header(const SharedSource& source, uint64_t offset, uint64_t size) {
    if (size < 12 || size > MAX_IMAGE) return std::nullopt;
    auto head = read_range(source, offset, std::min<uint64_t>(size, 40));
    if (!head) return std::nullopt;
    const uint32_t h = codecs::le32(head->data());
    uint64_t palette = 0;
    if (h == 12 && head->size() >= 12) {
        const uint16_t bits = codecs::le16(head->data() + 10);
        // The 12-byte header has 3-byte palette entries: 8 bits per pixel give 3 << 8 = 768 bytes,
        // hence pixels at 768 + 12 + 14 = 794.
        palette = bits <= 8 ? uint64_t(3) << bits : 0;
    } else if (h == 40 && head->size() >= 40) {
        uint64_t colours = codecs::le32(head->data() + 32);
        const uint16_t bits = codecs::le16(head->data() + 14);
        // A colour count of 0 means the full palette for the depth: 8 bits give 256 entries of 4
        // bytes, so the pixels start at 1024 + 40 + 14 = 1078. Above 8 bits it means no palette.
        if (colours == 0) colours = bits <= 8 ? uint64_t(1) << bits : 0;
        palette = 4 * colours;
    } else {
        return std::nullopt;
    }
    // The colour count comes straight from the file and may be huge, so the offset is tested in 64
    // bits before it is narrowed.
    if (palette + h + 14 >= (uint64_t(1) << 32)) return std::nullopt;
    std::vector<uint8_t> out{'B', 'M'};
    codecs::put_le32(out, uint32_t(size + 14));
    codecs::put_le32(out, 0);
    codecs::put_le32(out, uint32_t(palette + h + 14));
    return out;
}

}  // namespace relic::pe
