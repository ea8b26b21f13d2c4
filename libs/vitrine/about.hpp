// The About window's content: the logo, name, version and maker, and three web links.
#pragma once

#include <span>
#include <string_view>

namespace vitrine::host {
class Host;
}

namespace vitrine {

struct AboutLink {
    std::string_view label;
    std::string_view address;
};

// The links in the order they are shown.
std::span<const AboutLink> about_links();

// The links row is its links' widths with 16 points between them; the content is at least the
// links' widths plus 32 points, never less than 280, so that no window cuts a link.
float about_links_row_width(std::span<const float> link_widths);
float about_content_width(std::span<const float> link_widths);

// Draws the content inside the window the dialogs host titles "About Zarnik"; a clicked link opens
// in the default web browser.
void about_window(host::Host& host);

}  // namespace vitrine
