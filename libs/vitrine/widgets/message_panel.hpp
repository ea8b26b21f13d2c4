// The centred notice of an empty view (a failed read, a missing password), shared by the quick view,
// the preview pane and the details table.
#pragma once

#include <string_view>

namespace vitrine::widgets {

// Space of 30 % of the height (at least 12 points), the glyph at 40 points in the error red at 60 %,
// the title at 15 points, then the text (when not empty) in the error red.
void message_panel(const char* glyph, std::string_view title, std::string_view text);

}  // namespace vitrine::widgets
