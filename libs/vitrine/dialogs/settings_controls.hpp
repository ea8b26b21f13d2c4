// The drawing pieces the settings pages share: their segmented choices over labelled values, their
// drop-down lists, the labelled rows of their grids, the reported checkbox and the page frame.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "vitrine/dialogs/settings_pages.hpp"

namespace vitrine::dialogs {

// The segmented choice on its track; true when another value was picked.
bool segmented_values(const char* id, std::span<const LabelledValue> options, uint8_t& current);

// A drop-down list `width` points wide showing `face` closed; open, the items with the one whose
// value is `highlighted` marked. The value of the item clicked, in the frame it is clicked.
std::optional<uint8_t> drop_down(const char* id, std::string_view face, std::span<const LabelledValue> items,
                                 std::optional<uint8_t> highlighted, float width = 180);

// Starts a row of a settings grid with its label in the first cell; the control goes in the second.
void grid_row(const char* label, std::string_view hover = {});

// The last item's hover text.
void hover(std::string_view text);

// The settings checkbox, recorded for the window's report; true when a click toggled it.
bool reported_checkbox(bool& value, bool mixed, const char* label);

// Text in a palette entry, recorded for the window's report.
void palette_text(std::string_view text, size_t entry, float points = 13.5f);

// The frame a page sits in inside its scroll area: no fill, 14 points of margin on the right.
class [[nodiscard]] PageFrame {
public:
    PageFrame();
    ~PageFrame();
    PageFrame(const PageFrame&) = delete;
    PageFrame& operator=(const PageFrame&) = delete;

private:
    float margin_;
};

}  // namespace vitrine::dialogs
