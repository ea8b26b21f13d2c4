/*
 * Draws the add dialog's widgets with Dear ImGui, in immediate mode: a widget call places its item
 * at the cursor, paints it, records it for the window's report and, where it takes input, returns
 * what the user did in this frame. Check boxes, radio options and icon buttons are an invisible
 * button that takes the input, with shapes and text painted over its rectangle. The push buttons,
 * text field and combo box are ImGui's own widgets with colours and padding pushed around the
 * call. A DialogStyle has to be alive around them to supply the shared colours and spacing. Fixed
 * sizes are in points and scaled by px(), but text_field and combo take their width in pixels.
 */
#include "vitrine/add_dialog/controls.hpp"

#include <imgui_internal.h>

#include <algorithm>

#include "vitrine/dialogs/modal.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/widgets/report.hpp"
#include "vitrine/widgets/widgets.hpp"

namespace vitrine::add_dialog {

namespace {

// Time for a hover highlight to run the whole way from hidden to shown, or back.
constexpr float hover_seconds = 0.12f;

ImFont* body_font() { return host::fonts()[TextStyle::Body]; }

// Takes points and returns pixels, so callers must not scale the result again. A null font means
// the body font, and the text is measured as one unwrapped run.
ImVec2 text_size(const char* text, float points, ImFont* font = nullptr) {
    return (font ? font : body_font())->CalcTextSizeA(px(points), FLT_MAX, 0, text);
}

// Moves a stored value linearly towards 1 or 0 and returns it. The value lives in the current
// window's state storage under the item's id, which is how it survives between frames; a new id
// starts at 0.
float animate(ImGuiID id, bool on) {
    float* value = ImGui::GetStateStorage()->GetFloatRef(id, 0.0f);
    float target = on ? 1.0f : 0.0f;
    if (*value != target) {
        // At 60 frames a second the step is 0.0167 / 0.12, about 0.14, so a full fade takes 8
        // frames.
        float step = ImGui::GetIO().DeltaTime / hover_seconds;
        *value = target > *value ? std::min(target, *value + step) : std::max(target, *value - step);
        // The fade advances only when a frame is drawn, so it asks for the next one until the
        // target is reached. The clamp above lands exactly on the target, which is what ends the
        // requests.
        host::request_repaint_after(0);
    }
    return *value;
}

}  // namespace

// Both lambdas count what they push, so the destructor pops the right number even when entries are
// added or removed here. ImGui's style stacks are last in, first out: anything pushed while this
// object lives must be popped before it is destroyed.
DialogStyle::DialogStyle(const DialogPalette& p, float rounding) {
    auto color = [this](ImGuiCol id, Color c) {
        ImGui::PushStyleColor(id, c.vec());
        ++colors_;
    };
    auto var = [this](ImGuiStyleVar id, auto value) {
        ImGui::PushStyleVar(id, value);
        ++vars_;
    };
    color(ImGuiCol_Button, p.tone5);
    color(ImGuiCol_ButtonHovered, p.tone6);
    color(ImGuiCol_ButtonActive, p.tone7);
    color(ImGuiCol_FrameBg, p.tone4);
    // The frame fill is the same at rest, hovered and active, so fields do not change colour under
    // the mouse.
    color(ImGuiCol_FrameBgHovered, p.tone4);
    color(ImGuiCol_FrameBgActive, p.tone4);
    color(ImGuiCol_Text, p.text);
    color(ImGuiCol_TextDisabled, p.text_muted);
    color(ImGuiCol_PopupBg, p.tone1);
    color(ImGuiCol_Border, p.tone2);
    color(ImGuiCol_Header, p.tone6);
    color(ImGuiCol_HeaderHovered, p.tone6);
    color(ImGuiCol_HeaderActive, p.tone7);
    color(ImGuiCol_SliderGrab, p.accent);
    color(ImGuiCol_SliderGrabActive, p.accent_strong);
    color(ImGuiCol_TextSelectedBg, p.accent.faded(0.28f));
    color(ImGuiCol_ScrollbarBg, Color{0, 0, 0, 0});
    var(ImGuiStyleVar_FrameRounding, px(rounding));
    var(ImGuiStyleVar_PopupRounding, px(8));
    var(ImGuiStyleVar_FrameBorderSize, 0.0f);
    // Callers that want a tighter gap read this spacing back and subtract it from the cursor
    // position, as begin_section does.
    var(ImGuiStyleVar_ItemSpacing, ImVec2(px(8), px(8)));
    var(ImGuiStyleVar_FramePadding, ImVec2(px(12), px(6)));
}

DialogStyle::~DialogStyle() {
    ImGui::PopStyleVar(vars_);
    ImGui::PopStyleColor(colors_);
}

// Applies to the item submitted last, so it has to be called before another item is placed.
// Disabled items count as hovered here, which lets an unavailable control explain itself.
void hover_text(std::string_view text) {
    if (text.empty()) return;
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%.*s", int(text.size()), text.data());
}

// Flips `value` itself and returns whether it did. A disabled box never changes the value.
bool check_box(const DialogPalette& p, bool& value, const char* label, bool enabled, std::string_view tooltip,
               std::string_view reason) {
    ImVec2 label_size = text_size(label, 13);
    // 16 points of box, 8 of gap, then the label. The button covers all of it, so a click on the
    // label toggles too.
    ImVec2 size(label_size.x + px(24), std::max(label_size.y, px(24)));
    // Read before the button is submitted, because that moves the cursor; the painting below is
    // placed from here.
    ImVec2 at = ImGui::GetCursorScreenPos();
    // The label is the id, so two boxes with the same label in one id scope would clash.
    ImGui::PushID(label);
    ImGui::BeginDisabled(!enabled);
    bool clicked = ImGui::InvisibleButton("check", size) && enabled;
    ImGui::EndDisabled();
    ImGui::PopID();
    bool hovered = enabled && ImGui::IsItemHovered();
    // Done before the colours are chosen, so the new state is painted in this same frame.
    if (clicked) value = !value;
    float factor = enabled ? 1.0f : 0.45f;
    Color fill = value ? (enabled && hovered ? p.accent_strong : p.accent) : (hovered ? p.tone6 : p.tone9);
    fill = fill.faded(factor);
    ImDrawList* painter = ImGui::GetWindowDrawList();
    // Centres the box in the row: at scale 1 a 24 pixel row puts it 4 pixels below the top.
    ImVec2 box_min(at.x, at.y + (size.y - px(16)) / 2);
    ImVec2 box_max(box_min.x + px(16), box_min.y + px(16));
    painter->AddRectFilled(box_min, box_max, fill.packed(), px(4));
    if (value) {
        ImU32 mark = enabled ? IM_COL32_WHITE : IM_COL32(255, 255, 255, 178);
        float cx = (box_min.x + box_max.x) / 2, cy = (box_min.y + box_max.y) / 2;
        // The tick runs from the left edge, down to its low point just left of the centre, then up
        // to the right.
        ImVec2 points[3] = {ImVec2(box_min.x + px(3.8f), cy + px(0.3f)), ImVec2(cx - px(0.8f), box_max.y - px(4)),
                            ImVec2(box_max.x - px(3.6f), box_min.y + px(4.4f))};
        painter->AddPolyline(points, 3, mark, 0, px(1.8f));
    }
    Color text = enabled ? p.text : p.text_muted.faded(0.55f);
    painter->AddText(body_font(), px(13), ImVec2(box_max.x + px(8), at.y + (size.y - label_size.y) / 2), text.packed(),
                     label);
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    // Painter calls submit no item, so the invisible button is still the last item for this call
    // and for the report.
    hover_text(enabled ? tooltip : reason);
    widgets::report_item(widgets::ItemKind::Check, label);
    return clicked;
}

// Writes `field` only when an option other than the current one is clicked; clicking the selected
// option returns false. `selected` is read before that write, so a newly chosen option is painted
// as selected from the next frame on.
bool radio_byte(const DialogPalette& p, uint8_t& field, uint8_t value, const char* label, std::string_view tooltip) {
    ImVec2 label_size = text_size(label, 13);
    // 15 points of circle and 8 of gap before the label.
    ImVec2 size(label_size.x + px(23), std::max(label_size.y, px(24)));
    ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::PushID(label);
    bool clicked = ImGui::InvisibleButton("radio", size);
    ImGui::PopID();
    bool hovered = ImGui::IsItemHovered();
    bool selected = field == value;
    ImDrawList* painter = ImGui::GetWindowDrawList();
    ImVec2 centre(at.x + px(7.5f), at.y + size.y / 2);
    Color fill = selected ? (hovered ? p.accent_strong : p.accent) : (hovered ? p.tone6 : p.tone9);
    painter->AddCircleFilled(centre, px(7.5f), fill.packed());
    if (selected) painter->AddCircleFilled(centre, px(2.8f), IM_COL32_WHITE);
    painter->AddText(body_font(), px(13), ImVec2(at.x + px(23), at.y + (size.y - label_size.y) / 2), p.text.packed(),
                     label);
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    hover_text(tooltip);
    widgets::report_item(widgets::ItemKind::Check, label);
    if (clicked && !selected) {
        field = value;
        return true;
    }
    return false;
}

// `hover` serves as tooltip, as reported name and as part of the id. A given `color` replaces the
// muted and hovered text colours, leaving only the background fade to show hovering.
bool icon_button(const DialogPalette& p, const char* glyph_text, float size, const char* hover,
                 std::optional<Color> color, bool fill_font) {
    ImVec2 at = ImGui::GetCursorScreenPos();
    // Tooltip and glyph together form the id, so buttons that share a glyph stay apart as long as
    // their tooltips differ.
    ImGui::PushID(hover);
    ImGui::PushID(glyph_text);
    bool clicked = ImGui::InvisibleButton("icon", ImVec2(px(size), px(size)));
    ImGuiID id = ImGui::GetItemID();
    ImGui::PopID();
    ImGui::PopID();
    bool hovered = ImGui::IsItemHovered();
    // Keyboard focus lights the background in the same way as the mouse.
    float t = animate(id, hovered || ImGui::IsItemFocused());
    ImDrawList* painter = ImGui::GetWindowDrawList();
    if (t > 0) painter->AddRectFilled(at, ImVec2(at.x + px(size), at.y + px(size)), p.tone6.faded(t).packed(), px(8));
    ImFont* font = fill_font ? host::fonts().icon_fill : body_font();
    // The glyph takes 55 percent of the square, so a 20 point button has an 11 point glyph,
    // centred below by its measured size.
    ImVec2 glyph_size = text_size(glyph_text, 0.55f * size, font);
    Color shown = color ? *color : (hovered ? p.text : p.text_muted);
    painter->AddText(font, px(0.55f * size),
                     ImVec2(at.x + (px(size) - glyph_size.x) / 2, at.y + (px(size) - glyph_size.y) / 2), shown.packed(),
                     glyph_text);
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    hover_text(hover);
    widgets::report_item(widgets::ItemKind::Button, hover);
    return clicked;
}

bool primary_button(const DialogPalette& p, const char* label, bool enabled) {
    ImGui::BeginDisabled(!enabled);
    Color fill = enabled ? p.accent : p.accent.faded(0.4f);
    Color text = enabled ? p.on_accent : p.on_accent.faded(0.6f);
    ImGui::PushStyleColor(ImGuiCol_Button, fill.vec());
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, p.accent_strong.vec());
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, p.accent_strong.vec());
    ImGui::PushStyleColor(ImGuiCol_Text, text.vec());
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, px(8));
    ImGui::PushStyleVar(ImGuiStyleVar_DisabledAlpha, 1.0f);
    // The last argument leaves out anything after ## in the label, so an id suffix does not widen
    // the button.
    ImVec2 label_size = ImGui::CalcTextSize(label, nullptr, true);
    // At least 84 points wide. The dialog's button row repeats this formula to right-align the
    // buttons, so both must change together.
    ImVec2 size(std::max(px(84), label_size.x + px(24)), px(30));
    bool clicked = ImGui::Button(label, size) && enabled;
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(4);
    ImGui::EndDisabled();
    if (enabled && ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    widgets::report_item(widgets::ItemKind::Button, label);
    return clicked;
}

// The caller picks the resting fill and text; the hovered and pressed fills come from the
// surrounding style. `min_width` is in points.
bool secondary_button(Color text, Color fill, const char* label, float min_width, bool enabled) {
    ImGui::BeginDisabled(!enabled);
    ImGui::PushStyleColor(ImGuiCol_Button, fill.vec());
    ImGui::PushStyleColor(ImGuiCol_Text, text.vec());
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, px(8));
    ImVec2 label_size = ImGui::CalcTextSize(label, nullptr, true);
    ImVec2 size(std::max(px(min_width), label_size.x + px(24)), px(30));
    bool clicked = ImGui::Button(label, size) && enabled;
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(2);
    ImGui::EndDisabled();
    if (enabled && ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    widgets::report_item(widgets::ItemKind::Button, label);
    return clicked;
}

bool text_field(const char* id, const char* hint, std::string& text, float width, Color fill, bool enabled,
                bool* lost_focus) {
    ImGui::BeginDisabled(!enabled);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, fill.vec());
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(px(10), px(6)));
    // ImGui gives zero and negative widths a meaning of their own, so a layout that runs out of
    // room is held at one pixel.
    ImGui::SetNextItemWidth(std::max(width, 1.0f));
    // ImGui edits the string's own buffer. The size counts the terminating null, hence the extra
    // one, and the resize callback receives the string so that it can grow when the text outgrows
    // its capacity.
    bool changed = ImGui::InputTextWithHint(id, hint, text.data(), text.capacity() + 1,
                                            ImGuiInputTextFlags_CallbackResize, widgets::resize_string, &text);
    // Must directly follow the input, since it asks about the last item. It is written on each
    // call, so false replaces an earlier true.
    if (lost_focus) *lost_focus = ImGui::IsItemDeactivatedAfterEdit();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    ImGui::EndDisabled();
    widgets::report_item(widgets::ItemKind::Field, text.empty() ? std::string_view(hint) : std::string_view(text));
    return changed;
}

void note(const char* text, Color color) {
    ImGui::PushStyleColor(ImGuiCol_Text, color.vec());
    ImGui::PushFont(body_font());
    // Font scale is a ratio, so 11.5 points is divided by the body size. It is set back to 1
    // afterwards, not to an earlier value, so a caller's own scale would be lost.
    ImGui::SetWindowFontScale(11.5f / text_style_points(TextStyle::Body));
    ImGui::TextWrapped("%s", text);
    ImGui::SetWindowFontScale(1.0f);
    ImGui::PopFont();
    ImGui::PopStyleColor();
    widgets::report_item(widgets::ItemKind::Text, text);
}

// Reserves a fixed box 30 points high, so controls placed beside it line up, and paints the text
// centred in its height. Text wider than `width` is not shortened and runs past the box.
void row_label(const char* text, float width) {
    ImVec2 at = ImGui::GetCursorScreenPos();
    ImVec2 size = ImGui::CalcTextSize(text);
    ImGui::Dummy(ImVec2(px(width), px(30)));
    ImGui::GetWindowDrawList()->AddText(ImVec2(at.x, at.y + (px(30) - size.y) / 2), ImGui::GetColorU32(ImGuiCol_Text),
                                        text);
    widgets::report_item(widgets::ItemKind::Text, text);
}

std::optional<size_t> combo(const char* id, float width, const std::string& shown, std::span<const std::string> labels,
                            std::optional<size_t> selected, bool enabled) {
    std::optional<size_t> picked;
    ImGui::BeginDisabled(!enabled);
    ImGui::SetNextItemWidth(std::max(width, 1.0f));
    // Covers only the closed box; it is popped before the entries are drawn.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(px(10), px(6)));
    bool open = ImGui::BeginCombo(id, shown.c_str());
    ImGui::PopStyleVar();
    widgets::report_item(widgets::ItemKind::Menu, shown);
    if (open) {
        widgets::ReportScope scope(id);
        for (size_t i = 0; i < labels.size(); ++i) {
            // The index is the id, so entries with equal labels remain separate.
            ImGui::PushID(int(i));
            // An empty `selected` equals no index, so nothing is highlighted. Clicking the entry
            // already selected still returns its index.
            if (ImGui::Selectable(labels[i].c_str(), selected == i)) picked = i;
            widgets::report_item(widgets::ItemKind::MenuItem, labels[i]);
            ImGui::PopID();
        }
        // ImGui wants this call only when BeginCombo returned true.
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
    return picked;
}

// Paints the heading letter by letter and opens the card that end_section closes, so the two calls
// must be paired. The letters are drawn as passed, and the callers pass capitals. Each byte counts
// as one letter, so the heading has to be ASCII.
void begin_section(const DialogPalette& p, const char* heading) {
    std::string upper(heading);
    ImVec2 at = ImGui::GetCursorScreenPos();
    float x = at.x;
    ImFont* font = body_font();
    float size = px(11.5f);
    // Strong and 1 point apart: each letter drawn twice, offset by a hair, then spaced.
    for (char c : upper) {
        char one[2] = {c, 0};
        ImGui::GetWindowDrawList()->AddText(font, size, ImVec2(x, at.y), p.text_muted.packed(), one);
        ImGui::GetWindowDrawList()->AddText(font, size, ImVec2(x + 0.5f, at.y), p.text_muted.packed(), one);
        x += font->CalcTextSizeA(size, FLT_MAX, 0, one).x + px(1);
    }
    // Painted text does not move the cursor, so this reserves its space. The minimum of 1 covers
    // an empty heading, and the height is taken from a sample letter for the same reason.
    ImGui::Dummy(ImVec2(std::max(x - at.x, 1.0f), font->CalcTextSizeA(size, FLT_MAX, 0, "A").y));
    widgets::report_item(widgets::ItemKind::Text, heading);
    // Takes back the automatic item spacing and leaves 2 points: with a spacing of 8 the cursor
    // moves up by 6.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + px(2));
    dialogs::begin_box({.fill = p.tone8, .border = p.tone8, .rounding = 10, .margin = 12});
}

void end_section() {
    dialogs::end_box();
    // Adds 6 points below the card, on top of the normal item spacing.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + px(6));
}

}  // namespace vitrine::add_dialog
