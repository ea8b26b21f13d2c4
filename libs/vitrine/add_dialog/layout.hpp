// The add dialog's measures and labels, worked out from the screen and the dialog's state: no toolkit
// calls, so that the sizes and texts are checked by table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "arkiv/creation.hpp"
#include "vitrine/palette.hpp"

namespace vitrine::add_dialog {

struct AddDialog;

// The colours the dialog and its sections draw with, by theme.
struct DialogPalette {
    Color text, text_muted, surface, border, tone1, tone2, tone3, tone4, tone5, tone6, tone7, tone8, accent,
        accent_strong, accent_soft, on_accent, tone9, success, warning, error, info;
    bool dark = true;
};
const DialogPalette& dialog_palette(bool dark);

// The dialog's width and the height of its tab area, in points, for a screen of w x h points.
float dialog_width(float screen_width);
float content_height(float screen_height);

// The tab bar's padding per tab and gap between tabs for the available width and the labels' widths.
struct TabSpacing {
    float padding = 40, gap = 4;
};
TabSpacing tab_spacing(float available_width, float label_widths);

// The General tab's two option columns for the available width.
struct OptionColumns {
    float gap = 0, left = 0, right = 0;
};
OptionColumns option_columns(float available_width);

// "Store", "Fastest", "Fast", "Normal", "Good", "Best".
std::string_view level_name(uint8_t level);
// "Store", "Deflate", "Deflate64", "BZip2", "LZMA", "LZMA2", "PPMd", "Zstandard", "RAR5"; "Automatic".
std::string_view method_label(arkiv::Method method);
// A dictionary or solid-block size: "Automatic" when absent, else the size text of every window.
std::string size_label(std::optional<uint64_t> bytes);

// The primary button's label: "Create 3 archives" for three separate archives, else "Create archive".
std::string create_label(const AddDialog& dialog);
// Whether the primary button is enabled: sources, a name, a folder and matching passwords.
bool can_create(const AddDialog& dialog);

// The encryption row's status text and whether it reads as protected.
struct EncryptionStatus {
    std::string text;
    bool protected_ = false;
};
EncryptionStatus encryption_status(const AddDialog& dialog);

// The tab labels in order.
inline constexpr std::string_view TAB_LABELS[] = {"General",       "Compression", "Files",
                                                  "Time & backup", "Comment",     "Profiles"};

}  // namespace vitrine::add_dialog
