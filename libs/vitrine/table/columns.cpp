/*
 * Supplies the header wording and the rule for which columns appear. The header row and the row
 * body both ask column_shown about each column, so headers and cells line up as long as both are
 * given the same two flags. header_label builds on header_text and adds the sort mark.
 */
#include "vitrine/table/columns.hpp"

namespace vitrine::table {

namespace {

constexpr std::string_view SORT_ASCENDING = "\xee\x84\xbc";   // U+E13C
constexpr std::string_view SORT_DESCENDING = "\xee\x84\xb6";  // U+E136

}  // namespace

std::string_view header_text(ListingColumn column) {
    switch (column) {
        case ListingColumn::Name: return "Name";
        case ListingColumn::Size: return "Size";
        case ListingColumn::Packed: return "Packed";
        case ListingColumn::Ratio: return "Ratio";
        case ListingColumn::Type: return "Type";
        case ListingColumn::Modified: return "Modified";
        case ListingColumn::Crc: return "CRC";
        case ListingColumn::Method: return "Method";
        case ListingColumn::Attributes: return "Attributes";
    }
    return "";
}

bool column_shown(ListingColumn column, bool in_archive, bool details) {
    switch (column) {
        case ListingColumn::Packed:
        case ListingColumn::Ratio: return in_archive;
        // Both flags are needed, so turning details on outside an archive shows none of these
        // three.
        case ListingColumn::Crc:
        case ListingColumn::Method:
        case ListingColumn::Attributes: return in_archive && details;
        default: return true;
    }
}

std::string header_label(ListingColumn column, ListingColumn sort_column, bool ascending) {
    std::string label(header_text(column));
    // The space is added for unsorted columns too, so only the glyph differs between the two
    // states.
    label += ' ';
    if (column == sort_column) label += ascending ? SORT_ASCENDING : SORT_DESCENDING;
    return label;
}

}  // namespace vitrine::table
