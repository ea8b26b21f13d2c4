/*
 * Builds the strings the preview pane shows for a row and its content, and works out the size of a
 * picture in its frame. Nothing here draws or keeps state.
 */
#include "vitrine/preview/properties.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "vitrine/table/cells.hpp"
#include "vitrine/text.hpp"

namespace vitrine::preview {

std::vector<std::pair<std::string, std::string>> property_rows(const viewer::Row& row) {
    using table::ListingColumn;
    const std::pair<const char*, ListingColumn> columns[] = {
        {"Size", ListingColumn::Size},
        {"Packed", ListingColumn::Packed},
        {"Ratio", ListingColumn::Ratio},
        {"CRC", ListingColumn::Crc},
        {"Method", ListingColumn::Method},
        {"Modified", ListingColumn::Modified},
        {"Attributes", ListingColumn::Attributes},
    };
    std::vector<std::pair<std::string, std::string>> rows;
    // The array's order is the display order, and a column whose cell text is empty gets no row.
    for (auto [label, column] : columns)
        if (std::string value = table::cell_text(row, column); !value.empty())
            rows.emplace_back(label, std::move(value));
    if (row.encrypted()) rows.emplace_back("Encrypted", "Yes");
    return rows;
}

std::string size_and_type(const viewer::Row& row) {
    // Without a size the type stands alone, with no separator; the bytes below are a middle dot in
    // UTF-8.
    if (!row.size) return std::string(row.type_text);
    return format_size(*row.size) + " \xc2\xb7 " + std::string(row.type_text);
}

std::string lines_header(size_t lines) { return fmt::format("{} lines", lines); }

std::string hex_header(uint64_t held, std::optional<uint64_t> total) {
    return format_size(held) + " shown" + (total ? " of " + format_size(*total) : std::string());
}

std::pair<float, float> fitted_picture(float width, float height, float area_width, float area_height) {
    if (width <= 0 || height <= 0) return {0, 0};
    // The cap of 1 means pictures are shrunk but never enlarged: 800 by 600 in a 400 by 400 area
    // gives 0.5 and so 400 by 300, while 100 by 50 keeps its size.
    float s = std::min({area_width / width, area_height / height, 1.0f});
    s = std::max(s, 0.0f);
    return {width * s, height * s};
}

}  // namespace vitrine::preview
