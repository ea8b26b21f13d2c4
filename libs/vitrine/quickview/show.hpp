// The drawing of a quick view inside its window: page bar, status panels, toolbar and the view of
// the current mode. The decisions it draws are quick_view.hpp's.
#pragma once

#include "vitrine/quickview/quick_view.hpp"

namespace vitrine::quickview {

// One frame of the window's content; page changes start their loads from here.
void show(QuickView& view);

}  // namespace vitrine::quickview
