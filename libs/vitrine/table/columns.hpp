// The details table's nine columns: their header texts, which of them a location shows, and the
// header's label with the sort mark.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "vitrine/viewer/crumb.hpp"

namespace vitrine::table {

// A column is named by the byte the window's sort column and Action::SortBy carry.
using ListingColumn = viewer::SortColumn;

inline constexpr std::array<ListingColumn, 9> ALL_COLUMNS = {
    ListingColumn::Name,     ListingColumn::Size, ListingColumn::Packed, ListingColumn::Ratio,      ListingColumn::Type,
    ListingColumn::Modified, ListingColumn::Crc,  ListingColumn::Method, ListingColumn::Attributes,
};

std::string_view header_text(ListingColumn column);

// Name, Size, Type and Modified always; Packed and Ratio inside an archive; CRC, Method and
// Attributes inside an archive with the detail columns on.
bool column_shown(ListingColumn column, bool in_archive, bool details);

// The header's button text: the column's text, a space, and the sort direction's glyph when the
// listing is sorted by this column.
std::string header_label(ListingColumn column, ListingColumn sort_column, bool ascending);

}  // namespace vitrine::table
