/*
 * Loads the settings from the platform's settings path, falling back to defaults.
 */
#include "settings.hpp"

#include "osbridge/paths.hpp"
#include "vitrine/settings/file.hpp"

namespace zarnik {

vitrine::settings::Settings load_settings() {
    return vitrine::settings::load_or_defaults(osbridge::paths::settings_file());
}

}  // namespace zarnik
