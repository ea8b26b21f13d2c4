// The notice a window shows while the items of a large drag out are being written.
#pragma once

namespace vitrine::window {

inline constexpr const char* PREPARING_DRAG = "Preparing the dragged items for the drop...";

}  // namespace vitrine::window
