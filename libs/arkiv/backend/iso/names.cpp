// Primary-tree names (upper-case 8.3 with ";1" on files, "_k" suffixes on clashes) and Joliet names
// (UTF-16BE, 64 code units for folders and 62 plus ";1" for files, "~k" suffixes on clashes).
#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "arkiv/backend/iso/tree.hpp"
#include "codecs/utf8.hpp"

namespace arkiv::backend::iso {
namespace {

char iso_char(uint8_t c) {
    if (c >= 'a' && c <= 'z') return char(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') return char(c);
    return '_';
}

std::string iso_mapped(std::string_view bytes, size_t limit) {
    std::string out;
    for (size_t i = 0; i < std::min(limit, bytes.size()); ++i) out.push_back(iso_char(uint8_t(bytes[i])));
    return out;
}

struct IsoParts {
    std::string base;
    std::string ext;
    bool file = false;
};

IsoParts iso_parts(const Node& node) {
    IsoParts p;
    p.file = !node.is_folder;
    std::string_view name = node.name;
    if (!p.file) {
        p.base = iso_mapped(name, 8);
        return p;
    }
    const size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot > 0) {
        p.base = iso_mapped(name.substr(0, dot), 8);
        p.ext = iso_mapped(name.substr(dot + 1), 3);
    } else {
        p.base = iso_mapped(name, 8);
    }
    return p;
}

std::string iso_candidate(const IsoParts& p, std::string_view base) {
    std::string out(base);
    if (!p.ext.empty()) out += "." + p.ext;
    if (p.file) out += ";1";
    return out;
}

// Joliet forbids these in names; they would also confuse readers that split at them.
bool joliet_forbidden(char32_t c) {
    return c == '*' || c == '/' || c == ':' || c == ';' || c == '?' || c == '\\';
}

// The name's characters as they go into the Joliet tree: invalid UTF-8 as U+FFFD, forbidden
// characters as "_".
std::u32string joliet_chars(std::string_view name) {
    std::u32string out;
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(name.data()), name.size());
    for (size_t at = 0; at < bytes.size();) {
        auto decoded = codecs::decode_utf8(bytes, at);
        char32_t c = decoded ? decoded->value : codecs::REPLACEMENT_CHARACTER;
        at += decoded ? decoded->length : 1;
        out.push_back(joliet_forbidden(c) ? U'_' : c);
    }
    return out;
}

size_t units(char32_t c) { return c > 0xFFFF ? 2 : 1; }

void put_unit(std::string& out, uint32_t unit) {
    out.push_back(char(unit >> 8));
    out.push_back(char(unit & 0xFF));
}

// UTF-16BE of the leading characters that fit in `limit` code units; a character whose surrogate
// pair would straddle the limit is left out whole.
std::string utf16be_cut(std::u32string_view text, size_t limit) {
    std::string out;
    size_t used = 0;
    for (char32_t c : text) {
        if (used + units(c) > limit) break;
        used += units(c);
        if (c > 0xFFFF) {
            const uint32_t v = uint32_t(c) - 0x10000;
            put_unit(out, 0xD800 + (v >> 10));
            put_unit(out, 0xDC00 + (v & 0x3FF));
        } else {
            put_unit(out, uint32_t(c));
        }
    }
    return out;
}

std::u32string ascii32(std::string_view text) { return std::u32string(text.begin(), text.end()); }

// A folder's two name sets and, per clash stem, the next suffix to try: every smaller suffix has
// been found taken already, and the sets only grow, so the first free candidate is never below it.
struct FolderNames {
    std::unordered_set<std::string> iso;
    std::unordered_set<std::string> joliet;
    std::unordered_map<std::string, uint64_t> iso_next;
    std::unordered_map<std::string, uint64_t> joliet_next;
};

std::string iso_name(const Node& node, FolderNames& names) {
    const IsoParts p = iso_parts(node);
    std::string name = iso_candidate(p, p.base);
    if (names.iso.insert(name).second) return name;
    const std::string stem_key = p.base + '\0' + p.ext + (p.file ? "\1" : "\0");
    uint64_t& k = names.iso_next.try_emplace(stem_key, 1).first->second;
    for (;; ++k) {
        const std::string s = fmt::format("_{}", k);
        const size_t keep = std::min<size_t>(std::max<int64_t>(8 - int64_t(s.size()), 1), p.base.size());
        std::string candidate = iso_candidate(p, p.base.substr(0, keep) + s);
        if (names.iso.insert(candidate).second) {
            ++k;
            return candidate;
        }
    }
}

std::string joliet_name(const Node& node, FolderNames& names) {
    const bool file = !node.is_folder;
    const size_t limit = file ? 62 : 64;
    const std::u32string chars = joliet_chars(node.name);
    const std::string version = file ? std::string("\0;\0" "1", 4) : std::string();
    std::string name = utf16be_cut(chars, limit) + version;
    if (names.joliet.insert(name).second) return name;
    std::string stem_key = utf16be_cut(chars, chars.size() * 2) + (file ? "\1" : "\0");
    uint64_t& k = names.joliet_next.try_emplace(stem_key, 1).first->second;
    for (;; ++k) {
        const std::u32string s = ascii32(fmt::format("~{}", k));
        const size_t end = limit > s.size() ? limit - s.size() : 0;
        size_t taken = 0, length = 0;
        while (taken < chars.size() && length + units(chars[taken]) <= end) length += units(chars[taken++]);
        std::string candidate = utf16be_cut(chars.substr(0, taken) + s, limit) + version;
        if (names.joliet.insert(candidate).second) {
            ++k;
            return candidate;
        }
    }
}

}  // namespace

void assign_names(std::vector<Node>& nodes) {
    for (auto& folder : nodes) {
        if (folder.children.empty()) continue;
        FolderNames names;
        for (uint32_t index : folder.children) {
            Node& child = nodes[index];
            child.iso_name = iso_name(child, names);
            child.joliet_name = joliet_name(child, names);
        }
    }
}

}  // namespace arkiv::backend::iso
