// Layers drawn over a whole window: a dimmed backdrop and the sheet or dialog above it.
#pragma once

namespace vitrine::widgets {

// Keeps the current toolkit window above the backdrop under it: a clicked backdrop comes to the
// front, and the layer goes back over it. (A backdrop that never came to the front would be made
// behind the host's window, which never does.)
void stay_above_backdrop();

}  // namespace vitrine::widgets
