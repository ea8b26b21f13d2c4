// The File types page's tables and decisions: the 68 extensions it offers, the groups and kinds it
// shows them in, the type records behind them, and reading and setting this program as their
// default application through the desktop's store.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "osbridge/default_apps.hpp"

namespace vitrine::dialogs {

inline constexpr size_t FILE_TYPE_COUNT = 68;
// Lower case, without the dot; the page's lists hold one entry per extension in this order.
extern const std::array<std::string_view, FILE_TYPE_COUNT> FILE_TYPE_EXTENSIONS;

struct FileKind {
    std::string_view label;
    std::vector<std::string_view> extensions;
};
struct FileTypeGroup {
    std::string_view title;
    std::vector<FileKind> kinds;
};
// Three groups, 26 kinds; every extension belongs to exactly one kind.
extern const std::vector<FileTypeGroup> FILE_TYPE_GROUPS;

// A type identifier with its MIME type (none for the 11 types the system names itself) and the
// extensions it stands for.
struct ArchiveType {
    std::string_view identifier;
    std::string_view description;
    std::optional<std::string_view> mime_type;
    std::vector<std::string_view> extensions;
};
extern const std::vector<ArchiveType> ARCHIVE_TYPES;  // 50 records

// The first record whose list holds the extension, after leading dots are dropped and ASCII letters
// lower-cased; none when no record has it.
const ArchiveType* archive_type_for(std::string_view extension);
// The name the desktop knows the type by: its MIME type, else the name the shared MIME database
// gives the type's extensions.
std::string_view desktop_type(const ArchiveType& type);

// The page's state, kept for the run: which extensions are this program's now (empty until first
// read), which the user ticked, and the last Apply failure.
struct FileTypesState {
    std::vector<bool> current;
    std::vector<bool> checked;
    std::optional<std::string> message;
};

// Fills `current` from the store, one entry per extension.
void read_default_handlers(FileTypesState& state, osbridge::default_apps::Store& store);
// The first drawing of a run: reads the defaults and starts the ticks from them.
void ensure_read(FileTypesState& state, osbridge::default_apps::Store& store);

// The records Apply sets, in extension order, each once: those of every ticked extension.
std::vector<const ArchiveType*> types_to_apply(const FileTypesState& state);
// Makes this program the default of every ticked extension's type, once per desktop type; keeps
// the last failure in `message` (or clears it), then reads the defaults again.
void apply_file_types(FileTypesState& state, osbridge::default_apps::Store& store);

// Ticked extensions that are not this program's yet. An unticked one that is ours counts for
// nothing: Apply cannot remove a default.
size_t pending_changes(const FileTypesState& state);

// The ticks of a set of extensions: all of them ticked, or some but not all.
struct Ticks {
    bool all = false, some = false;
};
Ticks ticks_of(const FileTypesState& state, std::span<const std::string_view> extensions);
std::vector<std::string_view> group_extensions(const FileTypeGroup& group);
void set_ticks(FileTypesState& state, std::span<const std::string_view> extensions, bool value);
// The bar's buttons: the common archives alone, all, none.
void tick_common(FileTypesState& state);
void tick_all(FileTypesState& state);
void tick_none(FileTypesState& state);
// Whether any of the extensions is this program's now but unticked (the box then says that Apply
// leaves such a default as it is).
bool keeps_unticked_default(const FileTypesState& state, std::span<const std::string_view> extensions);
inline constexpr std::string_view KEPT_DEFAULT_HOVER =
    "Unticking does not remove Zarnik as the default application: Apply only sets defaults.";

// The extensions beside a kind's box: ".a", ".a, .b", or ".a, .b, …" with the first two; and the
// hover text listing all of them, only for three or more.
std::string extensions_text(std::span<const std::string_view> extensions);
std::optional<std::string> extensions_hover(std::span<const std::string_view> extensions);

}  // namespace vitrine::dialogs
