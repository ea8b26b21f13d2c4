// The texts of the preview pane that depend only on what it shows: the properties grid's rows, the
// text and hex headers, the header's size line, and the picture's fitted size.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vitrine/viewer/listing.hpp"

namespace vitrine::preview {

// Label and value of every property the row has, in the grid's order.
std::vector<std::pair<std::string, std::string>> property_rows(const viewer::Row& row);

// "{size} · {type}", or the type alone for a row without a size.
std::string size_and_type(const viewer::Row& row);
// "{} lines".
std::string lines_header(size_t lines);
// "{held} shown", with " of {total}" when the total is known.
std::string hex_header(uint64_t held, std::optional<uint64_t> total);

// The picture's drawn size: scaled down to fit the area keeping its proportions, never up.
std::pair<float, float> fitted_picture(float width, float height, float area_width, float area_height);

}  // namespace vitrine::preview
