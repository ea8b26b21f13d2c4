#include "vitrine/table/queries.hpp"

#include "arkiv/format.hpp"
#include "arkiv/naming.hpp"
#include "codecs/utf8.hpp"
#include "vitrine/settings/model.hpp"

namespace vitrine::table {

namespace {

bool plain_volumes_format(const arkiv::naming::NameFormat& named) {
    return named.format && !named.inner && arkiv::supports_volumes(*named.format);
}

}  // namespace

arkiv::naming::NameFormat named_format(std::string_view name) {
    if (name.empty() || !codecs::is_valid_utf8(name)) return {};
    return arkiv::naming::format_for_name(name);
}

bool can_modify(const viewer::Listing& listing) {
    return listing.path_stack.size() == 1 && listing.path_stack.front().can_modify();
}

bool selection_is_archives(const viewer::Listing& listing) {
    if (listing.path_stack.size() > 1) return false;
    if (const viewer::ArchiveLevel* level = listing.innermost()) {
        // The command acts on the open archive: the first level's file, told by its path's parts.
        const viewer::ArchiveLevel& first = listing.path_stack.front();
        if (!settings::same_path(level->path, first.path)) return false;
        return !first.info.inner && arkiv::supports_volumes(first.info.format);
    }
    // On the disk the command's archives are the selected files (by the rows' own folder flag) whose
    // names name a format.
    bool any = false, all = true;
    listing.selection.for_each([&](size_t shown) {
        if (!all || shown >= listing.row_count()) return;
        const viewer::Row& row = listing.row(shown);
        if (row.is_folder) return;
        const arkiv::naming::NameFormat named = named_format(row.name);
        if (!named.format) return;
        any = true;
        all = plain_volumes_format(named);
    });
    return any && all;
}

std::string extract_folder_label(const viewer::Listing& listing) {
    if (const viewer::ArchiveLevel* level = listing.innermost()) return arkiv::naming::archive_stem(level->name);
    std::optional<std::string> label;
    // Row order is the shown order, the order the selection's members come in.
    listing.selection.for_each([&](size_t shown) {
        if (label || shown >= listing.row_count()) return;
        const viewer::Row& row = listing.row(shown);
        if (named_format(row.name).format) label = arkiv::naming::archive_stem(std::string(row.name));
    });
    return label.value_or("archive");
}

MenuInputCache::Location MenuInputCache::location_of(const viewer::Listing& listing) {
    Location location;
    location.levels = listing.path_stack.size();
    if (const viewer::ArchiveLevel* level = listing.innermost()) {
        location.innermost = level->path;
        location.folder = level->current_folder;
    } else {
        location.folder = listing.current_folder;
    }
    location.rows = listing.row_count();
    return location;
}

bool MenuInputCache::same_members(const viewer::RowSet& a, const viewer::RowSet& b) {
    if (a.size() != b.size() || a.capacity() != b.capacity()) return false;
    bool same = true;
    a.for_each([&](size_t i) { same = same && b.contains(i); });
    return same;
}

const MenuInputs& MenuInputCache::get(const viewer::Listing& listing) {
    // A new listing resets the selection, so the location and the selection together tell whether
    // the rows the answers came from are still the ones selected.
    Location location = location_of(listing);
    if (location_ == location && same_members(selection_, listing.selection)) return inputs_;
    location_ = std::move(location);
    selection_ = listing.selection;
    inputs_ = {can_modify(listing), selection_is_archives(listing), extract_folder_label(listing)};
    ++computations_;
    return inputs_;
}

}  // namespace vitrine::table
