// What the entry context menu asks of the selection: whether shrink-extract can be offered for the
// command's archives, and the folder name the extract labels show. Both read the listing's own row
// facts (names, folder flags, the open levels' formats) and never the file system, and the menu keeps
// their answers until the selection or the listing changes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "arkiv/naming.hpp"
#include "vitrine/viewer/listing.hpp"
#include "vitrine/viewer/row_set.hpp"

namespace vitrine::table {

// The format the name names; none for an empty name or one that is not valid UTF-8.
arkiv::naming::NameFormat named_format(std::string_view name);

// False with a nested archive shown or without an archive among the command's; else true when
// every one has a format with volumes and no inner format (a plain ".zip", not ".tar.gz").
bool selection_is_archives(const viewer::Listing& listing);

// The innermost open archive's name without its archive extensions; else that of the first selected
// item whose name names an archive format; else "archive".
std::string extract_folder_label(const viewer::Listing& listing);

// Exactly one level open and its format modified in place.
bool can_modify(const viewer::Listing& listing);

struct MenuInputs {
    bool can_modify = false;
    bool selection_is_archives = false;
    std::string extract_folder_label;
};

// The menu's inputs as of the last selection and listing they were computed for.
class MenuInputCache {
public:
    const MenuInputs& get(const viewer::Listing& listing);
    size_t computations() const { return computations_; }

private:
    struct Location {
        size_t levels = 0;
        std::filesystem::path innermost;
        std::filesystem::path folder;
        size_t rows = 0;
        bool operator==(const Location&) const = default;
    };
    static Location location_of(const viewer::Listing& listing);
    static bool same_members(const viewer::RowSet& a, const viewer::RowSet& b);

    std::optional<Location> location_;
    viewer::RowSet selection_;
    MenuInputs inputs_;
    size_t computations_ = 0;
};

}  // namespace vitrine::table
