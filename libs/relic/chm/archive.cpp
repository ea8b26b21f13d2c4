/*
 * Opens a CHM or Help 2 file as an Archive by turning its directory into entries and its name list
 * into sections. open() picks read_chm or read_help2 by format; both check the headers and pass
 * the listing area to read_listing_chunks, which yields a flat list of named items. That list must
 * be indexed before read_sections runs, because each compressed section is described by ordinary
 * items in section 0 that are looked up by name. A damaged header or listing fails the whole open,
 * while a section that cannot be set up is kept as unusable so that the rest can still be listed
 * and extracted.
 */
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "codecs/try.hpp"
#include "codecs/utf8.hpp"
#include "relic/chm/chm.hpp"
#include "relic/listing.hpp"

namespace relic::chm {

namespace {

// These limits bound how much is read into memory on the word of a length field in the input: 256
// MiB for a directory, 64 MiB for one system item, and 256 KiB searched for the Help 2 header.
constexpr uint64_t MAX_DIRECTORY = 268435456;
constexpr uint64_t MAX_SYSTEM_ITEM = 67108864;
constexpr uint64_t HELP2_SEARCH = 262144;
constexpr size_t HELP2_HEADER = 352;
constexpr uint64_t MAX_NAME = 8192;
constexpr char LZX_GUID[] = "{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}";
constexpr char HELP2_LZX_GUID[] = "{0A9007C6-4076-11D3-8789-0000F8105754}";

// The length test comes before the compare, so a position too near the end of the bytes gives
// false instead of reading past them. The text's terminating zero is not compared.
bool has(std::span<const uint8_t> bytes, size_t at, const char* text) {
    const size_t n = std::strlen(text);
    return at + n <= bytes.size() && std::memcmp(bytes.data() + at, text, n) == 0;
}

// Fields of a header already known to be long enough.
uint32_t u32_at(std::span<const uint8_t> b, size_t at) { return codecs::le32(b.data() + at); }
// Neither this nor u32_at checks bounds, so each caller must first prove the size, for example by
// an exact read or a test such as control.size() < 24.
uint64_t u64_at(std::span<const uint8_t> b, size_t at) { return codecs::le64(b.data() + at); }

Error from_cursor(const codecs::Error& e) { return Error::corrupt(e.text()); }

// Folds only A to Z and leaves bytes of 0x80 and above alone, so UTF-8 names stay intact and the
// result does not depend on the locale.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return out;
}

// Named lookups go through an index: a name list may ask for thousands of sections.
struct Directory {
    std::vector<DirEntry> entries;
    std::unordered_map<std::string, size_t> section0;  // lower-cased name to its first entry

    // Call this once entries is complete and before the first find. emplace does not overwrite, so
    // of two names differing only in case the earlier one wins. The map stores positions, not
    // pointers, so it survives a move of the Directory.
    void index() {
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].section == 0) section0.emplace(ascii_lower(entries[i].name), i);
    }
    // Only section 0 items can be found here. The returned pointer refers into entries and stays
    // good only while that vector is not changed.
    const DirEntry* find(std::string_view name) const {
        auto it = section0.find(ascii_lower(name));
        return it == section0.end() ? nullptr : &entries[it->second];
    }
};

// Reads a whole section 0 item into memory. Item offsets count from content_offset, so the sum is
// tested for overflow before it is formed, and the length is capped before the read.
Result<std::vector<uint8_t>> read_system_entry(const Directory& dir, const SharedSource& source,
                                               uint64_t content_offset, std::string_view name) {
    const DirEntry* e = dir.find(name);
    if (!e) return std::unexpected(Error::corrupt("CHM system stream missing"));
    if (e->length > MAX_SYSTEM_ITEM) return std::unexpected(Error::corrupt("CHM system stream too large"));
    if (e->offset > UINT64_MAX - content_offset) return std::unexpected(Error::corrupt("unexpected end of data"));
    return source.read_exact_vec(content_offset + e->offset, e->length);
}

bool power_of_two_upto_64k(uint32_t v) { return v != 0 && v <= 65536 && (v & (v - 1)) == 0; }

// The section's set-up; any error leaves it unusable.
Result<Section> make_section(const Directory& dir, const SharedSource& source, uint64_t content_offset,
                             const std::string& name, bool help2) {
    // Everything about a section lives under this storage path: Content holds its compressed
    // bytes, and ControlData, SpanInfo and the reset table say how to decode them.
    const std::string prefix = "::DataSpace/Storage/" + name + "/";
    Section s;
    const DirEntry* content = dir.find(prefix + "Content");
    if (!content) return std::unexpected(Error::corrupt("CHM section content missing"));
    s.data_offset = content->offset;
    s.data_length = content->length;
    std::string transform = LZX_GUID;
    // A Help 2 section lists its transforms as 16-byte GUIDs, and the chosen GUID becomes part of
    // the reset table's path below. CHM input skips this and uses the fixed LZX GUID.
    if (help2) {
        ZK_TRY(list, read_system_entry(dir, source, content_offset, prefix + "Transform/List"));
        if (list.empty() || list.size() % 16 != 0) return std::unexpected(Error::corrupt("bad CHM transform list"));
        std::vector<std::string> guids;
        for (size_t at = 0; at < list.size(); at += 16)
            guids.push_back(format_guid(std::span<const uint8_t, 16>(list.data() + at, 16)));
        // Only a single LZX transform can be decoded. Anything else returns a section marked
        // unusable, not an error, with its GUIDs joined by spaces as the method, so that listings
        // and the later extraction error can show them.
        if (guids.size() != 1 || (guids[0] != LZX_GUID && guids[0] != HELP2_LZX_GUID)) {
            s.usable = false;
            for (size_t i = 0; i < guids.size(); ++i) s.method += (i ? " " : "") + guids[i];
            return s;
        }
        transform = guids[0];
    }
    ZK_TRY(control, read_system_entry(dir, source, content_offset, prefix + "ControlData"));
    // The size test must come first, since the fields read below reach up to byte 20. The
    // signature sits at byte 4, after a leading 32-bit value that must be above 4.
    if (control.size() < 24 || u32_at(control, 0) <= 4 || !has(control, 4, "LZXC"))
        return std::unexpected(Error::corrupt("bad CHM control data"));
    const uint32_t version = u32_at(control, 8);
    if (version != 2 && version != 3)
        return std::unexpected(Error::unsupported("CHM LZX version " + std::to_string(version)));
    const uint32_t interval = u32_at(control, 12);
    const uint32_t window = u32_at(control, 16);
    // Both values must be powers of two from 1 to 65536. This keeps the interval from being zero,
    // which restart_point and decode_frame divide by, and makes the bit count below exact.
    if (!power_of_two_upto_64k(interval) || !power_of_two_upto_64k(window))
        return std::unexpected(Error::corrupt("bad CHM LZX parameters"));
    // The window field counts units of 32 KiB, which is 2 to the power 15. A value of 1 gives 15
    // bits, and 4 has two trailing zeros and gives 17.
    s.window_bits = 15 + uint32_t(std::countr_zero(window));
    s.reset_interval = interval;
    ZK_TRY(span_info, read_system_entry(dir, source, content_offset, prefix + "SpanInfo"));
    if (span_info.size() < 8) return std::unexpected(Error::corrupt("bad CHM span info"));
    // The first eight bytes give the section's decoded size. It decides which frame is the last
    // and bounds every item in the section.
    s.uncompressed_length = u64_at(span_info, 0);
    ZK_TRY(table, read_system_entry(dir, source, content_offset,
                                    prefix + "Transform/" + transform + "/InstanceData/ResetTable"));
    const auto bad_table = [] { return std::unexpected(Error::corrupt("bad CHM reset table")); };
    // A table too short for its own 40-byte header is accepted only for a section that decodes to
    // nothing; reset_table then stays the empty vector it starts as.
    if (table.size() < 40) {
        if (s.uncompressed_length != 0) return bad_table();
    } else {
        // The table must have 8-byte entries, a 40-byte header and 32 KiB frames, and its size
        // must match the count exactly: 3 frames need 40 + 24 = 64 bytes. The sum is done in 64
        // bits so that a huge count cannot wrap and pass.
        const uint32_t count = u32_at(table, 4);
        if (u32_at(table, 8) != 8 || u32_at(table, 12) != 40 || u64_at(table, 32) != FRAME ||
            table.size() != 40 + 8 * uint64_t(count))
            return bad_table();
        std::vector<uint64_t> frames(count);
        for (uint32_t i = 0; i < count; ++i) frames[i] = u64_at(table, 40 + 8 * size_t(i));
        s.reset_table = std::make_shared<const std::vector<uint64_t>>(std::move(frames));
    }
    s.method = "LZX:" + std::to_string(s.window_bits);
    return s;
}

// The result is indexed by the section number in directory entries, so each name in the list must
// add exactly one element, even when its set-up fails. Element 0 is the stored section and exists
// without any list.
std::vector<Section> read_sections(const Directory& dir, const SharedSource& source, uint64_t content_offset,
                                   bool help2) {
    std::vector<Section> sections(1);
    sections[0].method = "Stored";
    auto names = read_system_entry(dir, source, content_offset, "::DataSpace/NameList");
    // A missing or short name list is not an error: the file is then treated as having section 0
    // alone.
    if (!names || names->size() < 4) return sections;
    const auto& list = *names;
    const uint16_t count = codecs::le16(list.data() + 2);
    // A name repeated in the list names the same storage: it is set up once and shared.
    std::unordered_map<std::string, size_t> built;
    size_t at = 4;
    for (uint16_t i = 0; i < count; ++i) {
        std::string name;
        size_t units = 0;
        // A name is a 16-bit count of UTF-16 units followed by the units. If the list is cut short
        // the name stays empty, but the loop goes on so that later section numbers keep their
        // places.
        if (at + 2 <= list.size()) {
            units = codecs::le16(list.data() + at);
            if (at + 2 + 2 * units <= list.size())
                name = utf16le_to_string(std::span(list).subspan(at + 2, 2 * units));
        }
        // Steps over the length field, the units and a two-byte terminator. A name of 12 units
        // takes 2 + 24 + 2 = 28 bytes.
        at += 2 + 2 * units + 2;
        // The first name stands for section 0, which is already in place, but its bytes still had
        // to be stepped over.
        if (i == 0) continue;
        if (auto seen = built.find(ascii_lower(name)); seen != built.end()) {
            sections.push_back(sections[seen->second]);
            continue;
        }
        // sections.size() is the place the new section is about to take. It is recorded before the
        // set-up, so a repeated name that failed is copied too instead of being tried again.
        built.emplace(ascii_lower(name), sections.size());
        auto section = make_section(dir, source, content_offset, name, help2);
        if (section) {
            sections.push_back(std::move(*section));
        } else {
            Section unusable;
            unusable.usable = false;
            // The reason is kept in method, which locate puts in its error when an item of this
            // section is asked for.
            unusable.method = name + ": " + section.error().display();
            sections.push_back(std::move(unusable));
        }
    }
    return sections;
}

struct Layout {
    Directory directory;
    uint64_t content_offset = 0;  // from the start of the input
};

Result<Layout> read_chm(const SharedSource& source) {
    // Reads up to 96 bytes because a version 2 header is only 88 bytes long; the exact length for
    // each version is checked below.
    auto head = source.read_vec_up_to(0, 96);
    if (!head) return std::unexpected(Error::from_io(head.error()));
    const auto& h = *head;
    if (h.size() < 88) return std::unexpected(Error::corrupt("unsupported ITSF header"));
    const uint32_t version = u32_at(h, 4);
    const uint32_t header_length = u32_at(h, 8);
    if (!((version == 2 && header_length == 88) || (version == 3 && header_length == 96)))
        return std::unexpected(Error::corrupt("unsupported ITSF header"));
    const uint64_t dir_offset = u64_at(h, 72);
    const uint64_t dir_length = u64_at(h, 80);
    if (dir_length < 84 || dir_length > MAX_DIRECTORY) return std::unexpected(Error::corrupt("bad CHM directory"));
    Layout layout;
    // Version 3 stores the content offset at byte 88. Version 2 has no such field, and its content
    // begins right after the directory.
    layout.content_offset = version == 3 && h.size() >= 96 ? u64_at(h, 88) : dir_offset + dir_length;
    ZK_TRY(dir, source.read_exact_vec(dir_offset, dir_length));
    const uint32_t chunks_at = u32_at(dir, 8);
    const uint32_t chunk_size = u32_at(dir, 16);
    // chunks_at may not pass the end of the directory, or the subspan below would be out of range.
    // The minimum chunk size also keeps the listing loop moving and covers the 20-byte chunk
    // header.
    if (!has(dir, 0, "ITSP") || u32_at(dir, 4) != 1 || chunk_size < 32 || chunks_at > dir.size())
        return std::unexpected(Error::corrupt("bad CHM directory header"));
    ZK_CHECK(read_listing_chunks(std::span(dir).subspan(chunks_at), chunk_size, "PMGL", 20, layout.directory.entries));
    return layout;
}

// The header need not be at the start of the input, so its signature is searched for first. The
// directory is then read through a window beginning at the header, while the content offset is
// made absolute for use with the whole source.
Result<Layout> read_help2(const SharedSource& source) {
    auto head = source.read_vec_up_to(0, HELP2_SEARCH);
    if (!head) return std::unexpected(Error::from_io(head.error()));
    const auto& h = *head;
    size_t start = 0;
    for (; start + 8 <= h.size(); ++start)
        if (has(h, start, "ITOLITLS")) break;
    // The loop leaves start in this range only when nothing matched, which includes input shorter
    // than 8 bytes.
    if (start + 8 > h.size()) return std::unexpected(Error::corrupt("Help 2 header not found"));
    SharedSource base = source.window(start, source.len() - start);
    ZK_TRY(header, base.read_exact_vec(0, HELP2_HEADER));
    if (u32_at(header, 8) != 1 || u32_at(header, 12) != 40 || u32_at(header, 16) != 5)
        return std::unexpected(Error::corrupt("bad Help 2 header"));
    if (!has(header, 272, "CAOL")) return std::unexpected(Error::corrupt("bad Help 2 CAOL header"));
    if (u32_at(header, 280) == 44) return std::unexpected(Error::unsupported("Help 2 index format"));
    if (u32_at(header, 280) != 80 || !has(header, 320, "ITSF"))
        return std::unexpected(Error::corrupt("bad Help 2 CAOL header"));
    const uint64_t dir_offset = u64_at(header, 56);
    const uint64_t dir_length = u64_at(header, 64);
    if (dir_length < 32 || dir_length > MAX_DIRECTORY) return std::unexpected(Error::corrupt("bad Help 2 directory"));
    ZK_TRY(dir, base.read_exact_vec(dir_offset, dir_length));
    const uint32_t chunk_size = u32_at(dir, 8);
    if (!has(dir, 0, "IFCM") || u32_at(dir, 4) != 1 || chunk_size < 64)
        return std::unexpected(Error::corrupt("bad Help 2 directory"));
    Layout layout;
    // The content offset counts from the start of the file once the header's own position is added.
    layout.content_offset = u64_at(header, 336) + start;
    ZK_CHECK(read_listing_chunks(std::span(dir).subspan(32), chunk_size, "AOLL", 48, layout.directory.entries));
    return layout;
}

}  // namespace

// Each byte gives seven bits, highest first, and a set top bit means more follow. The bytes 0x82
// 0x05 give 2 * 128 + 5 = 261. Nine bytes hold 63 bits, so the shift loses nothing; a ninth byte
// that still asks for more is an error.
Result<uint64_t> read_number(codecs::ByteCursor& cursor) {
    uint64_t value = 0;
    for (int i = 0; i < 9; ++i) {
        auto byte = cursor.u8();
        if (!byte) return std::unexpected(from_cursor(byte.error()));
        value = value << 7 | (*byte & 0x7F);
        if (!(*byte & 0x80)) return value;
    }
    return std::unexpected(Error::corrupt("bad CHM number"));
}

Result<void> read_listing_chunks(std::span<const uint8_t> area, uint64_t chunk_size, const char* signature,
                                 size_t header_size, std::vector<DirEntry>& out) {
    // chunk_size must not be zero. at grows only after a whole chunk fitted, so the subtraction
    // cannot go below zero, and a tail shorter than a chunk is ignored: 10000 bytes in chunks of
    // 4096 give two chunks.
    for (uint64_t at = 0; chunk_size <= area.size() - at; at += chunk_size) {
        const auto chunk = area.subspan(size_t(at), size_t(chunk_size));
        // Chunks of another kind are passed over, not treated as damage.
        if (!has(chunk, 0, signature) || chunk.size() < header_size) continue;
        const uint32_t free_space = u32_at(chunk, 4);
        if (free_space < 2 || free_space > chunk_size) return std::unexpected(Error::corrupt("bad CHM listing chunk"));
        if (chunk_size - free_space < header_size) continue;
        // The free space is at the chunk's end, so the cursor stops before it. With 4096-byte
        // chunks, 96 free bytes and a 20-byte header, entries fill bytes 20 to 3999. An entry
        // running past that is an error.
        codecs::ByteCursor cursor(chunk.first(size_t(chunk_size - free_space)), "truncated CHM directory");
        (void)cursor.skip(header_size);
        while (!cursor.at_end()) {
            ZK_TRY(name_length, read_number(cursor));
            if (name_length < 1 || name_length > MAX_NAME) return std::unexpected(Error::corrupt("bad CHM name length"));
            auto name = cursor.bytes(name_length);
            if (!name) return std::unexpected(from_cursor(name.error()));
            DirEntry e;
            e.name = codecs::utf8_lossy(*name);
            ZK_TRY(section, read_number(cursor));
            ZK_TRY(offset, read_number(cursor));
            ZK_TRY(length, read_number(cursor));
            e.section = section;
            e.offset = offset;
            e.length = length;
            out.push_back(std::move(e));
        }
    }
    return {};
}

// The first three fields are little-endian numbers and the last eight bytes are printed in order.
// The digits are upper case, as in the GUID constants this text is compared with.
std::string format_guid(std::span<const uint8_t, 16> b) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", codecs::le32(b.data()),
                  codecs::le16(b.data() + 4), codecs::le16(b.data() + 6), b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                  b[15]);
    return text;
}

Result<std::unique_ptr<Archive>> open(SharedSource source, bool help2) {
    ZK_TRY(layout, help2 ? read_help2(source) : read_chm(source));
    layout.directory.index();
    auto sections = read_sections(layout.directory, source, layout.content_offset, help2);
    std::vector<Entry> entries;
    // Runs parallel to entries: index i in one must describe index i in the other, so every push
    // to entries needs a matching push here, empty for folders.
    std::vector<std::optional<DirEntry>> locators;
    std::unordered_set<std::string> listed;
    for (const auto& d : layout.directory.entries) {
        // Items whose names do not start with a slash, such as the ::DataSpace ones, are internal
        // and are not listed.
        if (d.name.empty() || d.name[0] != '/' || d.name == "/") continue;
        const size_t first = d.name.find_first_not_of('/');
        const size_t last = d.name.find_last_not_of('/');
        if (first == std::string::npos) continue;
        Entry e;
        // Slashes at both ends are cut off: for "/a/b/" first is 1 and last is 3, leaving "a/b".
        // The trailing slash is tested on the original name, since it is what marks a folder.
        e.name = normalize_path(d.name.substr(first, last - first + 1));
        if (d.name.back() == '/') {
            e.is_dir = true;
            locators.emplace_back();
        } else {
            e.size = d.length;
            // A section number beyond the list leaves the method empty here; locate reports it as
            // an error on extraction.
            if (d.section < sections.size()) e.method = sections[size_t(d.section)].method;
            locators.emplace_back(d);
        }
        listed.insert(e.name);
        entries.push_back(std::move(e));
    }
    // Parent folders are gathered in their own vector because adding to entries while looping over
    // it would invalidate the loop.
    std::vector<std::string> parents;
    for (const auto& e : entries) util::implied_parents(e.name, listed, parents);
    for (auto& p : parents) {
        Entry folder;
        folder.name = std::move(p);
        folder.is_dir = true;
        entries.push_back(std::move(folder));
        locators.emplace_back();
    }
    ArchiveInfo info;
    info.format_name = help2 ? "Hxs" : "Chm";
    info.physical_size = source.len();
    info.solid = sections.size() > 1;
    return std::make_unique<ChmArchive>(std::move(sections), std::move(entries), std::move(locators), std::move(info),
                                        std::move(source), layout.content_offset);
}

}  // namespace relic::chm
