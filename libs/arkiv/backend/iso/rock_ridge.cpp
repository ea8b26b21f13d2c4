/*
 * Encodes each node's POSIX facts, long name and link target as tagged entries and divides them
 * between the node's directory record and a spill list. node_entries produces the entries whole,
 * and rock_ridge_entries then places them by the room that the primary name leaves. The primary
 * names and the child folder counts must therefore be set before it runs.
 */
#include "arkiv/backend/iso/rock_ridge.hpp"

#include <algorithm>
#include <string_view>

#include "arkiv/backend/iso/records.hpp"

namespace arkiv::backend::iso {
namespace {

// An entry's length is one byte, so long names are cut: a full piece takes 5 + 240 = 245 bytes.
constexpr size_t NAME_PIECE = 240;
constexpr size_t SL_CONTENT_LIMIT = 244;

std::vector<uint8_t> entry_header(const char* signature, size_t length) {
    return {uint8_t(signature[0]), uint8_t(signature[1]), uint8_t(length), 1};
}

std::vector<uint8_t> flagged_entry(const char* signature, uint8_t flags, std::string_view content) {
    auto out = entry_header(signature, 5 + content.size());
    out.push_back(flags);
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

std::vector<uint8_t> time_entry(const Timestamp& time) {
    auto out = entry_header("TF", 12);
    // Flag 0x02 says that the single date that follows is the modification time; 4 header bytes,
    // the flag and 7 date bytes make 12.
    out.push_back(0x02);
    const auto date = recording_date(time);
    out.insert(out.end(), date.begin(), date.end());
    return out;
}

struct Component {
    uint8_t flags;
    std::string_view content;
};

// Splits at "/" into flagged components: "/usr/../lib" gives root, "usr", parent, "lib". Doubled
// and trailing slashes yield empty pieces, which add nothing. A piece over 240 bytes becomes
// several components, each but the last flagged 0x01 as continued.
std::vector<Component> link_components(std::string_view target) {
    std::vector<Component> out;
    size_t start = 0;
    for (size_t i = 0; i <= target.size(); ++i) {
        if (i < target.size() && target[i] != '/') continue;
        const std::string_view piece = target.substr(start, i - start);
        if (start == 0 && i == 0 && !target.empty()) {
            out.push_back({0x08, {}});  // a leading "/": the root
        } else if (piece == ".") {
            out.push_back({0x02, {}});
        } else if (piece == "..") {
            out.push_back({0x04, {}});
        } else {
            for (size_t at = 0; at < piece.size(); at += NAME_PIECE) {
                const bool more = at + NAME_PIECE < piece.size();
                out.push_back({uint8_t(more ? 0x01 : 0), piece.substr(at, NAME_PIECE)});
            }
        }
        start = i + 1;
    }
    return out;
}

std::vector<std::vector<uint8_t>> link_entries(std::string_view target) {
    std::vector<std::vector<uint8_t>> out;
    std::string content;  // the components of the entry being filled
    bool holds = false;
    for (const auto& c : link_components(target)) {
        const size_t length = 2 + c.content.size();
        // Components are never split between entries. A full 240-byte piece needs 242 bytes with
        // its own header, so it fits an empty entry but forces out one that already holds two
        // bytes or more.
        if (holds && content.size() + length >= SL_CONTENT_LIMIT) {
            out.push_back(flagged_entry("SL", 0x01, content));
            content.clear();
        }
        content.push_back(char(c.flags));
        content.push_back(char(c.content.size()));
        content.append(c.content);
        holds = true;
    }
    // Runs even when there are no components, so an empty target still gets an SL entry that marks
    // the node as a link.
    out.push_back(flagged_entry("SL", 0, content));
    return out;
}

}  // namespace

std::vector<uint8_t> posix_entry(const Node& node) {
    const uint32_t links = node.is_folder ? 2 + node.child_folders : 1;
    // Four header bytes and five both-endian numbers of 8 bytes each make 44.
    auto out = entry_header("PX", 44);
    for (uint32_t v : {node.mode, links, 0u, 0u, node.serial}) put_both32(out, v);
    return out;
}

std::vector<uint8_t> root_dot_system_use(const std::vector<Node>& nodes) {
    // SP has to come first in the root's "." record, since readers detect the extensions by it;
    // 0xBE 0xEF are its check bytes and the last 0 means that no bytes are skipped before entries.
    std::vector<uint8_t> out{'S', 'P', 7, 1, 0xBE, 0xEF, 0};
    const auto px = posix_entry(nodes[0]);
    out.insert(out.end(), px.begin(), px.end());
    // Readers built on libisofs (xorriso, osirrox) take the Rock Ridge entries into account only when
    // the root names the extension; without it they fall back to the Joliet tree and lose modes and
    // links. Identifier only: no reader looks at the optional description and source texts.
    constexpr std::string_view EXTENSION = "RRIP_1991A";
    out.insert(out.end(), {'E', 'R', uint8_t(8 + EXTENSION.size()), 1, uint8_t(EXTENSION.size()), 0, 0, 1});
    out.insert(out.end(), EXTENSION.begin(), EXTENSION.end());
    return out;
}

std::vector<std::vector<uint8_t>> node_entries(const Node& node) {
    std::vector<std::vector<uint8_t>> out;
    out.push_back(posix_entry(node));
    if (node.modified) out.push_back(time_entry(*node.modified));
    const std::string_view name = node.name;
    // A 500-byte name gives pieces of 240, 240 and 20 bytes, the first two flagged as continued.
    // The cut goes by bytes and may divide a UTF-8 character, which is whole again once the pieces
    // are joined.
    for (size_t at = 0; at < name.size(); at += NAME_PIECE) {
        const bool more = at + NAME_PIECE < name.size();
        out.push_back(flagged_entry("NM", more ? 0x01 : 0, name.substr(at, NAME_PIECE)));
    }
    if (node.link_target)
        for (auto& sl : link_entries(*node.link_target)) out.push_back(std::move(sl));
    return out;
}

std::vector<Spill> rock_ridge_entries(std::vector<Node>& nodes) {
    std::vector<Spill> spills;
    for (uint32_t i = 1; i < nodes.size(); ++i) {
        Node& node = nodes[i];
        const auto entries = node_entries(node);
        size_t total = 0;
        for (const auto& e : entries) total += e.size();
        // The room a record of at most 254 bytes leaves after its fixed part, the name and its pad.
        const size_t fixed = 33 + (node.iso_name.size() | 1);
        // Record lengths are even, hence 254 and not 255. "README.TXT;1" has 12 bytes and a pad,
        // so the room is 254 - 46 = 208.
        const size_t room = fixed < 254 ? 254 - fixed : 0;
        node.system_use.clear();
        node.continued = false;
        if (total <= room) {
            for (const auto& e : entries) node.system_use.insert(node.system_use.end(), e.begin(), e.end());
            continue;
        }
        // Spilling needs a CE entry in the record, so its 28 bytes are set aside first: a room of
        // 208 keeps at most 180.
        const size_t kept_room = room >= CE_LENGTH ? room - CE_LENGTH : 0;
        Spill spill{i, {}};
        bool spilling = false;
        for (const auto& e : entries) {
            if (!spilling && node.system_use.size() + e.size() <= kept_room) {
                node.system_use.insert(node.system_use.end(), e.begin(), e.end());
                continue;
            }
            // Once one entry spills, all later ones follow, even those that would still fit, so
            // that name and link pieces stay in order.
            spilling = true;
            spill.bytes.insert(spill.bytes.end(), e.begin(), e.end());
        }
        node.continued = true;
        spills.push_back(std::move(spill));
    }
    return spills;
}

}  // namespace arkiv::backend::iso
