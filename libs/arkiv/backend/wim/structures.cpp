/*
 * Lays out the binary parts of a WIM file in memory: the directory tree, the XML text, link data,
 * lookup entries and the fixed header. Nothing here does I/O or keeps state; the caller writes the
 * bytes, notes where they landed and passes those places back in as resource headers. Numbers are
 * little-endian and text is UTF-16LE. The tree is built in one growing buffer, where a folder's
 * entry is written first and patched once the place of its children is known.
 */
#include "arkiv/backend/wim/structures.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <utility>

#include "codecs/bytes.hpp"
#include "codecs/utf8.hpp"

namespace arkiv::backend::wim {

namespace {

// Bytes before the name, which starts right after the 2-byte name length at 100.
constexpr size_t DENTRY_FIXED = 102;
// Place within an entry of the 8-byte field that build_metadata patches.
constexpr size_t SUBDIR_OFFSET_FIELD = 16;
constexpr int64_t SECONDS_1601_TO_1970 = 11'644'473'600;
constexpr uint64_t TICKS_PER_SECOND = 10'000'000;
constexpr uint64_t FILETIME_1970 = uint64_t(SECONDS_1601_TO_1970) * TICKS_PER_SECOND;
// Link name lengths are stored in 16 bits.
constexpr size_t MAX_LINK_BYTES = 65535;

// Rounds up to a multiple of 8 with zeros: 106 becomes 112, 104 stays.
void pad_to_8(std::vector<uint8_t>& out) { out.resize((out.size() + 7) / 8 * 8, 0); }

}  // namespace

std::vector<uint8_t> utf16le_bytes(std::string_view text) {
    const auto units = codecs::utf8_to_utf16le({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    return {units.begin(), units.end()};
}

// Counts 100 ns ticks since 1601 from whole seconds; the fraction is dropped. Without a time it
// gives 1970, and times outside the range are clamped to 0 or the largest value.
uint64_t file_time(const std::optional<Timestamp>& time) {
    if (!time) return FILETIME_1970;
    int64_t seconds = time->seconds;
    // Nanoseconds count upwards from the floored second, so 1.5 s before 1970 is {-2, 500000000}
    // and becomes -1, just as 1.5 s after becomes 1.
    if (seconds < 0 && time->nanoseconds > 0) ++seconds;  // toward zero, as for times after 1970
    if (seconds <= -SECONDS_1601_TO_1970) return 0;
    const uint64_t since_1601 = uint64_t(seconds) + uint64_t(SECONDS_1601_TO_1970);  // no overflow: seconds > -offset
    // The largest count that still fits is 1844674407370 seconds; beyond it the product would
    // wrap.
    if (since_1601 > std::numeric_limits<uint64_t>::max() / TICKS_PER_SECOND)
        return std::numeric_limits<uint64_t>::max();
    return since_1601 * TICKS_PER_SECOND;
}

// The subfolder offset stays 0 here. An entry named "a" takes 102 + 2 + 2 = 106 bytes, padded to
// 112; the root's empty name gives 104, which needs no padding.
std::vector<uint8_t> encode_dentry(std::string_view name, uint32_t attributes, const std::optional<Timestamp>& modified,
                                   const Sha1& hash, uint32_t reparse_tag) {
    const auto name16 = utf16le_bytes(name);
    std::vector<uint8_t> out(DENTRY_FIXED, 0);
    out.reserve(DENTRY_FIXED + name16.size() + 10);
    uint8_t* p = out.data();
    codecs::set_le32(p + 8, attributes);
    codecs::set_le32(p + 12, 0xFFFFFFFF);  // no security descriptor
    const uint64_t time = file_time(modified);
    codecs::set_le64(p + 40, time);  // creation
    codecs::set_le64(p + 48, time);  // last access
    codecs::set_le64(p + 56, time);  // last write
    std::copy(hash.begin(), hash.end(), p + 64);
    codecs::set_le32(p + 88, reparse_tag);
    // Length in bytes, without the terminator.
    codecs::set_le16(p + 100, uint16_t(name16.size()));
    out.insert(out.end(), name16.begin(), name16.end());
    out.insert(out.end(), {0, 0});  // terminator, also after an empty name
    pad_to_8(out);
    // The entry's length includes the padding, so it is set last.
    codecs::set_le64(out.data(), out.size());
    return out;
}

// Writes the tree breadth first; nodes must hold at least the root. Offsets count from the start
// of this buffer: 8 bytes of security data and the root's 104 and its 8-byte end mark put the
// root's children at 120.
std::vector<uint8_t> build_metadata(std::span<const WimNode> nodes) {
    std::vector<uint8_t> out;
    codecs::put_le32(out, 8);  // security data: its own length, no descriptors
    codecs::put_le32(out, 0);
    const WimNode& root = nodes[0];
    const size_t root_offset = out.size();
    const auto root_entry = encode_dentry("", root.attributes, root.modified, Sha1{}, 0);
    out.insert(out.end(), root_entry.begin(), root_entry.end());
    // A zero length where the next entry would start ends the list; each folder's list below ends
    // the same way.
    out.resize(out.size() + 8, 0);

    // Offsets and not pointers, since the buffer moves as it grows.
    std::deque<std::pair<uint32_t, size_t>> queue;  // (folder, offset of its entry)
    if (!root.children.empty()) queue.emplace_back(0, root_offset);
    std::vector<uint32_t> order;
    while (!queue.empty()) {
        const auto [folder, entry_offset] = queue.front();
        queue.pop_front();
        // The folder's children start at the current end, so its entry, written earlier, can now
        // be patched. Folders without children are never queued and keep 0.
        codecs::set_le64(out.data() + entry_offset + SUBDIR_OFFSET_FIELD, out.size());
        order = nodes[folder].children;
        // Compares names byte by byte, so "B" comes before "a"; equal names stay in the order they
        // were added.
        std::stable_sort(order.begin(), order.end(),
                         [&](uint32_t a, uint32_t b) { return nodes[a].name < nodes[b].name; });
        for (uint32_t child : order) {
            const WimNode& node = nodes[child];
            const size_t offset = out.size();
            const auto entry = encode_dentry(node.name, node.attributes, node.modified, node.hash, node.reparse_tag);
            out.insert(out.end(), entry.begin(), entry.end());
            if (node.is_folder && !node.children.empty()) queue.emplace_back(child, offset);
        }
        out.resize(out.size() + 8, 0);
    }
    return out;
}

std::vector<uint8_t> build_xml(uint64_t total_bytes, uint64_t folder_count, uint64_t file_count) {
    const std::string text = fmt::format(
        "<WIM><TOTALBYTES>{0}</TOTALBYTES><IMAGE INDEX=\"1\"><NAME>1</NAME><DIRCOUNT>{1}</DIRCOUNT>"
        "<FILECOUNT>{2}</FILECOUNT><TOTALBYTES>{0}</TOTALBYTES></IMAGE></WIM>",
        total_bytes, folder_count, file_count);
    // The byte order mark of UTF-16LE, which must come before the text.
    std::vector<uint8_t> out = {0xFF, 0xFE};
    const auto body = utf16le_bytes(text);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Both names point at the same bytes, so the name is stored once after 12 bytes of fields: "a/b"
// becomes "a\b", 6 bytes, 18 in all.
std::vector<uint8_t> link_reparse_data(std::string_view target) {
    std::string windows(target);
    std::replace(windows.begin(), windows.end(), '/', '\\');
    auto name = utf16le_bytes(windows);
    if (name.size() > MAX_LINK_BYTES) {
        // Whole code units only, and never the first half of a surrogate pair.
        size_t keep = MAX_LINK_BYTES & ~size_t(1);
        // The limit rounds down to 65534 bytes; if the last unit kept there opens a surrogate
        // pair, 65532 are kept.
        if (const uint16_t last = codecs::le16(name.data() + keep - 2); last >= 0xD800 && last <= 0xDBFF) keep -= 2;
        name.resize(keep);
    }
    const uint16_t n = uint16_t(name.size());
    const bool relative = windows.empty() || windows.front() != '\\';
    std::vector<uint8_t> out;
    out.reserve(12 + name.size());
    codecs::put_le16(out, 0);  // substitute name: offset, length
    codecs::put_le16(out, n);
    codecs::put_le16(out, 0);  // print name: the same bytes
    codecs::put_le16(out, n);
    codecs::put_le32(out, relative ? 1 : 0);
    out.insert(out.end(), name.begin(), name.end());
    return out;
}

void put_resource_header(std::vector<uint8_t>& out, const ResourceHeader& header) {
    // The size takes the low 56 bits and the flags the top byte: size 0x1234 with flags 2 gives
    // 0x0200000000001234. The cast widens the flags before the shift.
    codecs::put_le64(out, (header.stored_size & 0x00FF'FFFF'FFFF'FFFF) | uint64_t(header.flags) << 56);
    codecs::put_le64(out, header.offset);
    codecs::put_le64(out, header.uncompressed_size);
}

// Makes 50 bytes: 24 of resource header, 2, 4 and the 20 of the digest.
void put_lookup_entry(std::vector<uint8_t>& out, const ResourceHeader& header, uint32_t refcount, const Sha1& hash) {
    put_resource_header(out, header);
    codecs::put_le16(out, 1);  // part number
    codecs::put_le32(out, refcount);
    out.insert(out.end(), hash.begin(), hash.end());
}

std::array<uint8_t, HEADER_SIZE> build_header(const HeaderFields& fields) {
    std::vector<uint8_t> out = {'M', 'S', 'W', 'I', 'M', 0, 0, 0};
    codecs::put_le32(out, HEADER_SIZE);
    codecs::put_le32(out, 0x10D00);                                                          // version
    codecs::put_le32(out, fields.compressed ? 0x20002 : 0);                                  // compressed, XPRESS
    // Equals CHUNK_SIZE, the size the streams are cut by; the two must change together.
    codecs::put_le32(out, fields.compressed ? 0x8000 : 0);                                   // chunk size
    // Taken from the metadata's digest, so equal metadata gives an equal GUID.
    out.insert(out.end(), fields.metadata_hash.begin(), fields.metadata_hash.begin() + 16);  // GUID
    codecs::put_le16(out, 1);                                                                // part number
    codecs::put_le16(out, 1);                                                                // total parts
    codecs::put_le32(out, 1);                                                                // image count
    put_resource_header(out, fields.lookup_table);
    // A copy, so that the flag is set whatever the caller passed.
    ResourceHeader xml = fields.xml;
    xml.flags = RESOURCE_METADATA;
    put_resource_header(out, xml);
    std::array<uint8_t, HEADER_SIZE> header{};  // boot metadata, boot index, integrity table: none
    std::copy(out.begin(), out.end(), header.begin());
    return header;
}

}  // namespace arkiv::backend::wim
