// The VS_VERSION_INFO block tree of a VERSION resource, rendered as a resource-script VERSIONINFO
// statement.
#include <algorithm>

#include "codecs/bytes.hpp"
#include "codecs/utf8.hpp"
#include "relic/pe/pe.hpp"

namespace relic::pe {

namespace {

constexpr uint32_t MAX_VERSION_DEPTH = 9;
constexpr uint32_t FIXED_SIGNATURE = 0xFEEF04BD;

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
size_t align4(size_t v) { return (v + 3) & ~size_t(3); }

std::string hex_lower(uint32_t v) {
    std::string s = hex_upper(v);
    std::transform(s.begin(), s.end(), s.begin(), [](char c) { return c >= 'A' && c <= 'F' ? char(c + 32) : c; });
    return s;
}

// Each word holds two 16-bit parts, high one first: 0x000A0000 and 0x4A610001 give "10,0,19041,1".
std::string version_pair(uint32_t ms, uint32_t ls) {
    return std::to_string(ms >> 16) + "," + std::to_string(ms & 0xFFFF) + "," + std::to_string(ls >> 16) + "," +
           std::to_string(ls & 0xFFFF);
}

// Bits without a name are gathered into one trailing hex term, so nothing is dropped: 0x43 gives
// "VS_FF_DEBUG | VS_FF_PRERELEASE | 0x40".
std::string file_flags(uint32_t f) {
    if (f == 0) return "0x0";
    static const char* names[] = {"VS_FF_DEBUG",        "VS_FF_PRERELEASE",   "VS_FF_PATCHED",
                                  "VS_FF_PRIVATEBUILD", "VS_FF_INFOINFERRED", "VS_FF_SPECIALBUILD"};
    std::string out;
    auto add = [&](const std::string& part) { out += (out.empty() ? "" : " | ") + part; };
    for (unsigned bit = 0; bit < 6; ++bit)
        if (f & (1u << bit)) add(names[bit]);
    if (f & ~0x3Fu) add("0x" + hex_upper(f & ~0x3Fu));
    return out;
}

// The high half names the system and the low half the windowing layer, so 0x00040004 gives "VOS_NT
// | VOS__WINDOWS32". An unknown high half keeps its place value, as in "0x70000".
std::string file_os(uint32_t os) {
    static const char* systems[] = {"VOS_UNKNOWN", "VOS_DOS", "VOS_OS216", "VOS_OS232", "VOS_NT", "VOS_WINCE"};
    static const char* windows[] = {"", "VOS__WINDOWS16", "VOS__PM16", "VOS__PM32", "VOS__WINDOWS32"};
    const uint32_t high = os >> 16, low = os & 0xFFFF;
    std::string out = high <= 5 ? systems[high] : "0x" + hex_upper(os & 0xFFFF0000);
    if (low) out += std::string(" | ") + (low <= 4 ? windows[low] : "0x" + hex_upper(low));
    return out;
}

std::string file_type(uint32_t type) {
    static const char* names[] = {"VFT_UNKNOWN", "VFT_APP", "VFT_DLL", "VFT_DRV", "VFT_FONT", "VFT_VXD", "", "VFT_STATIC_LIB"};
    if (type <= 7 && type != 6) return names[type];
    return "0x" + hex_upper(type);
}

// Skips UTF-8 continuation bytes, so that padding computed from the result lines up for non-ASCII
// keys too.
size_t code_points(std::string_view text) {
    return size_t(std::count_if(text.begin(), text.end(), [](char c) { return (uint8_t(c) & 0xC0) != 0x80; }));
}

// Only nodes of type 1 hold text. An odd last byte is ignored and all trailing zero units are cut,
// not just one terminator.
std::string string_value(const VersionNode& node) {
    if (node.type != 1) return {};
    size_t n = node.value.size() & ~size_t(1);
    while (n >= 2 && node.value[n - 1] == 0 && node.value[n - 2] == 0) n -= 2;
    return codecs::utf16le_to_utf8(node.value.first(n));
}

}  // namespace

// Writes no leading zeros; the loop tests at its end so that 0 still yields "0".
std::string hex_upper(uint32_t v) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    do {
        s.insert(s.begin(), digits[v & 15]);
        v >>= 4;
    } while (v);
    return s;
}

// A node is three 16-bit fields (total length, value length, type), a zero-terminated UTF-16 key,
// the value and then child nodes, with value and children aligned to 4 bytes. One bad child fails
// the whole tree. The value is a view into the input, which must outlive the node.
std::optional<VersionNode> parse_version_node(std::span<const uint8_t> buf, uint32_t depth) {
    if (depth >= MAX_VERSION_DEPTH || buf.size() <= 5) return std::nullopt;
    const size_t length = codecs::le16(buf.data());
    // The minimum of 6 also guarantees that each child moves the loop below forward.
    if (length < 6 || length > buf.size()) return std::nullopt;
    VersionNode node;
    node.length = uint16_t(length);
    node.type = codecs::le16(buf.data() + 4);
    // Text values give their length in UTF-16 units, binary ones in bytes.
    const size_t value_length = size_t(codecs::le16(buf.data() + 2)) * (node.type == 1 ? 2 : 1);
    size_t v = 8;
    if (length >= 8) {
        std::vector<uint8_t> key;
        size_t j = 0;
        for (;;) {
            const uint16_t unit = codecs::le16(buf.data() + 6 + j);
            if (unit == 0) break;
            codecs::put_le16(key, unit);
            // The next unit would end at j + 10, so a key with no terminator stops at the node's
            // end instead of reading beyond it.
            if (j + 10 > length) break;
            j += 2;
        }
        node.key = codecs::utf16le_to_utf8(key);
        // This is 6 + j + 2, the end of the terminator, rounded up to 4. For "VS_VERSION_INFO" j
        // is 30, and the value starts at 40.
        v = (j + 10) & ~size_t(3);
    }
    // Positions are clamped to the node, so an overlong value is cut short, not rejected.
    const size_t value_start = std::min(length, v);
    const size_t value_end = std::min(length, value_start + value_length);
    node.value = buf.subspan(value_start, value_end - value_start);
    size_t p = std::min(length, align4(value_end));
    // Fewer than 6 bytes cannot hold a node and are passed over as padding.
    while (length - p >= 6) {
        auto child = parse_version_node(buf.subspan(p, length - p), depth + 1);
        if (!child) return std::nullopt;
        // A child's length leaves out the padding after it: one of 37 bytes puts the next at 40.
        p = std::min(length, p + align4(child->length));
        node.children.push_back(std::move(*child));
    }
    return node;
}

// Reads the root's value up to byte 43 without a check of its own, relying on version_text to have
// required 52 bytes.
std::string render_version_text(const VersionNode& root) {
    const auto f = root.value;
    auto at = [&](size_t off) { return codecs::le32(f.data() + off); };
    std::string out;
    auto line = [&](const std::string& text) { out += text + "\r\n"; };
    line("FILEVERSION    " + version_pair(at(8), at(12)));
    line("PRODUCTVERSION " + version_pair(at(16), at(20)));
    line("FILEFLAGSMASK  0x" + hex_upper(at(24)));
    // Only flags that the mask declares valid are shown.
    line("FILEFLAGS      " + file_flags(at(28) & at(24)));
    line("FILEOS         " + file_os(at(32)));
    line("FILETYPE       " + file_type(at(36)));
    line("FILESUBTYPE    0x" + hex_upper(at(40)));
    line("{");
    for (const auto& block : root.children) {
        line("  BLOCK \"" + block.key + "\"");
        line("  {");
        if (block.key == "StringFileInfo") {
            for (const auto& table : block.children) {
                line("    BLOCK \"" + table.key + "\"");
                line("    {");
                for (const auto& s : table.children) {
                    const std::string quoted = "\"" + s.key + "\",";
                    const size_t width = code_points(quoted);
                    // Values start in a common column: "CompanyName" with its quotes and comma
                    // takes 14 places and gets 7 spaces. Keys too long for the column get one
                    // space.
                    line("      VALUE " + quoted + std::string(width < 21 ? 21 - width : 1, ' ') + "\"" +
                         string_value(s) + "\"");
                }
                line("    }");
            }
        } else {
            for (const auto& s : block.children) {
                if (s.key != "Translation" || s.value.size() < 4) continue;
                std::string pairs;
                // Each 4 bytes are a language and a code page, printed in hex and decimal, such as
                // "0x409, 1200"; a shorter remainder is left out.
                for (size_t k = 0; k + 4 <= s.value.size(); k += 4) {
                    if (!pairs.empty()) pairs += ", ";
                    pairs += "0x" + hex_lower(codecs::le16(s.value.data() + k)) + ", " +
                             std::to_string(codecs::le16(s.value.data() + k + 2));
                }
                line("    VALUE \"Translation\", " + pairs);
            }
        }
        line("  }");
    }
    line("}");
    return out;
}

std::vector<uint8_t> utf16le_bytes(std::string_view text) {
    auto units = codecs::utf8_to_utf16le(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    return std::vector<uint8_t>(units.begin(), units.end());
}

std::optional<std::vector<uint8_t>> version_text(std::span<const uint8_t> bytes) {
    auto root = parse_version_node(bytes, 0);
    // The size test must stand before the signature is read, and it also covers the fixed offsets
    // used in rendering.
    if (!root || root->key != "VS_VERSION_INFO" || root->value.size() < 52 ||
        codecs::le32(root->value.data()) != FIXED_SIGNATURE)
        return std::nullopt;
    return utf16le_bytes(render_version_text(*root));
}

}  // namespace relic::pe
