// The quick view's loader thread: reads one page of the item and, for the first page, decodes its
// picture and probes its media facts.
#pragma once

#include "vitrine/quickview/quick_view.hpp"

namespace vitrine::media {

// Sends one page on the input's reply channel and asks for a repaint, or nothing once cancelled.
void probe_worker(quickview::LoadInput input);

}  // namespace vitrine::media
