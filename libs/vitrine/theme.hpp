// The toolkit style of the interface: spacing, rounding and colours of the dark or light theme.
#pragma once

#include <imgui.h>

#include "vitrine/settings/model.hpp"

namespace vitrine {

// Interactive widgets are at least this high (points).
inline constexpr float min_widget_height = 26.0f;

// Dark for Dark; light for Light; for System the desktop's preference, dark when it cannot be read.
bool theme_is_dark(settings::Theme theme);

// The style of a theme with its sizes in screen units at the given scale (units per point).
ImGuiStyle make_style(bool dark, float scale);

}  // namespace vitrine
