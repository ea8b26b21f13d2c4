// The folder tree of the items: single children fold into their parents' names, numbered
// sections get their index, and repeated paths get a counter.
#include <algorithm>
#include <unordered_set>

#include "relic/uefi/uefi.hpp"

namespace relic::uefi {

// Works in passes over the store: count children, mark folded items, compose paths, then make
// paths unique and push entries. A parent is pushed before its children, so paths of the parent is
// filled when a child needs it.
void build_listing(const ItemStore& store, EntryTable<Locator>& table) {
    const auto& items = store.items;
    std::vector<uint32_t> children(items.size(), 0);
    std::vector<std::optional<size_t>> only_child(items.size());
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].parent) {
            ++children[*items[i].parent];
            only_child[*items[i].parent] = i;
        }
    std::vector<bool> folded(items.size(), false);
    for (size_t i = 0; i < items.size(); ++i) {
        if (children[i] != 1) continue;
        const auto& child = items[*only_child[i]];
        // An item with exactly one child gets no entry of its own; its name goes in front of the
        // child's, as in Main.efi. Two GUID names in a row around a container stay separate
        // levels.
        folded[i] = !(child.guid_named && items[i].guid_named && items[i].has_container_child);
    }
    std::vector<std::string> paths(items.size());
    std::vector<std::pair<size_t, std::string>> composed;  // item, path
    for (size_t i = 0; i < items.size(); ++i) {
        if (folded[i]) continue;
        const auto& item = items[i];
        std::string base = item.name;
        if (item.numbered && item.parent && children[*item.parent] >= 2) {
            const std::string index = std::to_string(item.sibling);
            // The width is that of the highest possible index, so names sort in stream order: with
            // 12 children, sibling 3 becomes "03.".
            const size_t width = std::to_string(children[*item.parent] - 1).size();
            base = std::string(width > index.size() ? width - index.size() : 0, '0') + index + "." + item.name;
        }
        std::string shown = item.name_contributing ? base : std::string();
        std::optional<size_t> up = item.parent;
        while (up && folded[*up]) {
            const auto& a = items[*up];
            if (a.name_contributing) shown = shown.empty() ? a.name : a.name + "." + shown;
            up = a.parent;
        }
        // A volume folder contributes no name, so with no named folded ancestor it falls back to
        // its own.
        if (shown.empty()) shown = base;
        // User-interface names may hold slashes, which would add false folder levels.
        std::replace(shown.begin(), shown.end(), '/', '_');
        paths[i] = up ? paths[*up] + "/" + shown : shown;
        composed.emplace_back(i, paths[i]);
    }
    std::unordered_set<std::string> taken;
    for (auto& [i, path] : composed) {
        std::string unique = path;
        // Generated names are tested too: a second "a" becomes "a_1", or "a_2" if "a_1" is taken.
        for (uint64_t k = 1; taken.contains(unique); ++k) unique = path + "_" + std::to_string(k);
        taken.insert(unique);
        const auto& item = items[i];
        Entry e;
        e.name = unique;
        Locator locator;
        if (item.folder) {
            e.is_dir = true;
        } else {
            const uint64_t blob_len = store.blobs[item.blob].size();
            // A flash region may declare an end past the image, so the size is cut to the bytes
            // the blob holds.
            const uint64_t size = item.offset >= blob_len ? 0 : std::min(item.length, blob_len - item.offset);
            e.size = size;
            if (item.decoded) e.method = item.method == Method::Lzh ? "LZH" : "LZMA";
            locator = Locator{true, item.blob, item.offset, size};
        }
        table.push(std::move(e), locator);
    }
}

}  // namespace relic::uefi
