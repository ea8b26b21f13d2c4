/*
 * Turns a list of requested changes into a plan: which old entries are written again, which get
 * new names and which inputs are added. It goes over the changes twice, first for deletes and
 * renames, which work by index, then for additions, which work by name. Names are looked up in the
 * old listing, so a rename in the same batch does not alter which entry an addition replaces.
 */
#include <string_view>
#include <unordered_map>

#include "arkiv/update/update.hpp"

namespace arkiv::update {

std::string trim_slashes(std::string_view name) {
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    while (!name.empty() && name.back() == '/') name.remove_suffix(1);
    return std::string(name);
}

namespace {

bool is_newer(const std::optional<Timestamp>& input, const std::optional<Timestamp>& entry) {
    // With either time unknown the input does not count as newer, so Update and Freshen keep the
    // existing entry.
    if (!input || !entry) return false;
    if (input->seconds != entry->seconds) return input->seconds > entry->seconds;
    return input->nanoseconds > entry->nanoseconds;
}

}  // namespace

UpdatePlan plan(std::span<const Entry> entries, std::span<const UpdateOp> changes, UpdateMode mode) {
    UpdatePlan p;
    p.keep.assign(entries.size(), 1);
    for (const auto& change : changes) {
        if (const auto* d = std::get_if<DeleteEntry>(&change)) {
            if (d->index < p.keep.size()) p.keep[d->index] = 0;
        } else if (const auto* r = std::get_if<RenameEntry>(&change)) {
            p.renames[r->index] = trim_slashes(r->name);
        }
    }
    // Only the first entry of a name can be replaced; later ones of the same name stay.
    std::unordered_map<std::string_view, uint32_t> first_of_name;
    first_of_name.reserve(entries.size());
    for (uint32_t i = 0; i < entries.size(); ++i) first_of_name.try_emplace(entries[i].name, i);

    const bool only_newer = mode == UpdateMode::Update || mode == UpdateMode::Freshen;
    for (const auto& change : changes) {
        const auto* add = std::get_if<AddItem>(&change);
        if (!add) continue;
        // An input "/docs/a.txt" becomes "docs/a.txt" before the lookup; entry names are compared
        // as listed.
        std::string name = trim_slashes(add->item.name);
        auto found = first_of_name.find(name);
        if (found != first_of_name.end()) {
            if (only_newer && !is_newer(add->item.modified, entries[found->second].modified)) continue;
            // Replacing means dropping the old entry here and adding the input below.
            p.keep[found->second] = 0;
        } else if (mode == UpdateMode::Freshen) {
            continue;
        }
        create::InputItem item = add->item;
        item.name = std::move(name);
        p.adds.push_back(std::move(item));
    }
    return p;
}

}  // namespace arkiv::update
