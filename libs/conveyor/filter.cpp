/*
 * Decides which gathered inputs go into an archive and under what names. A filter that changes
 * nothing returns the items at once; otherwise the masks are compiled and a single pass in
 * gathering order drops or renames each item. The pass depends on a folder coming before its
 * contents, because excluding a folder records its name and later items are checked against the
 * recorded names. Only a mask that does not compile makes it fail.
 */
#include "conveyor/filter.hpp"

#include <fmt/format.h>

#include <unordered_set>

#include "arkiv/glob.hpp"

namespace conveyor::filter {
namespace {

constexpr uint8_t FOLDER = uint8_t(arkiv::EntryKind::Folder);

bool nothing_to_do(const InputFilter& f) {
    for (const auto& mask : f.masks)
        if (!arkiv::glob::trim_mask(mask).empty()) return false;
    return !f.newer_than && !f.older_than && f.path_mode == StoredPaths::Relative && (f.flags & 1) == 0;
}

// Compiles each mask by itself first, so that the error can quote the one that is wrong, then
// builds one set from them all. Blank masks are skipped; when none remain the result holds no set,
// which excludes nothing.
arkiv::Result<std::optional<arkiv::glob::GlobSet>> build_matcher(const std::vector<std::string>& masks) {
    std::vector<std::string> kept;
    for (const auto& mask : masks) {
        auto trimmed = arkiv::glob::trim_mask(mask);
        if (trimmed.empty()) continue;
        if (auto regex = arkiv::glob::to_regex(trimmed); !regex)
            return arkiv::fail(arkiv::Error::backend(fmt::format("Bad exclude mask \"{}\": {}", trimmed, regex.error().message())));
        kept.emplace_back(trimmed);
    }
    if (kept.empty()) return std::nullopt;
    auto set = arkiv::glob::GlobSet::build(kept);
    if (!set) return arkiv::fail(arkiv::Error::backend(set.error().message()));
    return std::optional(std::move(*set));
}

std::string_view last_component(std::string_view name) {
    auto base = arkiv::entry_base_name(name);
    return base.empty() ? name : base;
}

bool under_excluded(std::string_view name, const std::vector<std::string>& excluded) {
    // The slash check keeps siblings apart: with "a/b" excluded, "a/b/c" is under it but "a/bc" is
    // not.
    for (const auto& folder : excluded)
        if (name.size() > folder.size() && name.starts_with(folder) && name[folder.size()] == '/') return true;
    return false;
}

bool outside_time_window(const Item& item, const InputFilter& f) {
    // Folders and items without a time pass, so a folder's age never decides about its contents.
    // Both bounds are inclusive: an item exactly at either one is kept.
    if (item.kind == FOLDER || !item.modified) return false;
    if (f.newer_than && *item.modified < *f.newer_than) return true;
    return f.older_than && *item.modified > *f.older_than;
}

// The source path's ordinary components joined with "/": no root, no "." or "..".
std::string full_name(const std::filesystem::path& source) {
    std::string name;
    for (const auto& part : source.relative_path()) {
        // ".." is dropped, not resolved: "/x/../y/f" becomes "x/y/f".
        if (part.empty() || part == "." || part == "..") continue;
        if (!name.empty()) name += '/';
        name += part.string();
    }
    return name;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

}  // namespace

arkiv::Result<std::vector<Item>> apply(std::vector<Item> items, const InputFilter& filter) {
    if (nothing_to_do(filter)) return items;
    auto matcher = build_matcher(filter.masks);
    if (!matcher) return std::unexpected(std::move(matcher.error()));

    std::vector<Item> kept;
    std::vector<std::string> excluded_folders;
    std::unordered_set<std::string> flat_names;  // with path mode None: the lower-case names kept so far
    for (auto& item : items) {
        // Compares gathered names; renaming happens further down, after an excluded folder's name
        // has been recorded, so both sides have the same form.
        if (under_excluded(item.name, excluded_folders)) continue;
        std::string file_name(last_component(item.name));
        if (*matcher && ((*matcher)->matches(file_name) || (*matcher)->matches(item.name))) {
            if (item.kind == FOLDER) excluded_folders.push_back(item.name);
            continue;
        }
        if (outside_time_window(item, filter)) continue;
        switch (filter.path_mode) {
            case StoredPaths::Relative: break;
            case StoredPaths::Full: item.name = full_name(item.source); break;
            case StoredPaths::None:
                // The folder itself is left out but not recorded as excluded, so its files still
                // come through.
                if (item.kind == FOLDER) continue;
                // Without folders two names may collide; the first one gathered wins.
                if (!flat_names.insert(ascii_lower(file_name)).second) continue;
                item.name = std::move(file_name);
                break;
        }
        kept.push_back(std::move(item));
    }
    return kept;
}

}  // namespace conveyor::filter
