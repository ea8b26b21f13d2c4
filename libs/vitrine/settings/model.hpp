// The settings record: everything the application remembers between runs, with its defaults. Only
// the main thread touches it; the job queue and the dialogs take copies of its parts.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arkiv/format.hpp"
#include "conveyor/settings.hpp"
#include "conveyor/spec.hpp"
#include "vitrine/settings/profile.hpp"

namespace vitrine::settings {

enum class Theme : uint8_t { System, Light, Dark };
enum class OverwriteMode : uint8_t { Ask, Overwrite, Skip, Rename, Newer };
using conveyor::FolderMode;

// The `jobs` record is the job queue's own settings, handed to it as they are.
using Config = conveyor::JobSettings;

struct ExtractPrefs {
    OverwriteMode overwrite = OverwriteMode::Ask;
    FolderMode folder = FolderMode::Smart;
    bool open_after = true;
    bool keep_broken = false;
    uint64_t shrink_keep_free = 1073741824;  // bytes left free on the destination by shrink-extraction
    bool operator==(const ExtractPrefs&) const = default;
};

struct CompressPrefs {
    arkiv::Format format = arkiv::Format::Zip;
    uint8_t level = 5;
    bool solid = true;
    bool encrypt_headers = false;
    bool delete_after = false;
    bool operator==(const CompressPrefs&) const = default;
};

struct ViewPrefs {
    bool tree = true;
    bool preview = true;
    bool grid = false;
    bool show_hidden = false;
    bool details = false;
    bool operator==(const ViewPrefs&) const = default;
};

// Held and written back; nothing depends on them.
struct IntegrationPrefs {
    bool cascaded = true;
    bool menu_icons = true;
    bool operator==(const IntegrationPrefs&) const = default;
};

// A password kept in the keychain, known here only by its keychain account and the user's name for it.
struct SavedPassword {
    std::string id;
    std::string label;
    bool operator==(const SavedPassword&) const = default;
};

struct Settings {
    Theme theme = Theme::System;
    Config jobs;
    ExtractPrefs extract;
    CompressPrefs compress;
    ViewPrefs view;
    IntegrationPrefs integration;
    std::vector<std::filesystem::path> recent;        // newest first, at most 12 once one is remembered
    std::vector<std::filesystem::path> favorites;     // in the order added
    std::vector<std::filesystem::path> destinations;  // newest first, at most 12 once one is remembered
    std::vector<SavedPassword> saved_passwords;
    std::vector<Profile> add_profiles;
    std::optional<std::string> default_add_profile;
    std::optional<std::filesystem::path> temp_dir;  // none: the system's temporary folder

    // Builds the record from a TOML document: missing keys keep their defaults, unknown keys are
    // skipped, any other fault is an error (its text only explains; start-up discards it).
    static std::expected<Settings, std::string> load(std::string_view document);
    // Writes the whole record to the settings file; a failure becomes the pending error the next
    // window frame shows, replacing an earlier one.
    void save(std::optional<std::string>& pending_error) const;

    // The profile the add dialog starts from: the first one named `default_add_profile`.
    const Profile* default_profile() const;

    // Remembering an opened archive or an extraction's destination: equal entries go, the path goes
    // to the front, the list keeps its first 12.
    void remember_recent(const std::filesystem::path& archive);
    void remember_destination(const std::filesystem::path& folder);
    // Appends the path unless an equal one is there; true when the list changed.
    bool add_favorite(const std::filesystem::path& location);
    // Removes the entry at index when there is one; true when the list changed.
    bool remove_favorite(size_t index);

    bool operator==(const Settings&) const = default;
};

// Two paths name the same remembered entry when their components are equal: doubled and trailing
// separators and "." components after the first make no difference; no case folding, no links.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether a remembered location can still be used: it exists (links followed) and is a folder that
// can be listed or a regular file that can be opened for reading.
bool path_is_usable(const std::filesystem::path& path);

// Keeps the recent entries that are usable regular files, the usable favourites and the destinations
// that are usable folders, in their order; true when anything was removed (the caller then saves).
bool prune_remembered_paths(Settings& settings);

}  // namespace vitrine::settings
