// The extract sheet's content: title, destination with its breadcrumbs, places and recent locations,
// the folder rule, the overwrite choice, what to extract, the switches and the footer.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <string>

#include "osbridge/dialogs.hpp"
#include "osbridge/paths.hpp"
#include "vitrine/extract/extract_dialog.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/widgets/dialog_widgets.hpp"
#include "vitrine/widgets/report.hpp"
#include "vitrine/widgets/widgets.hpp"

namespace vitrine::extract {

namespace {

namespace fs = std::filesystem;

constexpr const char* archive_glyph = "\xEE\xAC\xAA";  // U+EB2A file-archive
constexpr const char* close_glyph = "\xEE\x93\xB6";    // U+E4F6 x
constexpr const char* folder_glyph = "\xEE\x89\x96";   // U+E256 folder-open
constexpr const char* caret_glyph = "\xEE\x84\xBA";    // U+E13A caret-right
constexpr const char* clock_glyph = "\xEE\x86\xA0";    // U+E1A0 clock
constexpr const char* preview_glyph = "\xEE\x81\x86";  // U+E046
constexpr float animation_seconds = 0.12f;

// The subtraction is done in int, so a falling channel works too, and adding 0.5 rounds: from 10
// to 20 at t = 0.25 gives 12.5, stored as 13.
Color blend(Color from, Color to, float t) {
    auto mix = [t](uint8_t a, uint8_t b) {
        return static_cast<uint8_t>(std::clamp(a + (b - a) * t + 0.5f, 0.0f, 255.0f));
    };
    return Color{mix(from.r, to.r), mix(from.g, to.g), mix(from.b, to.b), mix(from.a, to.a)};
}

// An animation value in the toolkit's per-id storage, moved towards on (1) or off (0).
float animate(ImGuiID id, bool on) {
    // The first use of an id starts at its target, so a control that appears already selected does
    // not animate in.
    float* value = ImGui::GetStateStorage()->GetFloatRef(id, on ? 1.0f : 0.0f);
    float target = on ? 1.0f : 0.0f;
    if (*value != target) {
        // A full change takes animation_seconds: a frame of 0.03 s moves the value by 0.25. The
        // min and max below stop it exactly at the target, which ends the repaint requests.
        float step = ImGui::GetIO().DeltaTime / animation_seconds;
        *value = target > *value ? std::min(target, *value + step) : std::max(target, *value - step);
        host::request_repaint_after(0);
    }
    return *value;
}

// Items laid out left to right, starting a new line when the next one would pass the right edge.
class WrapRow {
public:
    // The right edge is measured once, here, so the row has to be created while the cursor stands
    // at the start of its first line.
    explicit WrapRow(float spacing)
        : spacing_(spacing), right_(ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x) {}
    // Call this right before each item with the item's width in pixels, since it looks at the
    // rectangle of the last item submitted. Doing nothing is what wraps: the toolkit puts the next
    // item on a new line unless SameLine is called. With the last item ending at 200, spacing 6
    // and the edge at 300, a width of 94 still fits and 95 wraps.
    void next(float width) {
        if (first_) {
            first_ = false;
        } else if (ImGui::GetItemRectMax().x + spacing_ + width <= right_) {
            ImGui::SameLine(0, spacing_);
        }
    }

private:
    float spacing_, right_;
    bool first_ = true;
};

// A frameless button at the given size and colour; true when clicked.
bool text_button(const char* id, const std::string& label, float points, Color color, Color hover) {
    float pixels = points * host::ui_scale();
    ImFont* font = host::fonts()[TextStyle::Body];
    ImVec2 size = font->CalcTextSizeA(pixels, FLT_MAX, 0, label.c_str());
    // The position is read before the button is submitted, because the button moves the cursor on
    // and the text is drawn where the button began.
    ImVec2 at = ImGui::GetCursorScreenPos();
    // The toolkit does not accept an invisible button of zero size, so an empty label still gets
    // one pixel each way.
    bool clicked = ImGui::InvisibleButton(id, ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)));
    Color shown = ImGui::IsItemHovered() ? hover : color;
    ImGui::GetWindowDrawList()->AddText(font, pixels, at, shown.packed(), label.c_str());
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    widgets::report_item(widgets::ItemKind::Button, label);
    return clicked;
}

bool chip(const Place& place, bool selected, const WindowPalette& palette) {
    float scale = host::ui_scale();
    float pixels = 12.5f * scale;
    ImFont* font = host::fonts()[TextStyle::Body];
    ImVec2 text = font->CalcTextSizeA(pixels, FLT_MAX, 0, place.label.c_str());
    // Ten points of padding left and right, five above and below. The row in body() reserves the
    // same 20 points and measures at the same 12.5-point size; change them together or chips will
    // wrap at the wrong place.
    ImVec2 size(text.x + 20 * scale, text.y + 10 * scale);
    ImVec2 min = ImGui::GetCursorScreenPos();
    // The label tells the chips apart, as they all use the same button name, so labels within a
    // row must differ.
    ImGui::PushID(place.label.c_str());
    bool clicked = ImGui::InvisibleButton("chip", size);
    ImGuiID id = ImGui::GetItemID();
    ImGui::PopID();
    bool hovered = ImGui::IsItemHovered();
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    float s = animate(id, selected);
    // The neighbouring id serves as a second storage slot, so hovering and selection animate
    // independently.
    float h = animate(id + 1, hovered);
    Color fill = blend(palette[2], palette[13].faded(0.18f), s);
    // Hovering mixes in at most half of its colour and fades as the selection comes in: a fully
    // selected chip (s = 1) shows no hover tint.
    fill = blend(fill, palette[3], h * 0.5f * (1 - s));
    ImVec2 max(min.x + size.x, min.y + size.y);
    ImDrawList* painter = ImGui::GetWindowDrawList();
    painter->AddRectFilled(min, max, fill.packed(), 8 * scale);
    if (s > 0) painter->AddRect(min, max, palette[13].faded(0.6f * s).packed(), 8 * scale, 0, 1.0f);
    painter->AddText(font, pixels, ImVec2(min.x + 10 * scale, min.y + 5 * scale),
                     (selected ? palette[13] : palette[7]).packed(), place.label.c_str());
    widgets::report_item(widgets::ItemKind::Button, place.label);
    return clicked;
}

// The segmented choice on the frame the sheet puts around it (fill entry 2, margin 3, rounding 8).
bool framed_choice(const char* id, std::span<const widgets::SegmentOption> options, uint8_t& value) {
    // The scope keeps the segments of the sheet's two choices from sharing ids.
    ImGui::PushID(id);
    bool changed = widgets::segmented_track(options, value);
    ImGui::PopID();
    return changed;
}

void muted_line(const std::string& text, float points, Color color) {
    widgets::sized_text(text.c_str(), points, color, true);
    widgets::report_item(widgets::ItemKind::Text, text);
}

bool check_box(const char* label, bool& value, bool enabled) {
    ImGui::BeginDisabled(!enabled);
    bool changed = ImGui::Checkbox(label, &value);
    ImGui::EndDisabled();
    widgets::report_item(widgets::ItemKind::Check, label);
    return changed;
}

// Needs at least one archive, because the place chips start from the first one. The controls write
// straight into the dialog, so a pick made near the top already shows in the preview further down
// in the same frame.
void body(ExtractDialog& dialog, std::span<const fs::path> destinations, const WindowPalette& palette) {
    float scale = host::ui_scale();
    widgets::section_heading("DESTINATION");
    widgets::report_item(widgets::ItemKind::Text, "DESTINATION");
    // Leaves 40 points beside the field for the Browse button and its gap, and never makes the
    // field narrower than 40 points.
    ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - 40 * scale, 40 * scale));
    // The toolkit edits the string's own buffer. The size counts the terminating zero, and the
    // resize callback lets the string grow when the text no longer fits.
    ImGui::InputText("##destination", dialog.destination.data(), dialog.destination.size() + 1,
                     ImGuiInputTextFlags_CallbackResize, widgets::resize_string, &dialog.destination);
    widgets::report_item(widgets::ItemKind::Field, "Destination");
    ImGui::SameLine();
    if (widgets::icon_button(folder_glyph, "Browse\xE2\x80\xA6", false, 28)) {
        std::optional<fs::path> start;
        // With a blank field the picker gets no starting folder.
        if (dialog.can_confirm()) start = dialog.resolved_destination();
        // A cancelled picker changes nothing.
        if (auto chosen = osbridge::dialogs::pick_folder(start)) dialog.pick(std::move(*chosen));
    }
    widgets::report_item(widgets::ItemKind::Button, "Browse\xE2\x80\xA6");

    if (dialog.can_confirm()) {
        // The crumbs own their labels and folders, so a click may replace the destination while
        // the loop is still running.
        std::vector<Crumb> crumbs = breadcrumbs(dialog.resolved_destination());
        ImFont* font = host::fonts()[TextStyle::Body];
        WrapRow row(2 * scale);
        for (size_t i = 0; i < crumbs.size(); ++i) {
            // Ids go by position, since a path such as /a/a repeats a label.
            ImGui::PushID(static_cast<int>(i));
            if (i > 0) {
                row.next(font->CalcTextSizeA(10 * scale, FLT_MAX, 0, caret_glyph).x);
                widgets::sized_text(caret_glyph, 10, palette[8]);
            }
            // The width is measured at the 12 points the label is drawn with; the separator above
            // likewise uses 10 in both places.
            row.next(font->CalcTextSizeA(12 * scale, FLT_MAX, 0, crumbs[i].label.c_str()).x);
            if (text_button("crumb", crumbs[i].label, 12, palette[8], palette[7])) dialog.pick(crumbs[i].folder);
            ImGui::PopID();
        }
    }

    // Looked up anew in each frame, so a folder created or removed while the sheet is open is
    // noticed.
    const std::vector<Place> found = places(dialog.archives.front(), osbridge::paths::home_dir());
    if (!found.empty()) {
        ImGui::Dummy(ImVec2(0, 2 * scale));
        WrapRow row(6 * scale);
        ImFont* font = host::fonts()[TextStyle::Body];
        for (const Place& place : found) {
            row.next(font->CalcTextSizeA(12.5f * scale, FLT_MAX, 0, place.label.c_str()).x + 20 * scale);
            // More than one chip can be marked at once: for an archive lying in Downloads, both
            // "Next to archive" and "Downloads" name the same folder.
            if (chip(place, dialog.names_folder(place.folder), palette)) dialog.pick(place.folder);
        }
    }

    if (!destinations.empty()) {
        widgets::section_heading("RECENT LOCATIONS");
        widgets::report_item(widgets::ItemKind::Text, "RECENT LOCATIONS");
        int n = 0;
        for (const fs::path& recent : recent_destinations(destinations)) {
            ImGui::PushID(n++);
            std::string label = std::string(clock_glyph) + "  " + recent.string();
            // The path is passed to pick() as it was remembered; the label, with its glyph, is for
            // display only.
            if (text_button("recent", label, 12.5f, palette[8], palette[7])) dialog.pick(recent);
            ImGui::PopID();
        }
    }

    ImGui::Dummy(ImVec2(0, 8 * scale));
    widgets::folder_mode_choice(dialog.folder);
    muted_line(std::string(preview_glyph) + "  " + dialog.folder_preview(), 12, palette[8]);

    widgets::section_heading("IF A FILE ALREADY EXISTS");
    widgets::report_item(widgets::ItemKind::Text, "IF A FILE ALREADY EXISTS");
    // The numbers are cast to and from OverwriteMode below, so they have to follow that enum's
    // values.
    static const std::array<widgets::SegmentOption, 5> overwrite_options{{
        {0, "Ask"},
        {1, "Overwrite"},
        {2, "Skip"},
        {3, "Rename"},
        {4, "Newer only"},
    }};
    uint8_t overwrite = static_cast<uint8_t>(dialog.overwrite);
    if (framed_choice("overwrite", overwrite_options, overwrite))
        dialog.overwrite = static_cast<settings::OverwriteMode>(overwrite);
    if (dialog.warns_replace()) muted_line("Existing files will be replaced.", 12, palette[15]);

    if (dialog.offers_selection()) {
        widgets::section_heading("WHAT TO EXTRACT");
        widgets::report_item(widgets::ItemKind::Text, "WHAT TO EXTRACT");
        const std::array<widgets::SegmentOption, 2> what{{
            {1, "Selected (" + std::to_string(dialog.selected_count) + ")"},
            {0, "Everything"},
        }};
        // Under shrink-extract the choice shows Everything and is left alone, so the earlier choice
        // comes back when shrink-extract is switched off.
        uint8_t value = dialog.shrink ? 0 : static_cast<uint8_t>(dialog.selected_only);
        ImGui::BeginDisabled(dialog.shrink);
        bool changed = framed_choice("what", what, value);
        ImGui::EndDisabled();
        // The value is 0 while shrinking, so storing it then would lose the remembered choice.
        if (changed && !dialog.shrink) dialog.selected_only = value == 1;
    }

    ImGui::Dummy(ImVec2(0, 8 * scale));
    check_box("Open folder when done", dialog.open_after, true);
    check_box("Keep broken files", dialog.keep_broken, true);
    // Shrinking starts switched off in a new sheet, and a disabled box cannot be ticked, so it
    // stays off where it is not allowed.
    check_box("Shrink-extract: remove the archive as files come out", dialog.shrink, dialog.shrink_allowed);
    if (dialog.shrink) muted_line("The archive is deleted as it is extracted. This cannot be undone.", 12, palette[16]);
}

}  // namespace

// Only reports what was pressed. The caller acts on the answer after the window has ended, since
// confirming destroys this dialog.
SheetAnswer ExtractDialog::ui(float sheet_width, std::span<const fs::path> destinations, const WindowPalette& palette) {
    float scale = host::ui_scale();
    SheetAnswer answer = SheetAnswer::None;
    // The 36 points are the 18-point window padding on both sides, set where the sheet's window is
    // begun: a 410-point sheet has 374 points of content.
    float width = std::max(sheet_width - 36, 1.0f) * scale;
    // Taken before anything is laid out, so it covers the whole content height that the body's
    // share is worked out from.
    float height = std::max(ImGui::GetContentRegionAvail().y, 80 * scale);
    ImGui::PushItemWidth(width);

    // Title row; the close button at the right edge of the content.
    const float left = ImGui::GetCursorPosX(), top = ImGui::GetCursorPosY();
    widgets::sized_text(archive_glyph, 24, palette[13], false, true);
    ImGui::SameLine(0, 8 * scale);
    widgets::sized_text("Extract", 18, palette[7]);
    widgets::report_item(widgets::ItemKind::Text, "Extract");
    ImGui::SameLine();
    // Places the 28-point button so that its right edge meets the content's, however wide the
    // title is.
    ImGui::SetCursorPos(ImVec2(left + width - 28 * scale, top));
    if (widgets::icon_button(close_glyph, "Close (Esc)", false, 28)) answer = SheetAnswer::Close;
    widgets::report_item(widgets::ItemKind::Button, "Close (Esc)");

    std::string names;
    for (const fs::path& archive : archives) {
        // A path ending in a separator has no file name and would leave an empty item between
        // commas.
        if (!archive.has_filename()) continue;
        if (!names.empty()) names += ", ";
        names += archive.filename().string();
    }
    muted_line(names, text_style_points(TextStyle::Body), palette[8]);
    ImGui::Dummy(ImVec2(0, 8 * scale));

    // The rest from the bottom up: the footer, 10 points, and the scrolling body above them.
    float footer = ImGui::GetFrameHeight() + 4 * scale;
    float used = ImGui::GetCursorPosY() - top;
    // At scale 1, with 600 available, 80 used and a 30-point footer, the body gets 480. In a very
    // low window it keeps 40 points, and the footer is pushed down.
    float body_height = std::max(height - used - footer - 10 * scale, 40 * scale);
    // The child reads its padding when it begins, so the style is pushed before and can be popped
    // straight after.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::BeginChild("extract_body", ImVec2(width, body_height), false);
    ImGui::PopStyleVar();
    // A negative width is measured from the right edge: items stop 12 points short of it. The wrap
    // position below keeps text to the same margin.
    ImGui::PushItemWidth(-12 * scale);
    ImGui::BeginGroup();
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width - 12 * scale);
    if (!archives.empty()) body(*this, destinations, palette);
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    ImGui::PopItemWidth();
    // Has to be called even when the child is clipped, whatever BeginChild returned.
    ImGui::EndChild();
    ImGui::Dummy(ImVec2(0, 10 * scale));

    if (widgets::primary_button(confirm_label(), can_confirm())) answer = SheetAnswer::Extract;
    ImGui::SameLine();
    if (ImGui::Button("Cancel")) answer = SheetAnswer::Close;
    widgets::report_item(widgets::ItemKind::Button, "Cancel");

    ImGui::PopItemWidth();
    return answer;
}

}  // namespace vitrine::extract
