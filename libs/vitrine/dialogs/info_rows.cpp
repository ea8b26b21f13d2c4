/*
 * Formats the figures of an archive as label and value texts and works out packed over unpacked
 * size, once as a percentage and once as a fraction. Neither function keeps state. Both leave the
 * ratio out when the unpacked size is 0, so the percentage row and the bar come and go together.
 */
#include "vitrine/dialogs/info_rows.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "arkiv/format.hpp"
#include "vitrine/text.hpp"

namespace vitrine::dialogs {

namespace {
const char* yes_no(bool value) { return value ? "Yes" : "No"; }
}  // namespace

// Labels are views of string literals and outlive any row; values are owned by their rows.
std::vector<InfoRow> info_rows(std::string_view archive_path, const arkiv::ArchiveInfo& info) {
    std::vector<InfoRow> rows;
    rows.push_back({"Archive", std::string(archive_path)});
    rows.push_back({"Format", std::string(arkiv::name(info.format))});
    if (info.inner) rows.push_back({"Inner format", std::string(arkiv::name(*info.inner))});
    rows.push_back({"Files", format_thousands(info.files)});
    rows.push_back({"Folders", format_thousands(info.folders)});
    rows.push_back({"Original size", format_size(info.unpacked_size)});
    rows.push_back({"Archive size", format_size(info.packed_size)});
    // Avoids a division by zero. The percentage is not capped: 50 of 200 bytes gives "25%", 300 of
    // 200 gives "150%".
    if (info.unpacked_size != 0) {
        float ratio = static_cast<float>(info.packed_size) / static_cast<float>(info.unpacked_size) * 100.0f;
        rows.push_back({"Ratio", fmt::format("{:.0f}%", ratio)});
    }
    rows.push_back({"Solid", yes_no(info.solid)});
    bool entries_encrypted = (info.flags & arkiv::ENTRY_ENCRYPTED) != 0;
    // Encrypted names alone are enough for a "Yes" here.
    rows.push_back({"Encrypted", yes_no(entries_encrypted || info.names_encrypted)});
    if (info.names_encrypted) rows.push_back({"File names", "Encrypted"});
    rows.push_back({"Recovery record", yes_no(info.recovery_record)});
    if (info.locked) rows.push_back({"Locked", "Yes"});
    rows.push_back({"Volumes", fmt::format("{}", info.volumes)});
    if (info.method) rows.push_back({"Method", *info.method});
    return rows;
}

std::optional<float> ratio_fill(const arkiv::ArchiveInfo& info) {
    if (info.unpacked_size == 0) return std::nullopt;
    // 300 of 200 bytes gives 1.5, held at 1 so that the bar stays within its track.
    return std::min(static_cast<float>(static_cast<double>(info.packed_size) / static_cast<double>(info.unpacked_size)),
                    1.0f);
}

}  // namespace vitrine::dialogs
