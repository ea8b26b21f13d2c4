// The keys of each settings record in declared order, and the names of each enumeration's variants:
// the one description that both the file reader and the writer walk.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "arkiv/format.hpp"
#include "vitrine/settings/model.hpp"

namespace vitrine::settings::fields {

// The variants of an enumeration by value: `count`, `name(i)` and the type's name for messages.
template <class E>
struct Variants;

// The shared half of a name table. It is given E rather than the table because Variants<E> is
// still incomplete while its base is instantiated; the body of name is compiled only when used,
// when NAMES exists. The index is not checked, so i must be below count.
template <class E, size_t N>
struct NamedVariants {
    static constexpr size_t count = N;
    static std::string_view name(size_t i) { return Variants<E>::NAMES[i]; }
};

// NAMES goes by value: name(2) gives "Dark", so an enumerator added or moved in the model needs
// the same change here. A table with fewer names than its declared size still compiles, its last
// entries being empty.
template <>
struct Variants<Theme> : NamedVariants<Theme, 3> {
    static constexpr std::string_view type = "Theme";
    static constexpr std::array<std::string_view, 3> NAMES{"System", "Light", "Dark"};
};
template <>
struct Variants<OverwriteMode> : NamedVariants<OverwriteMode, 5> {
    static constexpr std::string_view type = "OverwriteMode";
    static constexpr std::array<std::string_view, 5> NAMES{"Ask", "Overwrite", "Skip", "Rename", "Newer"};
};
template <>
struct Variants<FolderMode> : NamedVariants<FolderMode, 3> {
    static constexpr std::string_view type = "FolderMode";
    static constexpr std::array<std::string_view, 3> NAMES{"Smart", "Always", "Never"};
};
template <>
struct Variants<CompressionMethod> : NamedVariants<CompressionMethod, 9> {
    static constexpr std::string_view type = "CompressionMethod";
    static constexpr std::array<std::string_view, 9> NAMES{"Store", "Deflate", "Deflate64", "Bzip2", "Lzma",
                                                           "Lzma2", "Ppmd",    "Zstd",      "Rar5"};
};
template <>
struct Variants<VolumeUnit> : NamedVariants<VolumeUnit, 3> {
    static constexpr std::string_view type = "VolumeUnit";
    static constexpr std::array<std::string_view, 3> NAMES{"Kb", "Mb", "Gb"};
};
template <>
struct Variants<UpdateMode> : NamedVariants<UpdateMode, 4> {
    static constexpr std::string_view type = "UpdateMode";
    static constexpr std::array<std::string_view, 4> NAMES{"AddReplace", "Update", "Freshen", "Sync"};
};
template <>
struct Variants<DeleteMode> : NamedVariants<DeleteMode, 2> {
    static constexpr std::string_view type = "DeleteMode";
    static constexpr std::array<std::string_view, 2> NAMES{"RecycleBin", "Permanent"};
};
template <>
struct Variants<StoredPaths> : NamedVariants<StoredPaths, 3> {
    static constexpr std::string_view type = "StoredPaths";
    // "None" is an ordinary variant with value 2, not the absence of a value.
    static constexpr std::array<std::string_view, 3> NAMES{"Relative", "Full", "None"};
};
template <>
struct Variants<ArchiveTime> : NamedVariants<ArchiveTime, 3> {
    static constexpr std::string_view type = "ArchiveTime";
    static constexpr std::array<std::string_view, 3> NAMES{"Current", "Original", "LatestFile"};
};
template <>
struct Variants<WhenDone> : NamedVariants<WhenDone, 2> {
    static constexpr std::string_view type = "WhenDone";
    static constexpr std::array<std::string_view, 2> NAMES{"Nothing", "OpenFolder"};
};
// Formats are named by the format table's enumerator names ("SevenZip", "Zip", "Ntfs").
template <>
struct Variants<arkiv::Format> {
    static constexpr std::string_view type = "Format";
    static constexpr size_t count = arkiv::FORMAT_COUNT;
    // The index is cast straight to a Format, so the enumerators have to run from 0 to
    // FORMAT_COUNT - 1 without gaps.
    static std::string_view name(size_t i) { return arkiv::debug_name(arkiv::Format(i)); }
};

// Holds only for types with a Variants specialization: the primary template is declared but not
// defined, so asking another type for count makes the concept false instead of stopping the build.
template <class E>
concept Enumeration = requires { Variants<E>::count; };

// True for std::optional itself, not for a const one. A field reached through a const record has a
// const type, so strip that before asking; the same goes for is_list.
template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
template <class T>
inline constexpr bool is_list = false;
template <class T>
inline constexpr bool is_list<std::vector<T>> = true;

// The overloads of visit differ only in this constraint. Dropping const lets one body serve both a
// Config being filled and a const Config being written out.
template <class R, class T>
concept Is = std::same_as<std::remove_const_t<R>, T>;

// visit(record, v) calls v(key, member) for every field in declared order; R may be const.
template <class R, class V>
    requires Is<R, Config>
void visit(R& r, V&& v) {
    // Members are passed as lvalues, so a visitor may assign to them when the record is not const.
    // The string is the key, so renaming a member leaves the keys alone while renaming the string
    // does not.
    v("max_parallel", r.max_parallel);
    v("threads_per_job", r.threads_per_job);
    v("sequential", r.sequential);
    v("memory_limit", r.memory_limit);
    v("low_priority", r.low_priority);
}

template <class R, class V>
    requires Is<R, ExtractPrefs>
void visit(R& r, V&& v) {
    v("overwrite", r.overwrite);
    v("folder", r.folder);
    v("open_after", r.open_after);
    v("keep_broken", r.keep_broken);
    v("shrink_keep_free", r.shrink_keep_free);
}

template <class R, class V>
    requires Is<R, CompressPrefs>
void visit(R& r, V&& v) {
    // Keys need to be unique only within their record: format, level, solid and delete_after
    // appear in Profile too.
    v("format", r.format);
    v("level", r.level);
    v("solid", r.solid);
    v("encrypt_headers", r.encrypt_headers);
    v("delete_after", r.delete_after);
}

template <class R, class V>
    requires Is<R, ViewPrefs>
void visit(R& r, V&& v) {
    v("tree", r.tree);
    v("preview", r.preview);
    v("grid", r.grid);
    v("show_hidden", r.show_hidden);
    v("details", r.details);
}

template <class R, class V>
    requires Is<R, IntegrationPrefs>
void visit(R& r, V&& v) {
    v("cascaded", r.cascaded);
    v("menu_icons", r.menu_icons);
}

template <class R, class V>
    requires Is<R, SavedPassword>
void visit(R& r, V&& v) {
    // Only these two fields are offered to a visitor, so no password text passes through this
    // walk.
    v("id", r.id);
    v("label", r.label);
}

template <class R, class V>
    requires Is<R, Profile>
void visit(R& r, V&& v) {
    // A visitor sees only the fields listed here, so a new Profile member that should be read and
    // written needs its line, at the place its key takes in the declared order.
    v("name", r.name);
    v("format", r.format);
    v("level", r.level);
    v("method", r.method);
    v("dictionary", r.dictionary);
    v("solid", r.solid);
    v("solid_block", r.solid_block);
    v("threads", r.threads);
    v("volume", r.volume);
    v("volume_unit", r.volume_unit);
    v("encrypt_names", r.encrypt_names);
    v("zip_legacy", r.zip_legacy);
    v("update_mode", r.update_mode);
    v("delete_after", r.delete_after);
    v("delete_mode", r.delete_mode);
    v("test_after", r.test_after);
    v("recovery", r.recovery);
    v("recovery_percent", r.recovery_percent);
    v("sfx", r.sfx);
    v("lock", r.lock);
    v("separate", r.separate);
    v("exclude", r.exclude);
    v("store_uncompressed", r.store_uncompressed);
    v("store_masks", r.store_masks);
    v("quick_open", r.quick_open);
    v("file_refs", r.file_refs);
    v("path_mode", r.path_mode);
    v("archive_time", r.archive_time);
    v("when_done", r.when_done);
}

// The root in declared order (the reader's order; the writer emits the root keys in its own order).
template <class R, class V>
    requires Is<R, Settings>
void visit(R& r, V&& v) {
    v("theme", r.theme);
    v("jobs", r.jobs);
    v("extract", r.extract);
    v("compress", r.compress);
    v("view", r.view);
    v("integration", r.integration);
    v("recent", r.recent);
    v("favorites", r.favorites);
    v("destinations", r.destinations);
    v("saved_passwords", r.saved_passwords);
    v("add_profiles", r.add_profiles);
    // Holds a profile's name rather than its index; Settings::default_profile finds the matching
    // entry in add_profiles.
    v("default_add_profile", r.default_add_profile);
    v("temp_dir", r.temp_dir);
}

// Satisfied when some visit overload accepts R. The probing lambda takes the member by auto&, so
// const records qualify too, and nothing is run, since a requires expression is not evaluated.
template <class R>
concept Record = requires(R& r) { visit(r, [](std::string_view, auto&) {}); };

// A saved password is useless without either of its fields, so both are required.
template <class R>
inline constexpr bool all_required = std::same_as<R, SavedPassword>;

// The record's name in the reader's messages.
template <class R>
constexpr std::string_view record_name() {
    // The comparison is exact, so R must come without const: const Config would fall through to
    // the last branch and be called "struct Settings". A new record needs its own branch for the
    // same reason.
    if constexpr (std::same_as<R, Config>) return "struct Config";
    else if constexpr (std::same_as<R, ExtractPrefs>) return "struct ExtractPrefs";
    else if constexpr (std::same_as<R, CompressPrefs>) return "struct CompressPrefs";
    else if constexpr (std::same_as<R, ViewPrefs>) return "struct ViewPrefs";
    else if constexpr (std::same_as<R, IntegrationPrefs>) return "struct IntegrationPrefs";
    else if constexpr (std::same_as<R, SavedPassword>) return "struct SavedPassword";
    else if constexpr (std::same_as<R, Profile>) return "struct Profile";
    else return "struct Settings";
}

}  // namespace vitrine::settings::fields
