// Changing an existing archive: adding (or replacing) files, deleting and renaming entries. The
// archive is never edited in place: each updater writes a complete new archive beside it and renames
// that over the old one only when it is finished.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "arkiv/context.hpp"
#include "arkiv/create/inputs.hpp"
#include "arkiv/creation.hpp"
#include "arkiv/error.hpp"
#include "arkiv/model.hpp"

namespace arkiv::update {

struct AddItem {
    create::InputItem item;
};
// Entry indices are those of the archive's listing (Entry::index, its position in the list).
struct DeleteEntry {
    uint32_t index = 0;
};
struct RenameEntry {
    uint32_t index = 0;
    std::string name;
};
using UpdateOp = std::variant<AddItem, DeleteEntry, RenameEntry>;

struct UpdatePlan {
    std::vector<uint8_t> keep;             // per entry, in list order: 1 written again, 0 dropped
    std::vector<create::InputItem> adds;   // names trimmed of "/" at both ends
    std::map<uint32_t, std::string> renames;  // entry index to its new name, trimmed

    bool kept(uint32_t index) const { return index < keep.size() && keep[index] != 0; }
    // The new name of a renamed entry, else nothing.
    const std::string* renamed(uint32_t index) const {
        auto it = renames.find(index);
        return it == renames.end() ? nullptr : &it->second;
    }
};

// The name without any leading or trailing "/".
std::string trim_slashes(std::string_view name);

// Decides per entry and per input what the update writes. Deletes and renames apply by index;
// an Add replaces the first entry of exactly its name (Update and Freshen only when it is newer),
// and Freshen drops an input that matches nothing. Never fails.
UpdatePlan plan(std::span<const Entry> entries, std::span<const UpdateOp> changes, UpdateMode mode);

// The single entry point: the options' format picks the updater (ZIP, 7z, RAR, tar); any other
// format fails with Unsupported "updating archives" before the archive is opened.
Result<CreateSummary> update_archive(const std::filesystem::path& archive, std::vector<UpdateOp> changes,
                                     CreateOptions options, const OpContext& ctx);

}  // namespace arkiv::update
