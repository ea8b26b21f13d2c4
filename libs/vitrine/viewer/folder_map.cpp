/*
 * Builds a folder tree from flat entry names and answers which entries lie under a folder. Each
 * name goes through entry_path_parts, so spellings such as "a\b", "./a/b" and "a/b/" meet under
 * one key. build_folder_map links every path level to its parent's children, and entries_under
 * compares normalised paths without needing the map.
 */
#include "vitrine/viewer/folder_map.hpp"

#include <algorithm>

namespace vitrine::viewer {

// The parts are views into name, or into scratch when a backslash had to be replaced, so they last
// only while that string lives unchanged. Reusing scratch for the next name ends the earlier
// parts.
std::vector<std::string_view> entry_path_parts(std::string_view name, std::string& scratch) {
    std::vector<std::string_view> parts;
    std::string_view path = name;
    if (name.find('\\') != std::string_view::npos) {
        scratch.assign(name);
        std::replace(scratch.begin(), scratch.end(), '\\', '/');
        path = scratch;
    }
    size_t start = 0;
    // start may equal the size: "a//b/" ends with an empty part at 5, which is dropped like the
    // one between the slashes, leaving a and b.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

namespace {

std::string join_parts(std::span<const std::string_view> parts) {
    std::string joined;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) joined += '/';
        joined += parts[i];
    }
    return joined;
}

}  // namespace

std::string normalize_entry_path(std::string_view name) {
    std::string scratch;
    return join_parts(entry_path_parts(name, scratch));
}

namespace {

// Adds the child unless the folder has one of that name. Archives list most entries in name order,
// so a name after the folder's last one goes in at the end without a search.
ChildMap::iterator find_or_add(ChildMap& children, std::string_view name, FolderChild added) {
    // The test is strict, so a name equal to the last one falls through to the search. When the
    // name exists, added is ignored and the caller has to update the child itself.
    if (children.empty() || std::string_view(children.rbegin()->first) < name)
        return children.emplace_hint(children.end(), std::string(name), added);
    auto found = children.find(name);
    if (found == children.end()) found = children.emplace(std::string(name), added).first;
    return found;
}

}  // namespace

FolderMap build_folder_map(std::span<const arkiv::Entry> entries) {
    FolderMap map;
    // The root exists even for an empty archive, and the walk below dereferences its lookup
    // unchecked.
    map.try_emplace(std::string());
    std::string scratch, parent;
    // The folder of the previous entry: entries of one folder mostly come together, and their
    // parents were made already.
    std::string last_parent;
    ChildMap* last_children = nullptr;
    for (const arkiv::Entry& entry : entries) {
        std::vector<std::string_view> parts = entry_path_parts(entry.name, scratch);
        if (parts.empty()) continue;
        parent.clear();
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            if (i) parent += '/';
            parent += parts[i];
        }
        // The pointer kept from the previous entry stays valid because std::map never moves its
        // elements on insertion. For "a/b/x" then "a/b/y" the second entry skips the walk from the
        // root.
        ChildMap* children = last_children;
        if (!children || parent != last_parent) {
            children = &map.find(std::string_view())->second;
            std::string path;
            for (size_t i = 0; i + 1 < parts.size(); ++i) {
                find_or_add(*children, parts[i], FolderChild{std::nullopt, true});
                if (i) path += '/';
                path += parts[i];
                children = &map.try_emplace(path).first->second;
            }
            last_parent = parent;
            last_children = children;
        }
        FolderChild& child = find_or_add(*children, parts.back(), FolderChild{})->second;
        child.entry = entry.index;
        child.is_folder = child.is_folder || entry.is_folder();
        // A folder entry gets its own key even with nothing beneath it, so an empty folder can
        // still be looked up. parent may be extended here because last_parent already holds its
        // own copy.
        if (child.is_folder) {
            if (!parent.empty()) parent += '/';
            parent += parts.back();
            map.try_emplace(parent);
        }
    }
    return map;
}

std::vector<uint32_t> entries_under(std::span<const arkiv::Entry> entries, std::string_view folder) {
    std::vector<uint32_t> found;
    const std::string prefix = normalize_entry_path(folder);
    for (const arkiv::Entry& entry : entries) {
        std::string path = normalize_entry_path(entry.name);
        // The character after the prefix has to be a slash: "docs" takes in "docs" and "docs/a"
        // but not "docs2". An empty prefix is the root and takes in every entry.
        bool inside = prefix.empty() || (path.size() >= prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
                                         (path.size() == prefix.size() || path[prefix.size()] == '/'));
        if (inside) found.push_back(entry.index);
    }
    return found;
}

}  // namespace vitrine::viewer
