/*
 * Draws the settings window for one frame and holds the process-wide objects behind it. The tab
 * strip comes first, then the page of the chosen tab, so a click on a tab can show its page in the
 * same frame. The General and Performance pages write into the settings and report through
 * changed; the File types page gets neither. Both getters return function-local statics, so
 * callers share one state and one folder probe.
 */
#include "vitrine/dialogs/settings_window.hpp"

#include <imgui.h>

#include "conveyor/settings.hpp"
#include "osbridge/dialogs.hpp"
#include "vitrine/dialogs/settings_controls.hpp"
#include "vitrine/host/context.hpp"

namespace vitrine::dialogs {

SettingsWindowState& settings_window_state() {
    static SettingsWindowState state;
    return state;
}

SettingsServices& system_settings_services(std::function<void(settings::Theme)> apply_theme) {
    static FolderProbe probe;
    static SettingsServices services{
        .apply_theme = {},
        .pick_folder =
            [](const std::optional<std::filesystem::path>& start) { return osbridge::dialogs::pick_folder(start); },
        .processors = conveyor::online_processor_count,
        .default_apps = &osbridge::default_apps::system_store(),
        .temp_folder = &probe,
    };
    // Replaced on each call, so the shared services use the callback of the latest caller, even
    // through a reference obtained earlier.
    services.apply_theme = std::move(apply_theme);
    return services;
}

void settings_window(uint8_t& tab, FileTypesState& file_types, settings::Settings& settings, bool& changed,
                     SettingsServices& services) {
    float scale = host::ui_scale();
    // Switching tabs is no change of a setting.
    segmented_values("settings_tabs", SETTINGS_TABS, tab);
    ImGui::Dummy(ImVec2(0, 6 * scale));
    if (tab == 2) {
        if (services.default_apps) file_types_page(file_types, *services.default_apps);
        return;
    }
    // A vertical scroll area over the rest of the window; nothing scrolls sideways.
    ImGui::BeginChild(tab == 0 ? "general_scroll" : "performance_scroll", ImVec2(0, 0), false, 0);
    {
        PageFrame frame;
        if (tab == 0) general_page(settings, changed, services);
        else performance_page(settings, changed, services);
    }
    ImGui::EndChild();
}

}  // namespace vitrine::dialogs
