// The text pieces the job views are made of: a text at a size in points, in the proportional or the
// filled icon family, cut with an ellipsis where it would run past the room it has.
#pragma once

#include <imgui.h>

#include <string>
#include <string_view>

#include "vitrine/palette.hpp"

namespace vitrine::jobs {

ImVec2 text_size(std::string_view text, float points, bool icons);
void paint_text(ImDrawList& painter, ImVec2 at, std::string_view text, float points, Color colour, bool icons);
// The text cut at a character boundary with "…" so that it fits max_width pixels (0: no limit).
std::string elided(std::string_view text, float points, float max_width);
// One item: the text (elided to max_width pixels when given), recorded as a text of the report.
void text(std::string_view text, float points, Color colour, float max_width = 0);
// A glyph of the icon family and a text beside it, gap points apart, as one line.
void glyph_and_text(const char* glyph, float glyph_points, std::string_view text, float text_points, Color colour,
                    float gap, float max_width = 0);

}  // namespace vitrine::jobs
