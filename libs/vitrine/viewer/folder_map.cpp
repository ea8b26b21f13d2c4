#include "vitrine/viewer/folder_map.hpp"

#include <algorithm>

namespace vitrine::viewer {

std::vector<std::string_view> entry_path_parts(std::string_view name, std::string& scratch) {
    std::vector<std::string_view> parts;
    std::string_view path = name;
    if (name.find('\\') != std::string_view::npos) {
        scratch.assign(name);
        std::replace(scratch.begin(), scratch.end(), '\\', '/');
        path = scratch;
    }
    size_t start = 0;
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

FolderMap build_folder_map(std::span<const arkiv::Entry> entries) {
    FolderMap map;
    map.try_emplace(std::string());
    std::string scratch, parent;
    for (const arkiv::Entry& entry : entries) {
        std::vector<std::string_view> parts = entry_path_parts(entry.name, scratch);
        if (parts.empty()) continue;
        parent.clear();
        // The folder the previous part named, kept to skip one lookup per part.
        ChildMap* children = &map.find(std::string_view())->second;
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            if (children->find(parts[i]) == children->end())
                children->emplace(std::string(parts[i]), FolderChild{std::nullopt, true});
            if (i) parent += '/';
            parent += parts[i];
            children = &map.try_emplace(parent).first->second;
        }
        auto found = children->find(parts.back());
        if (found == children->end()) found = children->emplace(std::string(parts.back()), FolderChild{}).first;
        FolderChild& child = found->second;
        child.entry = entry.index;
        child.is_folder = child.is_folder || entry.is_folder();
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
        bool inside = prefix.empty() || (path.size() >= prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
                                         (path.size() == prefix.size() || path[prefix.size()] == '/'));
        if (inside) found.push_back(entry.index);
    }
    return found;
}

}  // namespace vitrine::viewer
