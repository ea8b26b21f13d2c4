// The repair window's content: rebuilding a damaged archive from its recovery record, or recovering
// every readable file into a new folder.
#pragma once

#include <cstdint>
#include <string>

#include "vitrine/palette.hpp"

namespace vitrine::dialogs {

inline constexpr const char* REPAIR_HINT = "Open an archive, or select one, then choose Repair.";

// Draws the content for one frame: the hint alone without an archive of a known format (255), else
// the archive's name, the rebuild card (its button only with a recovery record) and the recover
// card. The choice of the frame: 0 Repair archive, 1 Recover files, 2 none.
uint8_t repair_window(const std::string& archive_name, uint8_t format, bool recovery_record,
                      const WindowPalette& palette);

// The rebuild card's text for a format without a recovery record.
std::string no_recovery_text(uint8_t format);

}  // namespace vitrine::dialogs
