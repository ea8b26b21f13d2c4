// Opening a PE file: headers, sections, the resource section's tree, certificate, symbols and the
// overlay; extraction copies file ranges or writes the buffers built at open time.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "codecs/bytes.hpp"
#include "codecs/try.hpp"
#include "codecs/utf8.hpp"
#include "relic/pe/pe.hpp"
#include "relic/util/copy.hpp"
#include "relic/util/writers.hpp"

namespace relic::pe {

namespace {

// Tested before the section table is read, which keeps that read to at most 512 * 40 = 20480
// bytes.
constexpr uint32_t MAX_SECTIONS = 512;
// Caps the resource bytes loaded for the tree walk at 32 MiB, whatever size the data directory
// declares.
constexpr uint64_t MAX_RESOURCE_BYTES = 32ull << 20;
// A version resource above 256 KiB is not parsed into text; it is listed as a plain file range.
constexpr uint64_t MAX_VERSION_BYTES = 0x40000;
// The predefined Windows resource type numbers. They apply only to items whose type is numeric, so
// each use also tests numeric_type.
constexpr uint32_t TYPE_CURSOR = 1, TYPE_BITMAP = 2, TYPE_ICON = 3, TYPE_VERSION = 16;

// A zero stamp means no time. The value is unsigned and widened to 64 bits, so stamps from
// 0x80000000 up stay positive.
std::optional<Time> stamp_time(std::optional<uint32_t> stamp) {
    if (!stamp || *stamp == 0) return std::nullopt;
    return Time{int64_t(*stamp), 0};
}

// The text before the first zero byte, with invalid UTF-8 replaced.
std::string cut_at_zero(std::span<const uint8_t> bytes) {
    // Without a zero byte the whole span is the text, as with a section name that fills all 8
    // bytes.
    auto end = std::find(bytes.begin(), bytes.end(), uint8_t(0));
    return codecs::utf8_lossy(bytes.first(size_t(end - bytes.begin())));
}

// "/123" or "/+123" names an offset into the string table; "/", "/+" and "/-" do not.
std::optional<uint64_t> long_name_offset(std::string_view name) {
    if (name.size() < 2 || name[0] != '/') return std::nullopt;
    std::string_view digits = name.substr(1);
    if (digits[0] == '+') digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A number too large for 64 bits sets ec and is treated as no offset, so the name is kept as
    // written.
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// Clamping instead of wrapping keeps an oversized offset above the file length, so the caller's
// bounds test rejects it.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Adds entries to the table, passing each name through one shared NameCounts. Sections, resources,
// the certificate, symbols and overlay therefore compete for names in a single space, and push
// order matters. It holds the table by reference, so the table must outlive it and must not be
// moved while it is in use.
class Lister {
public:
    explicit Lister(EntryTable<Locator>& table) : table_(table) {}
    void push(std::string name, std::optional<uint64_t> size, std::optional<Time> mtime, Locator locator,
              std::optional<uint64_t> packed = std::nullopt) {
        Entry e;
        e.name = unique_name(seen_, name);
        e.size = size;
        e.packed_size = packed;
        e.mtime = mtime;
        // Entry and locator go in together because extract uses one index for both.
        table_.push(std::move(e), std::move(locator));
    }

private:
    EntryTable<Locator>& table_;
    NameCounts seen_;
};

// Lists the items of the resource section in walk order.
void list_resources(const SharedSource& source, const std::string& section_name, std::vector<ResourceItem>& items,
                    Lister& lister) {
    // Counts version resources before the loop, including those that later turn out too large or
    // unparsable. With exactly one the text becomes "version.txt" directly under the section; with
    // more, each goes under its own item path.
    const size_t version_count = size_t(std::count_if(items.begin(), items.end(), [](const ResourceItem& i) {
        return i.numeric_type && i.type_id == TYPE_VERSION;
    }));
    for (auto& item : items) {
        const auto time = stamp_time(item.time);
        if (item.numeric_type && item.type_id == TYPE_VERSION && item.size <= MAX_VERSION_BYTES) {
            auto bytes = read_range(source, item.offset, item.size);
            // A failed read or parse does not fail the listing; the item drops to the raw range at
            // the end of the loop.
            auto text = bytes ? version_text(*bytes) : std::nullopt;
            if (text) {
                const std::string name = version_count == 1 ? "version.txt" : item.path + "/version.txt";
                // Taken before the call, since the text is moved into the locator within the same
                // argument list.
                const uint64_t size = text->size();
                lister.push(section_name + "/" + name, size, time, Bytes{std::move(*text)});
                continue;
            }
        }
        std::string name = section_name + "/" + item.path;
        if (item.numeric_type && (item.type_id == TYPE_CURSOR || item.type_id == TYPE_ICON)) {
            const bool cursor = item.type_id == TYPE_CURSOR;
            if (auto header = icon_header(source, cursor ? IconKind::Cursor : IconKind::Icon, item.offset, item.size)) {
                // Cursor data begins with a 4-byte hotspot, which a .cur file keeps in its header
                // instead, so those bytes are left out of the copied range. A 1000-byte cursor
                // gives 22 + 1000 - 4 = 1018 bytes, and an icon of that size 1022.
                const uint64_t skip = cursor ? 4 : 0;
                const uint64_t size = 22 + item.size - skip;
                lister.push(name + (cursor ? ".cur" : ".ico"), size, time,
                            PrefixedRange{std::move(*header), item.offset + skip, item.size - skip});
                continue;
            }
        } else if (item.numeric_type && item.type_id == TYPE_BITMAP) {
            // A bitmap resource lacks the 14-byte file header, so it is put in front and the data
            // follows unchanged: 1000 bytes become 1014.
            if (auto header = bitmap_header(source, item.offset, item.size)) {
                lister.push(name + ".bmp", item.size + 14, time, PrefixedRange{std::move(*header), item.offset, item.size});
                continue;
            }
        }
        // The fallback for other types and for images whose header could not be built: the
        // resource data as it stands, with no extension added.
        lister.push(std::move(name), item.size, time, Range{item.offset, item.size});
    }
}

}  // namespace

Result<std::vector<uint8_t>> read_range(const SharedSource& source, uint64_t offset, uint64_t n) {
    // Subtracting after the first test avoids the overflow that offset + n could have. An empty
    // range exactly at the end of the file passes.
    if (offset > source.len() || source.len() - offset < n) return corrupt("truncated PE data");
    return source.read_exact_vec(offset, n);
}

// Reads the headers in file order, then lists sections, certificate, symbols and overlay. The
// overlay must come last because data_end grows while sections and symbols are handled. Damage in
// the headers or section table fails the open, whereas a damaged resource tree only costs the
// folder view.
Result<std::unique_ptr<Archive>> open(std::unique_ptr<ReadSeek> reader) {
    auto created = SharedSource::create(std::move(reader));
    if (!created) return std::unexpected(Error::from_io(created.error()));
    const SharedSource source = std::move(*created);
    const uint64_t L = source.len();
    if (L < 64) return corrupt("file too small for PE");
    ZK_TRY(dos, read_range(source, 0, 64));
    const uint16_t mz = codecs::le16(dos.data());
    // Both byte orders of the DOS signature are accepted, "MZ" and "ZM".
    if (mz != 0x5A4D && mz != 0x4D5A) return corrupt("not a PE executable");
    const uint64_t lfanew = codecs::le32(dos.data() + 60);
    // The PE header may not overlap the 64-byte DOS header, and 24 bytes must remain for the
    // signature (4) and the COFF header (20). The sum is 64-bit, so it cannot wrap.
    if (lfanew < 64 || lfanew + 24 > L) return corrupt("invalid PE e_lfanew");
    ZK_TRY(coff, read_range(source, lfanew, 24));
    if (codecs::le32(coff.data()) != 0x4550) return corrupt("missing PE signature");
    const uint32_t section_count = codecs::le16(coff.data() + 6);
    if (section_count > MAX_SECTIONS) return corrupt("too many PE sections");
    const uint32_t coff_time = codecs::le32(coff.data() + 8);
    const uint64_t symbols_at = codecs::le32(coff.data() + 12);
    const uint64_t symbol_count = codecs::le32(coff.data() + 16);
    const uint64_t optional_size = codecs::le16(coff.data() + 20);
    // The section table is located by the declared optional header size, not by the header's
    // magic, so it is found even when the magic is unknown.
    const uint64_t table_at = lfanew + 24 + optional_size;
    if (table_at > L) return corrupt("truncated PE optional header");

    std::vector<std::pair<uint32_t, uint32_t>> directories;
    if (optional_size >= 24) {
        ZK_TRY(opt, read_range(source, lfanew + 24, optional_size));
        const uint16_t magic = codecs::le16(opt.data());
        // The data directories start at byte 96 in PE32 and 112 in PE32+, with their count in the
        // 4 bytes before. Another magic gives 0 and leaves the list empty, which means no
        // resources or certificate.
        const uint64_t dir_at = magic == 0x10B ? 96 : magic == 0x20B ? 112 : 0;
        if (dir_at && optional_size >= dir_at) {
            const uint32_t count = std::min<uint32_t>(codecs::le32(opt.data() + dir_at - 4), 16);
            // The count is limited both to 16 and to what fits the header. A 224-byte PE32 header
            // holds (224 - 96) / 8 = 16 entries.
            for (uint32_t i = 0; i < count && dir_at + 8 * i + 8 <= optional_size; ++i)
                directories.emplace_back(codecs::le32(opt.data() + dir_at + 8 * i),
                                         codecs::le32(opt.data() + dir_at + 8 * i + 4));
        }
    }

    const uint64_t table_end = table_at + 40 * uint64_t(section_count);
    if (table_end > L) return corrupt("truncated PE section table");
    ZK_TRY(rows, read_range(source, table_at, table_end - table_at));
    const bool symbols_usable = symbol_count != 0 && symbols_at > 0 && symbols_at < L;
    // The string table follows the 18-byte symbol records directly. The value means something only
    // when symbols_usable is true, so each use tests that first.
    const uint64_t strings_at = symbols_at + 18 * symbol_count;

    std::vector<Section> sections;
    std::vector<std::string> names;
    uint64_t data_end = table_end;
    for (uint32_t i = 0; i < section_count; ++i) {
        const uint8_t* row = rows.data() + 40 * i;
        Section s{codecs::le32(row + 12), codecs::le32(row + 8), codecs::le32(row + 20), codecs::le32(row + 16)};
        // Tracks where the sections' raw data ends, using the full raw size with its padding, so
        // that padding is not taken for overlay.
        if (s.raw_size != 0 && s.raw_offset != 0 && s.raw_offset < L)
            data_end = std::max(data_end, std::min(L, s.raw_offset + s.raw_size));
        std::string name = cut_at_zero(std::span<const uint8_t>(row, 8));
        if (auto number = long_name_offset(name); number && symbols_usable) {
            const uint64_t o = saturating_add(strings_at, *number);
            if (o < L) {
                // Reads at most 256 bytes, fewer near the end of the file; a longer name is cut
                // there.
                auto text = read_range(source, o, std::min<uint64_t>(256, L - o));
                if (!text) return std::unexpected(text.error());
                auto long_name = cut_at_zero(*text);
                if (!long_name.empty()) name = std::move(long_name);
            }
        }
        name = clean_component(name);
        // Cleaning can turn other names into "_" as well, so the raw bytes are checked before a
        // numbered name is used. An all-zero name in the third row becomes "section_2".
        if (name == "_" && std::all_of(row, row + 8, [](uint8_t b) { return b == 0; }))
            name = "section_" + std::to_string(i);
        sections.push_back(s);
        names.push_back(std::move(name));
    }

    std::optional<uint64_t> resource_rva;
    uint64_t resource_size = 0;
    // Directory 2 is the resource table; a zero address or size means there is none.
    if (directories.size() >= 3 && directories[2].first != 0 && directories[2].second != 0) {
        resource_rva = directories[2].first;
        resource_size = directories[2].second;
    }

    EntryTable<Locator> table;
    Lister lister(table);
    const auto coff_mtime = stamp_time(coff_time);
    bool resources_listed = false;
    for (size_t i = 0; i < sections.size(); ++i) {
        const auto& s = sections[i];
        if (!resources_listed && resource_rva) {
            // The larger of the two sizes is used, since either may exceed the other. Only the
            // section containing the resource address is replaced by the tree, and at most once.
            const uint64_t end = saturating_add(s.virtual_address, std::max(s.virtual_size, s.raw_size));
            if (*resource_rva >= s.virtual_address && *resource_rva < end) {
                // The lambda gives the early returns of ZK_TRY and corrupt a place to land. A
                // failure inside ends the walk, not open, and the section is then listed as an
                // ordinary one.
                auto walked = [&]() -> Result<std::vector<ResourceItem>> {
                    auto at = map_rva(sections, *resource_rva, resource_size);
                    if (!at) return corrupt("bad PE .rsrc RVA");
                    // Takes the smallest of the bytes left in the file, the declared size and the
                    // cap, so read_range is not asked to go past the end.
                    const uint64_t n = std::min({*at <= L ? L - *at : 0, resource_size, MAX_RESOURCE_BYTES});
                    ZK_TRY(bytes, read_range(source, *at, n));
                    return walk_resources(bytes, sections, L, coff_time);
                }();
                if (walked && !walked->empty()) {
                    list_resources(source, names[i], *walked, lister);
                    resources_listed = true;
                    continue;
                }
            }
        }
        // Sections with no bytes in the file, such as uninitialised data, get no entry.
        if (s.raw_size == 0 || s.raw_offset == 0 || s.raw_offset >= L) continue;
        // A section whose data runs past the end of a cut file is listed whole and fails when read.
        const uint64_t size = s.virtual_size == 0 ? s.raw_size : std::min(s.raw_size, s.virtual_size);
        lister.push(names[i], size, coff_mtime, Range{s.raw_offset, size}, s.raw_size);
    }

    std::optional<Range> certificate;
    if (directories.size() >= 5) {
        // Unlike the other directories, number 4 holds a file offset, not an RVA, so it is used
        // without map_rva.
        const uint64_t c = directories[4].first, z = directories[4].second;
        if (c >= table_end && z != 0 && c + z <= L) {
            certificate = Range{c, z};
            lister.push("CERTIFICATE", z, coff_mtime, *certificate);
        }
    }
    if (symbols_usable && strings_at + 4 <= L) {
        ZK_TRY(length_field, read_range(source, strings_at, 4));
        // The length field counts its own 4 bytes, so smaller values are raised to 4. With symbols
        // at 0x1000, 10 records and a length of 0x20, the strings start at 0x10B4 and the entry
        // covers 0x1000 to 0x10D4.
        const uint64_t end = strings_at + std::max<uint64_t>(codecs::le32(length_field.data()), 4);
        if (end <= L) {
            lister.push("COFF_SYMBOLS", end - symbols_at, coff_mtime, Range{symbols_at, end - symbols_at});
            data_end = std::max(data_end, end);
        }
    }
    // The overlay never covers the certificate table: signing appends the table after whatever
    // data the file carried, so the overlay is what lies between the data and the table, or what
    // follows the table when the table starts inside the data.
    uint64_t overlay_start = data_end, overlay_end = L;
    // A table that ends at or before data_end does not affect the overlay. With data ending at
    // 3000 and a table at 4000, the overlay is 3000 to 4000; with a 500-byte table at 2900 it
    // starts at 3400.
    if (certificate && certificate->offset + certificate->size > data_end) {
        if (certificate->offset > data_end)
            overlay_end = certificate->offset;
        else
            overlay_start = certificate->offset + certificate->size;
    }
    if (overlay_start < overlay_end)
        lister.push("[0]", overlay_end - overlay_start, coff_mtime, Range{overlay_start, overlay_end - overlay_start});

    // Runs after the last push, because resource paths contain folders that were never pushed
    // themselves. The added entries carry the Folder locator that extract recognises.
    util::add_implied_dirs(table, Locator{Folder{}});

    ArchiveInfo info;
    info.format_name = "PE";
    info.physical_size = L;
    return std::make_unique<PeArchive>(std::move(table), std::move(info), source);
}

// Writes the entry according to its locator and returns the number of bytes written, rebuilt
// header included. The password is ignored. The locators hold offsets into source_, so they are
// valid only with the source they were built from.
Result<uint64_t> PeArchive::extract(size_t index, PasswordBytes, codecs::io::Writer& sink, Progress& progress) {
    if (index >= table_.entries.size()) return std::unexpected(index_out_of_range(index));
    util::ProgressWriter writer(sink, progress);
    auto write_bytes = [&](std::span<const uint8_t> bytes) -> Result<void> {
        if (auto w = writer.write(bytes); !w) return std::unexpected(Error::from_io(w.error()));
        return {};
    };
    const auto& locator = table_.locators[index];
    // A folder succeeds with zero bytes and writes nothing.
    if (std::holds_alternative<Folder>(locator)) return uint64_t(0);
    if (const auto* bytes = std::get_if<Bytes>(&locator)) {
        ZK_CHECK(write_bytes(bytes->data));
        return uint64_t(bytes->data.size());
    }
    if (const auto* prefixed = std::get_if<PrefixedRange>(&locator)) {
        ZK_CHECK(write_bytes(prefixed->prefix));
        ZK_TRY(copied, util::copy_range(source_, prefixed->offset, prefixed->size, writer, progress));
        return prefixed->prefix.size() + copied;
    }
    // Range is the one alternative left after the three tests above, so std::get cannot throw
    // here. A new Locator type needs its own branch before this line.
    const auto& range = std::get<Range>(locator);
    return util::copy_range(source_, range.offset, range.size, writer, progress);
}

}  // namespace relic::pe
