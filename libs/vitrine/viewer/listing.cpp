#include "vitrine/viewer/listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <tuple>
#include <unordered_map>

#include "arkiv/naming.hpp"
#include "codecs/utf8.hpp"
#include "vitrine/text.hpp"

namespace vitrine::viewer {

namespace fs = std::filesystem;

namespace {

bool is_ascii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Appends the text case-mapped. ASCII is mapped byte by byte in place; anything else, its invalid
// UTF-8 replaced first, goes through ICU's full mapping, which may change a character's length and
// looks at its neighbours (a final sigma).
template <class Map>
void append_case_mapped(std::string& out, std::string_view text, bool upper, Map&& ascii) {
    if (is_ascii(text)) {
        const size_t start = out.size();
        out.append(text);
        for (size_t i = start; i < out.size(); ++i) out[i] = ascii(out[i]);
        return;
    }
    const std::string valid = codecs::utf8_lossy(text);
    icu::UnicodeString wide = icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), int32_t(valid.size())));
    if (upper) wide.toUpper(icu::Locale::getRoot());
    else wide.toLower(icu::Locale::getRoot());
    wide.toUTF8String(out);  // appends
}

void append_lower_case(std::string& out, std::string_view text) {
    append_case_mapped(out, text, false, [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
}

std::string upper_case(std::string_view text) {
    std::string out;
    append_case_mapped(out, text, true, [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
    return out;
}

std::string_view pooled(Listing& listing, std::string_view text) {
    auto found = listing.text_pool.find(text);
    if (found == listing.text_pool.end()) found = listing.text_pool.emplace(text).first;
    return *found;
}

// Type texts repeat across a listing; a name with one "." (not a number run, which may name a split
// set's member) has a type that depends only on its extension, so those are looked up once.
class TypeTexts {
public:
    explicit TypeTexts(Listing& listing) : listing_(listing) {}
    std::string_view operator()(std::string_view name, bool is_folder) {
        if (is_folder) return folder_;
        size_t dot = name.rfind('.');
        if (dot == std::string_view::npos) return plain_;
        if (name.find('.') != dot) return pooled(listing_, type_text(name, false));
        std::string key(name.substr(dot + 1));
        bool digits = !key.empty();
        for (char& c : key) {
            if (c < '0' || c > '9') digits = false;
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        }
        if (digits) return pooled(listing_, type_text(name, false));
        auto found = by_extension_.find(key);
        if (found != by_extension_.end()) return found->second;
        std::string_view text = pooled(listing_, type_text(name, false));
        by_extension_.emplace(std::move(key), text);
        return text;
    }

private:
    Listing& listing_;
    std::string_view folder_ = pooled(listing_, "File folder");
    std::string_view plain_ = pooled(listing_, "File");
    std::unordered_map<std::string, std::string_view> by_extension_;
};

// The texts of every Unix permission set and DOS attribute set, made once for the process, so that
// rows built on several threads only look them up.
std::string_view attributes_of(const arkiv::Entry& entry) {
    struct Texts {
        std::array<std::string, 512> unix_modes;
        std::array<std::string, 64> dos;
        Texts() {
            arkiv::Entry probe;
            for (uint32_t mode = 0; mode < unix_modes.size(); ++mode) {
                probe.unix_mode = mode;
                unix_modes[mode] = attribute_text(probe);
            }
            probe.unix_mode.reset();
            for (uint32_t bits = 0; bits < dos.size(); ++bits) {
                probe.attributes = bits;
                dos[bits] = attribute_text(probe);
            }
        }
    };
    static const Texts texts;
    if (entry.unix_mode) return texts.unix_modes[*entry.unix_mode & 0777];
    if (entry.attributes) return texts.dos[*entry.attributes & 0x37];
    return {};
}

// Large listings are built, folded and sorted in parallel; small ones gain nothing from it.
constexpr size_t PARALLEL_ROWS = 4096;

template <class F>
void for_rows(size_t count, F&& body) {
    if (count < PARALLEL_ROWS) return body(size_t(0), count);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, count),
                      [&](const tbb::blocked_range<size_t>& r) { body(r.begin(), r.end()); });
}

void build_archive_rows(Listing& listing) {
    const ArchiveLevel& level = listing.path_stack.back();
    auto folder = level.folders.find(level.current_folder);
    if (folder == level.folders.end()) return;
    const std::vector<arkiv::Entry>& entries = *level.entries;
    std::vector<const ChildMap::value_type*> children;
    children.reserve(folder->second.size());
    for (const auto& child : folder->second) children.push_back(&child);

    listing.all_rows.resize(children.size());
    for_rows(children.size(), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const auto& [name, child] = *children[i];
            Row& row = listing.all_rows[i];
            row.name = name;
            row.is_folder = child.is_folder;
            row.entry = child.entry;
            if (!child.entry || *child.entry >= entries.size()) continue;
            const arkiv::Entry& entry = entries[*child.entry];
            if (!child.is_folder) {
                row.size = entry.size;
                row.packed = entry.packed_size;
                row.crc = entry.crc32;
            }
            if (entry.method) row.method = *entry.method;
            row.modified = entry.modified;
            row.attributes = attributes_of(entry);
            row.flags = entry.flags;
        }
    });
    TypeTexts types(listing);
    for (Row& row : listing.all_rows) row.type_text = types(row.name, row.is_folder);
}

std::string display(const fs::path& path) { return codecs::utf8_lossy(path.native()); }

void build_disk_rows(Listing& listing, app::AppShared& app, WindowServices& services) {
    DIR* dir = ::opendir(listing.current_folder.c_str());
    if (!dir) {
        std::string reason = std::strerror(errno);
        services.prune_remembered_paths();
        services.show_error(display(listing.current_folder) + ": " + reason);
        return;
    }
    struct Item {
        fs::path path;
        std::string name;
        struct stat status;
    };
    std::vector<Item> items;
    const int fd = ::dirfd(dir);
    while (dirent* found = ::readdir(dir)) {
        std::string_view raw = found->d_name;
        if (raw == "." || raw == "..") continue;
        if (!app.settings.view.show_hidden && raw.front() == '.') continue;
        struct stat status {};
        // The item itself: a link to a folder is listed as a file.
        if (::fstatat(fd, found->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        items.push_back({listing.current_folder / std::string(raw), codecs::utf8_lossy(raw), status});
    }
    ::closedir(dir);
    // Names first, so the rows' views point into storage that no longer moves.
    listing.disk_names.reserve(items.size());
    listing.disk_paths.reserve(items.size());
    for (Item& item : items) {
        listing.disk_names.push_back(std::move(item.name));
        listing.disk_paths.push_back(std::move(item.path));
    }
    TypeTexts types(listing);
    for (size_t i = 0; i < items.size(); ++i) {
        const struct stat& status = items[i].status;
        Row row;
        row.on_disk = true;
        row.disk_slot = uint32_t(i);
        row.name = listing.disk_names[i];
        row.is_folder = S_ISDIR(status.st_mode);
        row.type_text = types(row.name, row.is_folder);
        if (!row.is_folder) row.size = uint64_t(status.st_size);
        row.modified = arkiv::Timestamp{int64_t(status.st_mtim.tv_sec), uint32_t(status.st_mtim.tv_nsec)};
        listing.all_rows.push_back(row);
    }
}

// The session default password belongs to the archive it was set in, unless it is for all archives.
void scope_default_password(Listing& listing, app::AppShared& app) {
    if (!app.default_password || app.default_password->for_all_archives) return;
    app::DefaultPassword& password = *app.default_password;
    const ArchiveLevel* outer = listing.path_stack.empty() ? nullptr : &listing.path_stack.front();
    if (!password.archive) {
        if (outer) password.archive = outer->path;
    } else if (!outer || outer->path != *password.archive) {
        app.default_password.reset();  // zeroing storage: the text is wiped as it goes
        app.default_password_failed.clear();
    }
}

// The archive tree opens down to the folder shown. The disk tree is left as the user toggled it:
// opening disk folders on each navigation would read every folder on the way.
void expand_archive_tree(Listing& listing) {
    const ArchiveLevel* level = listing.innermost();
    if (!level) return;
    listing.expanded_archive_folders.insert(std::string());
    std::string prefix;
    std::string scratch;
    for (std::string_view part : entry_path_parts(level->current_folder, scratch)) {
        if (!prefix.empty()) prefix += '/';
        prefix += part;
        listing.expanded_archive_folders.insert(prefix);
    }
}

template <class T>
int compare_optional(const std::optional<T>& a, const std::optional<T>& b) {
    if (!a || !b) return int(bool(a)) - int(bool(b));
    return *a < *b ? -1 : *b < *a ? 1 : 0;
}

int compare_bytes(std::string_view a, std::string_view b) {
    int c = a.compare(b);  // char_traits<char>::compare orders as unsigned bytes
    return c < 0 ? -1 : c > 0;
}

int compare_names(std::string_view a, std::string_view b) {
    std::weak_ordering order = natural_cmp(a, b);
    return order < 0 ? -1 : order > 0;
}

std::optional<float> ratio(const Row& row) {
    if (!row.size || !row.packed || *row.size == 0) return std::nullopt;
    return float(*row.packed) / float(*row.size);
}

// Three-way form of row_less, so that a sort asks once per pair.
int row_compare(const Row& a, const Row& b, SortColumn column, bool ascending) {
    if (a.is_folder != b.is_folder) return a.is_folder ? -1 : 1;
    int d = 0;
    switch (column) {
        case SortColumn::Name: d = compare_names(a.name, b.name); break;
        case SortColumn::Size: d = compare_optional(a.size, b.size); break;
        case SortColumn::Packed: d = compare_optional(a.packed, b.packed); break;
        case SortColumn::Ratio: d = compare_optional(ratio(a), ratio(b)); break;
        case SortColumn::Type: d = compare_bytes(a.type_text, b.type_text); break;
        case SortColumn::Modified: d = compare_optional(a.modified, b.modified); break;
        case SortColumn::Crc: d = compare_optional(a.crc, b.crc); break;
        case SortColumn::Method: d = compare_optional(a.method, b.method); break;
        default: d = compare_bytes(a.attributes, b.attributes); break;
    }
    if (!ascending) d = -d;
    if (d != 0) return d;
    return compare_names(a.name, b.name);
}

// Rows per block of folded names: the parallel threshold, so that a small listing is one block.
constexpr size_t FOLD_BLOCK = PARALLEL_ROWS;

// Each block is lowered by one worker into memory it allocates itself: a string per row cost a
// million allocations, and fresh pages are costly enough to fault that one thread touching them all
// would take longer than the lowering.
void fold_names(Listing& listing) {
    const std::vector<Row>& all = listing.all_rows;
    std::vector<FoldedNames::Block>& blocks = listing.folded_names.blocks;
    blocks.clear();
    blocks.resize((all.size() + FOLD_BLOCK - 1) / FOLD_BLOCK);
    tbb::parallel_for(size_t(0), blocks.size(), [&](size_t b) {
        FoldedNames::Block& block = blocks[b];
        const size_t begin = b * FOLD_BLOCK, end = std::min(all.size(), begin + FOLD_BLOCK);
        size_t bytes = 0;
        for (size_t i = begin; i < end; ++i) bytes += all[i].name.size();
        block.text.reserve(bytes);  // exact for ASCII names
        block.ends.reserve(end - begin);
        for (size_t i = begin; i < end; ++i) {
            append_lower_case(block.text, all[i].name);
            block.ends.push_back(block.text.size());
        }
    });
}

template <class Less>
void sort_rows(std::vector<uint32_t>& rows, Less&& less) {
    if (rows.size() < PARALLEL_ROWS) std::sort(rows.begin(), rows.end(), less);
    else tbb::parallel_sort(rows.begin(), rows.end(), less);
}

std::vector<uint32_t> every_row(size_t count) {
    std::vector<uint32_t> rows(count);
    for (size_t i = 0; i < count; ++i) rows[i] = uint32_t(i);
    return rows;
}

// Natural name order is the costly comparison, and every column falls back on it: it is worked out
// once per listing as a rank per row, so that later sorts compare numbers.
void rank_names(Listing& listing) {
    const std::vector<Row>& all = listing.all_rows;
    if (listing.name_ranks.size() == all.size()) return;
    std::vector<uint32_t> order = every_row(all.size());
    sort_rows(order, [&](uint32_t a, uint32_t b) {
        int d = compare_names(all[a].name, all[b].name);
        return d != 0 ? d < 0 : a < b;
    });
    listing.name_ranks.assign(all.size(), 0);
    uint32_t rank = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        if (i > 0 && compare_names(all[order[i - 1]].name, all[order[i]].name) != 0) ++rank;
        listing.name_ranks[order[i]] = rank;
    }
}

// A row's place under one sort order as plain numbers, compared field by field: the folder group,
// then the column's value (whether it is present, then its value; all turned over for a descending
// column), then the name's rank and the row's index, which make the order total and so the parallel
// sort stable. Sorting these keys moves no row and compares no text.
struct SortKey {
    uint64_t value = 0;
    uint32_t value_low = 0;
    uint32_t rank = 0;
    uint32_t index = 0;
    uint8_t group = 0;
    uint8_t present = 0;

    bool operator<(const SortKey& o) const {
        return std::tie(group, present, value, value_low, rank, index) <
               std::tie(o.group, o.present, o.value, o.value_low, o.rank, o.index);
    }
};

// Each distinct text's place in byte order.
template <class Text>
std::unordered_map<std::string_view, uint32_t> text_ranks(const std::vector<Row>& rows, Text&& text) {
    std::unordered_map<std::string_view, uint32_t> ranks;
    for (const Row& row : rows)
        if (std::optional<std::string_view> t = text(row)) ranks.emplace(*t, 0);
    std::vector<std::string_view> distinct;
    distinct.reserve(ranks.size());
    for (const auto& [t, rank] : ranks) distinct.push_back(t);
    std::sort(distinct.begin(), distinct.end());
    for (size_t i = 0; i < distinct.size(); ++i) ranks[distinct[i]] = uint32_t(i);
    return ranks;
}

// The float's bits, ordered as the non-negative ratios are.
uint32_t ratio_bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

void sort_all_rows(Listing& listing) {
    const std::pair<SortColumn, bool> wanted{listing.sort_column, listing.sort_ascending};
    if (listing.sorted_by == wanted && listing.sorted_rows.size() == listing.all_rows.size()) return;
    rank_names(listing);
    const std::vector<Row>& all = listing.all_rows;
    const SortColumn column = wanted.first;
    std::unordered_map<std::string_view, uint32_t> texts;
    if (column == SortColumn::Type) texts = text_ranks(all, [](const Row& r) { return std::optional(r.type_text); });
    else if (column == SortColumn::Method) texts = text_ranks(all, [](const Row& r) { return r.method; });
    else if (uint8_t(column) >= uint8_t(SortColumn::Attributes))
        texts = text_ranks(all, [](const Row& r) { return std::optional(r.attributes); });

    std::vector<SortKey> keys(all.size());
    for_rows(all.size(), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const Row& row = all[i];
            SortKey& key = keys[i];
            key.group = row.is_folder ? 0 : 1;
            key.rank = listing.name_ranks[i];
            key.index = uint32_t(i);
            key.present = 1;
            switch (column) {
                case SortColumn::Name: key.value = key.rank; break;
                case SortColumn::Size: key.present = bool(row.size), key.value = row.size.value_or(0); break;
                case SortColumn::Packed: key.present = bool(row.packed), key.value = row.packed.value_or(0); break;
                case SortColumn::Ratio: {
                    std::optional<float> r = ratio(row);
                    key.present = bool(r);
                    key.value = r ? ratio_bits(*r) : 0;
                    break;
                }
                case SortColumn::Modified:
                    key.present = bool(row.modified);
                    if (row.modified) {
                        // Seconds as an unsigned number in the same order.
                        key.value = uint64_t(row.modified->seconds) ^ (uint64_t(1) << 63);
                        key.value_low = row.modified->nanoseconds;
                    }
                    break;
                case SortColumn::Crc: key.present = bool(row.crc), key.value = row.crc.value_or(0); break;
                case SortColumn::Type: key.value = texts.at(row.type_text); break;
                case SortColumn::Method:
                    key.present = bool(row.method);
                    key.value = row.method ? texts.at(*row.method) : 0;
                    break;
                default: key.value = texts.at(row.attributes); break;
            }
            if (!wanted.second) {
                key.present = !key.present;
                key.value = ~key.value;
                key.value_low = ~key.value_low;
            }
        }
    });
    if (keys.size() < PARALLEL_ROWS) std::sort(keys.begin(), keys.end());
    else tbb::parallel_sort(keys.begin(), keys.end());
    listing.sorted_rows.resize(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) listing.sorted_rows[i] = keys[i].index;
    listing.sorted_by = wanted;
}

}  // namespace

std::string_view FoldedNames::operator[](size_t row) const {
    const Block& block = blocks[row / FOLD_BLOCK];
    const size_t k = row % FOLD_BLOCK, begin = k == 0 ? 0 : block.ends[k - 1];
    return std::string_view(block.text).substr(begin, block.ends[k] - begin);
}

std::string lower_case(std::string_view text) {
    std::string out;
    append_lower_case(out, text);
    return out;
}

std::string type_text(std::string_view name, bool is_folder) {
    if (is_folder) return "File folder";
    arkiv::naming::NameFormat format = arkiv::naming::format_for_name(name);
    if (format.format && format.inner) return "TAR." + upper_case(arkiv::name(*format.format)) + " archive";
    if (format.format) return std::string(arkiv::name(*format.format)) + " archive";
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size()) return "File";
    return upper_case(codecs::utf8_lossy(name.substr(dot + 1))) + " file";
}

std::string attribute_text(const arkiv::Entry& entry) {
    std::string text;
    if (entry.unix_mode) {
        static constexpr char LETTERS[] = "rwxrwxrwx";
        for (int bit = 0; bit < 9; ++bit) text += (*entry.unix_mode >> (8 - bit) & 1) ? LETTERS[bit] : '-';
    } else if (entry.attributes) {
        static constexpr std::pair<uint32_t, char> BITS[] = {
            {0x01, 'R'}, {0x02, 'H'}, {0x04, 'S'}, {0x10, 'D'}, {0x20, 'A'}};
        for (auto [bit, letter] : BITS)
            if (*entry.attributes & bit) text += letter;
    }
    return text;
}

bool row_less(const Row& a, const Row& b, SortColumn column, bool ascending) {
    return row_compare(a, b, column, ascending) < 0;
}

RowTarget row_target(const Listing& listing, const Row& row) {
    if (row.on_disk) return DiskTarget{listing.disk_paths[row.disk_slot]};
    const ArchiveLevel* level = listing.innermost();
    std::string path = level && !level->current_folder.empty() ? level->current_folder + "/" + std::string(row.name)
                                                               : std::string(row.name);
    return EntryTarget{std::move(path), row.entry};
}

void filter_and_sort_rows(Listing& listing) {
    sort_all_rows(listing);
    if (listing.filter_text.empty()) {
        listing.rows = listing.sorted_rows;
    } else {
        // Thinning the sorted rows keeps their order: the same as sorting the rows that pass.
        const std::string needle = lower_case(listing.filter_text);
        std::vector<uint8_t> passes(listing.sorted_rows.size());
        for_rows(passes.size(), [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i)
                passes[i] = listing.folded_names[listing.sorted_rows[i]].find(needle) != std::string_view::npos;
        });
        listing.rows.clear();
        for (size_t i = 0; i < passes.size(); ++i)
            if (passes[i]) listing.rows.push_back(listing.sorted_rows[i]);
    }
    listing.rows_stamp = next_stamp();
    listing.selection.reset(listing.rows.size());
    listing.anchor.reset();
    listing.cursor.reset();
}

void update_location_text(Listing& listing) {
    if (listing.path_stack.empty()) {
        listing.location_text = display(listing.current_folder);
        return;
    }
    std::string text = display(listing.path_stack.front().path);
    for (size_t i = 1; i < listing.path_stack.size(); ++i) text += "/" + listing.path_stack[i].name;
    if (!listing.path_stack.back().current_folder.empty()) text += "/" + listing.path_stack.back().current_folder;
    listing.location_text = std::move(text);
}

void rebuild_rows(Listing& listing, app::AppShared& app, WindowServices& services) {
    listing.selection.clear();
    listing.anchor.reset();
    listing.cursor.reset();
    scope_default_password(listing, app);
    listing.all_rows.clear();
    listing.disk_names.clear();
    listing.disk_paths.clear();
    listing.name_ranks.clear();
    listing.sorted_rows.clear();
    listing.sorted_by.reset();
    listing.text_pool.clear();
    if (!listing.path_stack.empty()) build_archive_rows(listing);
    else build_disk_rows(listing, app, services);
    // Folded with the rows, so that the first filter keystroke costs what any other does: folding a
    // million names takes longer than a frame.
    fold_names(listing);
    filter_and_sort_rows(listing);
    update_location_text(listing);
    services.listing_rebuilt();
    expand_archive_tree(listing);
    if (std::optional<std::string> wanted = std::exchange(listing.select_after_rebuild, std::nullopt)) {
        for (size_t i = 0; i < listing.rows.size(); ++i) {
            if (listing.row(i).name != *wanted) continue;
            listing.selection.insert(i);
            listing.anchor = listing.cursor = listing.scroll_to = i;
            break;
        }
    }
}

void select_row(Listing& listing, size_t index, Modifiers modifiers) {
    if (modifiers.shift && listing.anchor) {
        listing.selection.clear();
        listing.selection.insert_range(std::min(*listing.anchor, index), std::max(*listing.anchor, index));
    } else if (modifiers.command) {
        if (listing.selection.contains(index)) listing.selection.erase(index);
        else listing.selection.insert(index);
        listing.anchor = index;
    } else {
        listing.selection.clear();
        listing.selection.insert(index);
        listing.anchor = index;
    }
    listing.cursor = index;
}

void navigate_to(Listing& listing, app::AppShared& app, WindowServices& services, fs::path folder) {
    listing.path_stack.clear();
    services.leave_start_page();
    listing.filter_text.clear();
    listing.current_folder = std::move(folder);
    rebuild_rows(listing, app, services);
}

void go_to_crumb(Listing& listing, app::AppShared& app, WindowServices& services, CrumbTarget crumb) {
    if (auto* folder = std::get_if<CrumbTarget::Folder>(&crumb.target))
        return navigate_to(listing, app, services, std::move(folder->path));
    auto& in_archive = std::get<CrumbTarget::InArchive>(crumb.target);
    if (in_archive.level + 1 <= listing.path_stack.size())
        listing.path_stack.erase(listing.path_stack.begin() + ptrdiff_t(in_archive.level) + 1,
                                 listing.path_stack.end());
    if (listing.path_stack.empty()) return;
    listing.path_stack.back().current_folder = std::move(in_archive.folder);
    listing.filter_text.clear();
    rebuild_rows(listing, app, services);
}

}  // namespace vitrine::viewer
