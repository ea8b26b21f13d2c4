// Painted indicators shared by every window: the tinted badge and the progress ring.
#pragma once

#include <imgui.h>

#include <vector>

#include "vitrine/palette.hpp"

namespace vitrine {

// A text on a faint tint of its colour; true while the pointer hovers it.
bool badge(const char* text, Color color);

// The arc of the ring: the points of its open polyline (none when a determinate fraction is too
// small to show).
std::vector<ImVec2> progress_ring_arc(bool determinate, ImVec2 centre, float radius, float fraction, double time);

void progress_ring(ImDrawList& painter, bool determinate, Color arc, Color track, ImVec2 centre, float radius,
                   float fraction, double time);

}  // namespace vitrine
