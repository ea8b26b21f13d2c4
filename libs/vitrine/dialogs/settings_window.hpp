// The settings window: its tabs over the General, Performance and File types pages. Every change of
// a setting takes effect in its frame: the page sets `changed`, and the dialogs host then hands the
// jobs table to the job queue and saves the settings file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "osbridge/default_apps.hpp"
#include "vitrine/dialogs/file_types.hpp"
#include "vitrine/dialogs/folder_probe.hpp"
#include "vitrine/settings/model.hpp"

namespace vitrine::dialogs {

// The window's own state, one for the whole process: the tab chosen and the File types page's state
// survive closing the window and are shared by every archive window, until the program exits.
struct SettingsWindowState {
    uint8_t tab = 0;
    FileTypesState file_types;
};
SettingsWindowState& settings_window_state();

// What the pages reach outside the settings: the theme of the interface, the folder picker, the
// processor count, the desktop's default applications and the temporary folder's probe.
struct SettingsServices {
    std::function<void(settings::Theme)> apply_theme;
    std::function<std::optional<std::filesystem::path>(const std::optional<std::filesystem::path>&)> pick_folder;
    std::function<long()> processors;
    osbridge::default_apps::Store* default_apps = nullptr;
    FolderProbe* temp_folder = nullptr;
};
// The services of the running program: the system's picker, processor count, store and one probe.
SettingsServices& system_settings_services(std::function<void(settings::Theme)> apply_theme);

// The window's content for one frame.
void settings_window(uint8_t& tab, FileTypesState& file_types, settings::Settings& settings, bool& changed,
                     SettingsServices& services);
void general_page(settings::Settings& settings, bool& changed, SettingsServices& services);
void performance_page(settings::Settings& settings, bool& changed, SettingsServices& services);
void file_types_page(FileTypesState& state, osbridge::default_apps::Store& store);

}  // namespace vitrine::dialogs
