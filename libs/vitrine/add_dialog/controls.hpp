// The add dialog's own widgets, drawn in its palette: check box, radio option, icon, primary and
// secondary buttons, text field, note, combo box, row label and the headed card of a section. Every
// clickable or text item is recorded for the window's report.
#pragma once

#include <imgui.h>

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vitrine/add_dialog/layout.hpp"
#include "vitrine/host/context.hpp"

namespace vitrine::add_dialog {

namespace glyph {
inline constexpr const char* sliders = "\xEE\x90\xB4";         // U+E434
inline constexpr const char* gauge = "\xEE\x98\xA8";           // U+E628
inline constexpr const char* files = "\xEE\x9C\x90";           // U+E710
inline constexpr const char* clock = "\xEE\x86\x9A";           // U+E19A
inline constexpr const char* chat = "\xEE\x85\xBA";            // U+E17A
inline constexpr const char* bookmark = "\xEE\x83\xAA";        // U+E0EA
inline constexpr const char* eye = "\xEE\x88\xA0";             // U+E220
inline constexpr const char* eye_slash = "\xEE\x88\xA4";       // U+E224
inline constexpr const char* caret_down = "\xEE\x84\xB6";      // U+E136
inline constexpr const char* key = "\xEE\x8B\x96";             // U+E2D6
inline constexpr const char* folder_open = "\xEE\x89\x96";     // U+E256
inline constexpr const char* file_plus = "\xEE\x88\xB6";       // U+E236
inline constexpr const char* folder_plus = "\xEE\x89\x98";     // U+E258
inline constexpr const char* cross = "\xEE\x93\xB6";           // U+E4F6
inline constexpr const char* info = "\xEE\x8B\x8E";            // U+E2CE
inline constexpr const char* check_circle = "\xEE\x86\x84";    // U+E184
inline constexpr const char* warning_circle = "\xEE\x93\xA2";  // U+E4E2
inline constexpr const char* trash = "\xEE\x92\xA6";           // U+E4A6
inline constexpr const char* star = "\xEE\x91\xAA";            // U+E46A
inline constexpr const char* lock_open = "\xEE\x8C\x8A";       // U+E30A
inline constexpr const char* lock = "\xEE\x8C\x88";            // U+E308
inline constexpr const char* warning = "\xEE\x93\xA0";         // U+E4E0
// The text fonts have no U+2192; the icon font's arrow stands in for it.
inline constexpr const char* arrow_right = "\xEE\x81\xAC";  // U+E06C
}  // namespace glyph

// Points in screen units.
inline float px(float points) { return points * host::ui_scale(); }

// The dialog's style for everything inside it while it lives (widget fills, rounding, spacing).
class [[nodiscard]] DialogStyle {
public:
    DialogStyle(const DialogPalette& palette, float rounding);
    ~DialogStyle();
    DialogStyle(const DialogStyle&) = delete;
    DialogStyle& operator=(const DialogStyle&) = delete;

private:
    int colors_ = 0, vars_ = 0;
};

// True when toggled. An unavailable box shows `reason` on hover, an available one `tooltip`.
bool check_box(const DialogPalette& p, bool& value, const char* label, bool enabled, std::string_view tooltip = {},
               std::string_view reason = {});
// True when another option was selected.
template <class E>
bool radio_option(const DialogPalette& p, E& field, E value, const char* label, std::string_view tooltip = {});
bool radio_byte(const DialogPalette& p, uint8_t& field, uint8_t value, const char* label, std::string_view tooltip);

bool icon_button(const DialogPalette& p, const char* glyph, float size, const char* hover,
                 std::optional<Color> color = std::nullopt, bool fill_font = false);
bool primary_button(const DialogPalette& p, const char* label, bool enabled);
bool secondary_button(Color text, Color fill, const char* label, float min_width = 74, bool enabled = true);

// A single-line field; true when its text changed. `lost_focus` (when given) is set when the user
// leaves the field after editing it.
bool text_field(const char* id, const char* hint, std::string& text, float width, Color fill, bool enabled = true,
                bool* lost_focus = nullptr);
void note(const char* text, Color color);
void row_label(const char* text, float width);

// A combo box of labels; the index picked in this frame, if any. `selected` is the entry shown
// selected (none for a value outside the list).
std::optional<size_t> combo(const char* id, float width, const std::string& shown, std::span<const std::string> labels,
                            std::optional<size_t> selected, bool enabled = true);
template <size_t N>
std::vector<std::string> labels_of(const std::array<const char*, N>& texts) {
    return {texts.begin(), texts.end()};
}

// An upper-case heading and the card around the section drawn until end_section.
void begin_section(const DialogPalette& p, const char* heading);
void end_section();

// The last item's hover text.
void hover_text(std::string_view text);

template <class E>
bool radio_option(const DialogPalette& p, E& field, E value, const char* label, std::string_view tooltip) {
    uint8_t byte = uint8_t(field);
    bool changed = radio_byte(p, byte, uint8_t(value), label, tooltip);
    field = E(byte);
    return changed;
}

}  // namespace vitrine::add_dialog
