// The XML property list of a UDIF image: only the path resource-fork / blkx / Data is read. The
// parser never expands entities of a document type declaration, so a nested-entity bomb stays the
// size of its text.
#include <cstring>
#include <pugixml.hpp>
#include <string>

#include "codecs/try.hpp"
#include "codecs/utf8.hpp"
#include "relic/base64/base64.hpp"
#include "relic/dmg/dmg.hpp"

namespace relic::dmg {

namespace {

// Comments count as text because parse_plist keeps them in the tree; a key whose first child is a
// comment is matched by that comment's text.
bool is_text(const pugi::xml_node& n) {
    return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata || n.type() == pugi::node_comment;
}

// The element after the first <key> whose text is exactly the name; text between is skipped.
pugi::xml_node dict_get(const pugi::xml_node& dict, const char* name) {
    // Only the first matching key counts: if no element follows it, the result is an empty node
    // and later keys of the same name are not tried. The element returned may have any name, so
    // callers get whatever comes next.
    for (pugi::xml_node child = dict.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element || std::strcmp(child.name(), "key") != 0) continue;
        const pugi::xml_node text = child.first_child();
        if (!text || !is_text(text) || std::strcmp(text.value(), name) != 0) continue;
        for (pugi::xml_node value = child.next_sibling(); value; value = value.next_sibling())
            if (value.type() == pugi::node_element) return value;
        return {};
    }
    return {};
}

// Joins the direct text with the first text of each child element, going one level down and no
// deeper: AB<x>CD</x>EF gives ABCDEF.
std::string joined_text(const pugi::xml_node& value) {
    std::string out;
    for (pugi::xml_node child = value.first_child(); child; child = child.next_sibling()) {
        if (is_text(child)) out += child.value();
        else if (child.type() == pugi::node_element && child.first_child() && is_text(child.first_child()))
            out += child.first_child().value();
    }
    return out;
}

}  // namespace

Result<void> parse_plist(std::span<const uint8_t> text, uint64_t base, RunList& runs) {
    // Checked beforehand because pugixml is told the encoding and does not itself reject malformed
    // UTF-8.
    if (!codecs::is_valid_utf8(text)) return corrupt("bad DMG plist");
    pugi::xml_document doc;
    // By default pugixml drops comments and the document type declaration; these flags keep them
    // as nodes, which is why the loops here test node types.
    const unsigned flags = pugi::parse_default | pugi::parse_comments | pugi::parse_doctype;
    if (!doc.load_buffer(text.data(), text.size(), flags, pugi::encoding_utf8)) return corrupt("bad DMG plist");
    pugi::xml_node top;
    // Takes the first dict directly under the root element, whatever the root is called.
    for (pugi::xml_node child = doc.document_element().first_child(); child; child = child.next_sibling())
        if (child.type() == pugi::node_element && std::strcmp(child.name(), "dict") == 0) {
            top = child;
            break;
        }
    if (!top) return corrupt("bad DMG plist");
    const pugi::xml_node fork = dict_get(top, "resource-fork");
    if (!fork) return corrupt("DMG plist without resource-fork");
    const pugi::xml_node blkx = dict_get(fork, "blkx");
    if (!blkx) return corrupt("DMG plist without blkx");
    // Children other than dict are skipped, but one bad dict fails the whole list. A blkx with no
    // dict in it succeeds and adds no runs.
    for (pugi::xml_node entry = blkx.first_child(); entry; entry = entry.next_sibling()) {
        if (entry.type() != pugi::node_element || std::strcmp(entry.name(), "dict") != 0) continue;
        const pugi::xml_node data = dict_get(entry, "Data");
        if (!data) return corrupt("blkx entry without Data");
        const std::string b64 = joined_text(data);
        // A new decoder for each entry, so no partial group carries over from one table to the
        // next. The state is tested only after finish(), when the end of the input has been taken
        // into account as well.
        base64::Decoder decoder;
        std::vector<uint8_t> table;
        decoder.feed({reinterpret_cast<const uint8_t*>(b64.data()), b64.size()}, table);
        decoder.finish(table);
        if (decoder.state() == base64::DecodeState::Invalid) return corrupt("bad blkx Data");
        ZK_CHECK(parse_block_table(table, base, runs));
    }
    return {};
}

}  // namespace relic::dmg
