/*
 * Draws a quick view with ImGui and lets its controls change the view directly. show() sets the
 * margin and calls body(), which draws the page strip and then either the state of the load or the
 * toolbar and the content of the chosen mode. The controls run before the content, so a new page,
 * tab, encoding or zoom takes effect in the same frame. Results are not taken in here: the view
 * stays in its loading state until receive_pages() is called elsewhere.
 */
#include "vitrine/quickview/show.hpp"

#include <imgui.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "vitrine/drawing.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/jobs/text_draw.hpp"
#include "vitrine/palette.hpp"
#include "vitrine/preview/hex_row.hpp"
#include "vitrine/text.hpp"
#include "vitrine/widgets/dialog_widgets.hpp"
#include "vitrine/widgets/message_panel.hpp"
#include "vitrine/widgets/report.hpp"
#include "vitrine/widgets/tiles.hpp"

namespace vitrine::quickview {

namespace {

constexpr const char* lock_glyph = "\xEE\x8C\x88";     // U+E308
constexpr const char* warning_glyph = "\xEE\x93\xA2";  // U+E4E2

const WindowPalette& palette() { return window_palette(host::dark()); }

void muted_label(const std::string& text, float points) { jobs::text(text, points, palette()[8]); }

void page_bar_strip(QuickView& view) {
    // The bar is a copy of the view's state, so both buttons are drawn from the same values
    // whatever a click does afterwards.
    PageBar bar = page_bar(view);
    if (!bar.shown) return;
    ImGui::BeginDisabled(!bar.previous);
    bool previous = ImGui::Button("Previous page");
    widgets::report_item(widgets::ItemKind::Button, "Previous page");
    ImGui::EndDisabled();
    ImGui::SameLine();
    ImGui::BeginDisabled(!bar.next);
    bool next = ImGui::Button("Next page");
    // The reported name carries the disabled state, so a reader of the reports can tell a dead
    // button from a live one.
    widgets::report_item(widgets::ItemKind::Button, bar.next ? "Next page" : "Next page (disabled)");
    ImGui::EndDisabled();
    ImGui::SameLine();
    std::string label = fmt::format("Page {}", bar.page_number);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label.c_str());
    widgets::report_item(widgets::ItemKind::Text, label);
    ImGui::SameLine();
    muted_label("Archive pages may require decoding preceding data.", 11.5f);
    // A disabled button does not report a click, so the start offsets are used only when their
    // button is enabled. Loading starts after the strip is drawn, and body() then finds the status
    // Loading.
    if (previous) start_load(view, bar.previous_start);
    else if (next) start_load(view, bar.next_start);
}

// The pill tabs of the modes.
void mode_tabs(QuickView& view) {
    const float s = host::ui_scale();
    bool dark = host::dark();
    struct Tab {
        const char* label;
        Mode mode;
    };
    std::vector<Tab> tabs;
    // The Image tab exists only with a texture, which matches install() moving a picture without
    // one to the Text tab.
    if (view.texture != 0) tabs.push_back({"Image", Mode::Image});
    tabs.push_back({"Text", Mode::Text});
    tabs.push_back({"Hex", Mode::Hex});
    tabs.push_back({"Metadata", Mode::Metadata});

    const float pad = 3 * s, gap = 2 * s, height = 24 * s;
    float width = pad * 2;
    for (const Tab& tab : tabs) width += jobs::text_size(tab.label, 12.5f, false).x + 16 * s + gap;
    // The loop adds a gap after each tab, and the last one has none. At scale 1, two tabs with
    // texts 30 and 24 wide give 6 + 48 + 42 - 2 = 94.
    width -= gap;
    ImVec2 origin = ImGui::GetCursorScreenPos();
    ImDrawList& painter = *ImGui::GetWindowDrawList();
    Color track = dark ? Color{34, 35, 40} : Color{237, 237, 242};
    painter.AddRectFilled(origin, ImVec2(origin.x + width, origin.y + height + pad * 2), track.packed(), 8 * s);
    float x = origin.x + pad;
    for (const Tab& tab : tabs) {
        float w = jobs::text_size(tab.label, 12.5f, false).x + 16 * s;
        ImVec2 min(x, origin.y + pad), max(x + w, origin.y + pad + height);
        // The invisible button takes the clicks while the tab itself is painted by hand, so both
        // must use the same rectangle.
        ImGui::SetCursorScreenPos(min);
        // Every button is named "##tab"; the pushed label keeps their ids apart.
        ImGui::PushID(tab.label);
        bool clicked = ImGui::InvisibleButton("##tab", ImVec2(w, height));
        bool hovered = ImGui::IsItemHovered();
        ImGui::PopID();
        widgets::report_rect(widgets::ItemKind::Tab, tab.label, min, max);
        bool selected = view.mode == tab.mode;
        float shown = widgets::hover_amount(selected, ImGui::GetID(tab.label), 0.12f);
        // The selection fill goes before the hover fill, which appears only once the amount has
        // dropped to 0.
        if (shown > 0) {
            Color fill = dark ? Color{23, 24, 27} : Color{255, 255, 255};
            painter.AddRectFilled(min, max, fill.faded(shown).packed(), 6 * s);
        } else if (hovered) {
            Color fill = dark ? Color{43, 44, 50} : Color{226, 226, 233};
            painter.AddRectFilled(min, max, fill.faded(0.5f).packed(), 6 * s);
        }
        Color label = selected ? (dark ? Color{232, 232, 236} : Color{24, 24, 27})
                               : (dark ? Color{154, 155, 165} : Color{107, 107, 119});
        ImVec2 size = jobs::text_size(tab.label, 12.5f, false);
        jobs::paint_text(painter, ImVec2(min.x + (w - size.x) / 2, min.y + (height - size.y) / 2), tab.label, 12.5f,
                         label, false);
        // The toolbar and body() read the mode after the tabs are drawn, so the content changes in
        // this frame.
        if (clicked) view.mode = tab.mode;
        x += w + gap;
    }
    // Placing the tabs moved the cursor about. Going back and claiming the strip as one item lets
    // the following SameLine() continue to the right of the whole strip.
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(ImVec2(width, height + pad * 2));
}

void encoding_menu(QuickView& view) {
    std::string current(encoding_choice_label(view.encoding));
    ImGui::SetNextItemWidth(150 * host::ui_scale());
    widgets::MenuStyle style = widgets::popup_menu_style();
    if (ImGui::BeginCombo("##qv_enc", current.c_str())) {
        // Counts through the enum by value, so the choices must run from 0 without holes up to
        // ENCODING_CHOICES.
        for (uint8_t i = 0; i < ENCODING_CHOICES; ++i) {
            auto choice = static_cast<EncodingChoice>(i);
            std::string label(encoding_choice_label(choice));
            // Setting the choice is enough: text_of() sees that its cache was made for another one
            // and decodes the page again.
            if (ImGui::Selectable(label.c_str(), choice == view.encoding)) view.encoding = choice;
            widgets::report_item(widgets::ItemKind::MenuItem, label);
        }
        ImGui::EndCombo();
    }
    widgets::report_item(widgets::ItemKind::Menu, "qv_enc");
}

void status_line(const QuickView& view) {
    std::string size = format_size(shown_size(view));
    std::string page = fmt::format("{} MiB page", 32);
    bool paged = view.page_start > 0 || view.more;
    const ImGuiStyle& style = ImGui::GetStyle();
    float width = ImGui::CalcTextSize(size.c_str()).x;
    // Adds the room for the badge: the spacing before it, its text, and its padding on both sides.
    if (paged) width += style.ItemSpacing.x + ImGui::CalcTextSize(page.c_str()).x + 2 * style.FramePadding.x + 8;
    float right = ImGui::GetContentRegionMax().x;
    // SameLine() takes a position in the window, so the line is right-aligned by its measured
    // width: an edge at 800 and a width of 120 start it at 680.
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), right - width));
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(size.c_str());
    widgets::report_item(widgets::ItemKind::Text, size);
    if (paged) {
        ImGui::SameLine();
        badge(page.c_str(), palette()[13]);
        widgets::report_item(widgets::ItemKind::Text, page);
    }
}

void toolbar(QuickView& view) {
    mode_tabs(view);
    ImGui::SameLine();
    if (view.mode == Mode::Text) {
        encoding_menu(view);
        ImGui::SameLine();
        // The same limit as in install(), which has already turned wrapping off for a larger page,
        // so the disabled box shows as unticked.
        bool wrappable = view.page->size() <= WRAP_LIMIT;
        ImGui::BeginDisabled(!wrappable);
        ImGui::Checkbox("Wrap", &view.wrap);
        widgets::report_item(widgets::ItemKind::Check, "Wrap");
        ImGui::EndDisabled();
    } else if (view.mode == Mode::Image) {
        if (widgets::icon_button("\xEE\x8C\x8E", "Zoom out", false, 28)) view.zoom = zoom_out(view.zoom);
        ImGui::SameLine();
        if (widgets::icon_button("\xEE\x8C\x90", "Zoom in", false, 28)) view.zoom = zoom_in(view.zoom);
        ImGui::SameLine();
        // Zoom 0 is the fit setting; image_view() then works out the scale from the room in each
        // frame.
        if (widgets::icon_button("\xEE\x82\xA2", "Fit to window", false, 28)) view.zoom = 0;
    }
    status_line(view);
}

std::string salted(const char* id, const QuickView& view) {
    // ImGui keeps the scroll position by id, so a new item or page starts unscrolled, while the
    // same page keeps its place. Page start 33554432 of generation 3 gives "qv_hex##3-33554432".
    return fmt::format("{}##{}-{}", id, view.generation, view.page_start);
}

// A virtual list: only the rows in sight are laid out.
template <class Row>
void virtual_rows(const char* id, const QuickView& view, size_t count, Row&& row) {
    ImGui::BeginChild(salted(id, view).c_str(), ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
    ImGui::PushFont(host::fonts()[TextStyle::Monospace]);
    // Measured after the monospace font is pushed, since the height depends on it. Rows must be a
    // single line high, as their positions are computed from the index alone.
    float height = ImGui::GetTextLineHeight() + ImGui::GetStyle().ItemSpacing.y;
    float top = ImGui::GetScrollY(), bottom = top + ImGui::GetWindowHeight();
    // With rows 20 high, a scroll of 100 and a window of 200, first is 5 and last is 16,
    // exclusive; both are capped at the row count.
    size_t first = std::min(count, static_cast<size_t>(std::floor(top / height)));
    size_t last = std::min(count, static_cast<size_t>(std::ceil(bottom / height)) + 1);
    ImGui::SetCursorPosY(static_cast<float>(first) * height);
    for (size_t i = first; i < last; ++i) {
        ImGui::SetCursorPosY(static_cast<float>(i) * height);
        row(i);
    }
    // Moves to where the last row would end, so that the scroll bar covers the rows that were not
    // drawn. 1000 rows of 20 with a spacing of 4 end at 19996.
    ImGui::SetCursorPosY(std::max(static_cast<float>(count) * height - ImGui::GetStyle().ItemSpacing.y, 0.0f));
    // The empty item makes the moved cursor count towards the content's size.
    ImGui::Dummy(ImVec2(0, 0));
    ImGui::PopFont();
    ImGui::EndChild();
}

// The whole text wrapped to the area's width in columns of the monospace font: the read-only text
// field does not wrap by itself, so the text is broken into lines here and again on a resize.
std::string wrap_to_columns(const std::string& text, size_t columns) {
    std::string out;
    // Reserves for one break per full line of single-byte characters; the lower bound of 1 avoids
    // dividing by zero.
    out.reserve(text.size() + text.size() / std::max<size_t>(columns, 1));
    size_t column = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out.push_back('\n');
            column = 0;
            continue;
        }
        // UTF-8 continuation bytes have the form 10xxxxxx. They neither count as a column nor
        // allow a break, so a character is never split between lines.
        bool starts_character = (c & 0xC0) != 0x80;
        // The break is added only when another character follows a full line. With 3 columns
        // "abcd" becomes "abc\nd", while an existing "abc\nd" gains no second break.
        if (starts_character && column == columns) {
            out.push_back('\n');
            column = 0;
        }
        out.push_back(static_cast<char>(c));
        if (starts_character) ++column;
    }
    return out;
}

struct WrapCache {
    const std::string* source = nullptr;
    size_t columns = 0;
    std::string text;
};

void text_view(QuickView& view) {
    const TextCache& cache = text_of(view);
    std::string label = fmt::format("{} lines \u00b7 {}", format_thousands(cache.lines->size()), cache.encoding);
    muted_label(label, 11.5f);
    // Wrapped text goes into one field holding the whole page, which is why it is limited in size;
    // without wrapping only the visible lines are laid out.
    if (view.wrap) {
        static WrapCache wrapped;
        ImGui::BeginChild(salted("qv_text", view).c_str(), ImVec2(0, 0), false);
        ImGui::PushFont(host::fonts()[TextStyle::Monospace]);
        // At least 1, because the width is a divisor in the next step.
        float glyph = std::max(ImGui::CalcTextSize("M").x, 1.0f);
        // A room of 816 with glyphs 8 wide gives 100 columns; a room of 56 gives 5, which is
        // raised to 8.
        size_t columns = std::max<size_t>(8, static_cast<size_t>((ImGui::GetContentRegionAvail().x - 16) / glyph));
        if (wrapped.source != cache.text.get() || wrapped.columns != columns) {
            wrapped = {cache.text.get(), columns, wrap_to_columns(*cache.text, columns)};
        }
        // Tall enough for all the text, so the surrounding child does the scrolling and not the
        // field. Nine breaks make ten lines, and the height allows for eleven plus 16.
        float height = ImGui::GetTextLineHeight() *
                           static_cast<float>(std::count(wrapped.text.begin(), wrapped.text.end(), '\n') + 2) +
                       16;
        // The size passed includes the terminating null that std::string keeps after its text.
        // ImGui wants a writable buffer, but the read-only flag keeps edits out of it.
        ImGui::InputTextMultiline("##qv_text_field", wrapped.text.data(), wrapped.text.size() + 1,
                                  ImVec2(-1, std::max(height, ImGui::GetContentRegionAvail().y)),
                                  ImGuiInputTextFlags_ReadOnly);
        widgets::report_item(widgets::ItemKind::Field, "qv_text");
        ImGui::PopFont();
        ImGui::EndChild();
        return;
    }
    // A share of its own keeps the lines alive while the rows are drawn.
    auto lines = cache.lines;
    virtual_rows("qv_lines", view, lines->size(), [&](size_t i) { ImGui::TextUnformatted((*lines)[i].c_str()); });
}

void hex_view(QuickView& view) {
    SharedBytes page = view.page;
    virtual_rows("qv_hex", view, static_cast<size_t>(preview::hex_row_count(page->size())), [&](size_t i) {
        // The index counts rows from the start of the page, so the page's offset within the item
        // is passed along with it.
        std::string row = preview::hex_row(*page, i, view.page_start);
        ImGui::TextUnformatted(row.c_str());
        widgets::report_item(widgets::ItemKind::Text, row);
    });
}

void image_view(QuickView& view) {
    ImGui::BeginChild(salted("qv_image", view).c_str(), ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
    ImVec2 room = ImGui::GetContentRegionAvail();
    // At least 1 in each direction, as the fitted scale divides by both.
    float w = static_cast<float>(std::max<uint32_t>(view.picture_width, 1));
    float h = static_cast<float>(std::max<uint32_t>(view.picture_height, 1));
    // A 1600 by 900 picture in a room of 800 by 600 gets min(0.5, 0.67, 1) = 0.5 and is drawn at
    // 800 by 450. A smaller picture keeps scale 1; only a chosen zoom enlarges it.
    float scale = view.zoom != 0 ? view.zoom : std::min({room.x / w, room.y / h, 1.0f});
    ImVec2 size(w * scale, h * scale);
    ImVec2 at = ImGui::GetCursorPos();
    // Centres the picture, here 75 from the top in that example. A picture larger than the room
    // starts at the corner instead, so that scrolling can reach all of it.
    ImGui::SetCursorPos(
        ImVec2(at.x + std::max((room.x - size.x) / 2, 0.0f), at.y + std::max((room.y - size.y) / 2, 0.0f)));
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(view.texture)), size);
    ImGui::EndChild();
}

void metadata_view(const QuickView& view) {
    ImGui::BeginChild(salted("qv_metadata_area", view).c_str(), ImVec2(0, 0), false);
    if (ImGui::BeginTable("qv_metadata", 2, ImGuiTableFlags_SizingFixedFit)) {
        for (const auto& [label, value] : metadata_rows(view)) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            muted_label(label, 13.5f);
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(value.c_str());
            widgets::report_item(widgets::ItemKind::Text, label + ": " + value);
        }
        ImGui::EndTable();
    }
    ImGui::Spacing();
    muted_label("Media is inspected in memory. Playback is not available; use Text or Hex to inspect its contents.",
                11.5f);
    ImGui::EndChild();
}

void body(QuickView& view) {
    // Drawn before the status is looked at, so the user can still go back from a page that is
    // loading, failed or asks for a password.
    page_bar_strip(view);
    if (std::holds_alternative<Loading>(view.status)) {
        ImVec2 room = ImGui::GetContentRegionAvail();
        ImVec2 centre = ImGui::GetCursorScreenPos();
        centre.x += room.x / 2;
        centre.y += room.y / 2;
        progress_ring(*ImGui::GetWindowDrawList(), false, palette()[10], palette()[2], centre, 14 * host::ui_scale(), 0,
                      ImGui::GetTime());
        widgets::report_item(widgets::ItemKind::Text, "Loading");
        // The ring is drawn from the current time, so it needs regular frames to turn; this asks
        // for the next one in about 33 ms.
        host::request_repaint_after(1.0 / 30);
        return;
    }
    if (std::holds_alternative<PasswordRequired>(view.status)) {
        widgets::message_panel(lock_glyph, "Password required",
                               "Unlock the archive, or set a default password with the key button in the status bar.");
        return;
    }
    if (const auto* failed = std::get_if<Failed>(&view.status)) {
        widgets::message_panel(warning_glyph, "Cannot view this file", failed->text);
        return;
    }
    // Only the Loaded state is left here, so the toolbar and the modes work on an installed page.
    toolbar(view);
    switch (view.mode) {
        case Mode::Text: text_view(view); break;
        case Mode::Hex: hex_view(view); break;
        case Mode::Image:
            if (view.texture != 0) image_view(view);
            break;
        case Mode::Metadata: metadata_view(view); break;
    }
}

}  // namespace

void show(QuickView& view) {
    // The window's own margin: the host's window covers the native window without one.
    const float margin = 10 * host::ui_scale();
    ImGui::SetCursorPos(ImVec2(margin, margin));
    // Measured after the cursor has moved, so the left and top margins are already taken off and
    // only the right and bottom ones remain. A window 820 wide with a margin of 10 leaves 810, and
    // the child gets 800.
    ImVec2 room = ImGui::GetContentRegionAvail();
    // The lower bound of 1 matters because ImGui reads a size of 0 or less as relative to the
    // remaining room. The child itself does not scroll; the text, hex, image and metadata areas
    // inside do.
    ImGui::BeginChild("##qv_body", ImVec2(std::max(room.x - margin, 1.0f), std::max(room.y - margin, 1.0f)), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    body(view);
    ImGui::EndChild();
}

}  // namespace vitrine::quickview
