// The model behind an archive window's listing: the path stack of open archives, the rows of the
// shown folder with the filtered and sorted order the views draw, the selection, and the navigation
// that changes location. Plain C++ without GUI code; main thread only.
//
// Sized for a million entries: a row holds views of its texts (the folder map's keys, the level's
// entry list, the listing's own pools) rather than copies, the shown order is a permutation of row
// indices sorted in parallel, and the selection is a bitset.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "arkiv/model.hpp"
#include "arkiv/shrink/journal.hpp"
#include "vitrine/app/shared.hpp"
#include "vitrine/viewer/crumb.hpp"
#include "vitrine/viewer/level.hpp"
#include "vitrine/viewer/row_set.hpp"
#include "vitrine/viewer/services.hpp"

namespace vitrine::viewer {

struct DiskTarget {
    std::filesystem::path path;
};
struct EntryTarget {
    std::string path;  // inside the innermost archive, "/"-joined
    std::optional<uint32_t> entry;
};
using RowTarget = std::variant<DiskTarget, EntryTarget>;

// One item of the shown folder. Its texts are views into the listing's storage and stay valid until
// the next rebuild; `clone_target` gives an owned copy of what the row stands for.
struct Row {
    std::string_view name;
    std::string_view type_text;
    std::string_view attributes;             // empty when the entry gives none
    std::optional<std::string_view> method;  // archive entries only
    std::optional<uint64_t> size;
    std::optional<uint64_t> packed;
    std::optional<uint32_t> crc;
    std::optional<arkiv::Timestamp> modified;
    std::optional<uint32_t> entry;  // archive rows: the child's index as stored, even out of range
    uint32_t disk_slot = 0;         // disk rows: the item's place in the listing's disk names
    uint8_t flags = 0;
    bool is_folder = false;
    bool on_disk = false;

    bool encrypted() const { return (flags & arkiv::ENTRY_ENCRYPTED) != 0; }
};

// The lower-cased names the filter compares, one per row of the listing. They are kept in blocks of
// rows, each with one text for all of its names, so that the workers fill the blocks side by side
// and no row needs an allocation of its own.
struct FoldedNames {
    struct Block {
        std::string text;
        std::vector<size_t> ends;  // where each of the block's names ends in the text
    };
    std::vector<Block> blocks;

    std::string_view operator[](size_t row) const;
};

struct Loading {
    std::string name;
    uint64_t generation = 0;
    double started = 0;  // the GUI input clock, seconds
};

struct Listing {
    std::vector<ArchiveLevel> path_stack;  // outermost first; empty on the disk
    std::filesystem::path current_folder;  // the disk folder shown when the stack is empty
    std::vector<Row> all_rows;             // the shown folder, in build order
    std::vector<uint32_t> rows;            // indices into all_rows: filtered, sorted; what views index
    uint64_t rows_stamp = next_stamp();    // changes whenever the shown rows do
    std::string filter_text;
    RowSet selection;  // indices into rows
    std::optional<size_t> anchor;
    std::optional<size_t> cursor;
    std::optional<size_t> scroll_to;
    SortColumn sort_column = SortColumn::Name;
    bool sort_ascending = true;
    std::string location_text;
    std::optional<std::string> select_after_rebuild;

    // Folder tree: folders shown expanded.
    std::set<std::string> expanded_archive_folders;
    std::set<std::filesystem::path> expanded_disk_folders;

    // Opening: only the newest load (its ticket equal to the generation) counts.
    uint64_t open_generation = 0;
    std::optional<Loading> loading;
    // An interrupted shrink-extraction found where an archive was to be opened (its banner shows it).
    std::optional<arkiv::shrink::InterruptedShrink> interrupted_shrink;

    // Key-command state: requests the path bar takes, and the view the grid drew last frame.
    bool focus_filter_request = false;
    bool edit_path_request = false;
    std::string address_text;
    size_t grid_columns = 1;
    bool grid_shown = false;

    // Per listing: the disk items' names (valid text) and paths, a pool of the repeated texts, the
    // lower-cased names the filter compares (made with the rows), each row's place in natural name
    // order (equal names share one), and every row in the current sort order, which a filter
    // keystroke only thins out.
    std::vector<std::string> disk_names;
    std::vector<std::filesystem::path> disk_paths;
    std::set<std::string, std::less<>> text_pool;
    FoldedNames folded_names;
    std::vector<uint32_t> name_ranks;
    std::vector<uint32_t> sorted_rows;
    std::optional<std::pair<SortColumn, bool>> sorted_by;

    size_t row_count() const { return rows.size(); }
    const Row& row(size_t shown) const { return all_rows[rows[shown]]; }
    const ArchiveLevel* innermost() const { return path_stack.empty() ? nullptr : &path_stack.back(); }
};

// "File folder"; "TAR.{outer} archive" for a compressed tar; "{format} archive"; "{EXT} file" with the
// text after the last "." upper-cased; "File" for a name without one or ending in one.
std::string type_text(std::string_view name, bool is_folder);
// "rwxr-x---" from a Unix mode, else the letters R H S D A of the DOS bits set, else empty.
std::string attribute_text(const arkiv::Entry& entry);

// Full Unicode lower-casing; invalid UTF-8 is replaced first.
std::string lower_case(std::string_view text);

// Folders first in both directions; then the column, reversed when descending; ties by natural name
// order, ascending always.
bool row_less(const Row& a, const Row& b, SortColumn column, bool ascending);

// The owned form of what a row stands for: its disk path, or its path inside the innermost archive.
RowTarget row_target(const Listing& listing, const Row& row);

void rebuild_rows(Listing& listing, app::AppShared& app, WindowServices& services);
void filter_and_sort_rows(Listing& listing);
void update_location_text(Listing& listing);

// Modifiers as the toolkit gives them; only Shift and Command matter.
struct Modifiers {
    bool shift = false;
    bool command = false;
};
void select_row(Listing& listing, size_t index, Modifiers modifiers);

void navigate_to(Listing& listing, app::AppShared& app, WindowServices& services, std::filesystem::path folder);
void go_to_crumb(Listing& listing, app::AppShared& app, WindowServices& services, CrumbTarget crumb);

}  // namespace vitrine::viewer
