// What the archive information window lists of the innermost open archive: the grid's rows, the
// ratio bar's fill and the notes and comment below it. Plain values; info_window.cpp draws them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arkiv/model.hpp"

namespace vitrine::dialogs {

struct InfoRow {
    std::string_view label;
    std::string value;
    bool operator==(const InfoRow&) const = default;
};

// The rows in their order; the rows that apply only in some cases (Inner format, Ratio, File names,
// Locked, Method) are left out otherwise.
std::vector<InfoRow> info_rows(std::string_view archive_path, const arkiv::ArchiveInfo& info);

// The part of the ratio bar filled: packed ÷ unpacked, capped at 1; none (no bar) when nothing is
// unpacked.
std::optional<float> ratio_fill(const arkiv::ArchiveInfo& info);

}  // namespace vitrine::dialogs
