// The small widgets the dialogs share: headings, the primary button, the folder-rule choice, the
// card and grid of the settings pages, the menu style of popups, the icon button and the switch row.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <span>

#include "vitrine/fonts.hpp"
#include "vitrine/palette.hpp"
#include "vitrine/settings/model.hpp"
#include "vitrine/widgets/secret_text.hpp"
#include "vitrine/widgets/widgets.hpp"

namespace vitrine::widgets {

// The palette of the theme the window is drawn in.
const WindowPalette& current_palette();

// A text at the given size (points) and colour, as one item; wrapped at the available width when
// asked. The filled icon family is used when `fill_icons` is set.
void sized_text(const char* text, float points, Color color, bool wrap = false, bool fill_icons = false);

// 4 points of space, then the text at 12 points in the weak text colour.
void section_heading(const char* text);

// The confirming button in a scope that is disabled when `enabled` is false; true when clicked.
bool primary_button(const char* label, bool enabled);

// The segmented choice of the extraction folder rule; true when another rule was picked.
bool folder_mode_choice(settings::FolderMode& folder);

// The segmented choice on its track: the options of segmented_choice in the palette's colours.
bool segmented_track(std::span<const SegmentOption> options, uint8_t& current);

// A settings card: fill, border, rounding and inner margin; everything between begin and end is inside.
void begin_card(const char* id);
void end_card();

// The two-column grid of a settings card. The id keeps its column widths apart from other grids.
bool begin_settings_grid(const char* id, float min_label_width);
void end_settings_grid();

// The style of context and drop-down menus while it lives: no button outlines, no fill on idle
// buttons, 10 x 4 points of button padding, 2 points between items.
class [[nodiscard]] MenuStyle {
public:
    MenuStyle();
    ~MenuStyle();
    MenuStyle(const MenuStyle&) = delete;
    MenuStyle& operator=(const MenuStyle&) = delete;
};
MenuStyle popup_menu_style();

// A single-line field editing a secret in place, masked unless `masked` is false, `width` points
// wide. When the field lets go of the keyboard the toolkit's copy of what was typed is wiped. Its
// toolkit id goes to `field_id`, so that the dialog can wipe it when it closes.
void secret_field(const char* id, const char* hint, SecretText& text, float width, bool masked, uint32_t& field_id);

// Wipes the toolkit's copies of the given fields (called when their dialog closes).
void forget_secret_fields(std::span<const uint32_t> field_ids);

// A square button showing one icon glyph with a tooltip; true when clicked.
bool icon_button(const char* glyph, const char* tooltip, bool selected, float size);

// A full-width row with a title, a description and an on/off switch; true when clicked (and the
// value toggled).
bool switch_row(bool& value, const char* title, const char* description);

}  // namespace vitrine::widgets
