/*
 * Draws the controls the dialogs share, in ImGui's immediate mode: a call lays out an item, reads
 * its input and paints it within the same frame. Point sizes are multiplied by the host's UI
 * scale, and colours are indexed from the light or dark window palette. Hover fades, knob
 * positions and card heights survive between frames in ImGui's state storage, and another frame is
 * requested while they change. The begin calls of cards and grids push styles that the end calls
 * pop, so the two must be paired.
 */
#include "vitrine/widgets/dialog_widgets.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <vector>

#include "vitrine/host/context.hpp"
#include "vitrine/widgets/report.hpp"

namespace vitrine::widgets {

namespace {

constexpr float hover_seconds = 0.12f;

// Moves an animation value kept in the toolkit's per-id storage towards its target; asks for frames
// while it moves.
float animate(ImGuiID id, bool on) {
    // An id seen for the first time starts at its target, so a switch that is already on appears
    // on at once instead of sliding there.
    float* value = ImGui::GetStateStorage()->GetFloatRef(id, on ? 1.0f : 0.0f);
    float target = on ? 1.0f : 0.0f;
    if (*value != target) {
        // A frame of 0.03 s moves the value by 0.25. The min and max below land exactly on the
        // target (0.9 becomes 1, not 1.15), which ends the animation.
        float step = ImGui::GetIO().DeltaTime / hover_seconds;
        *value = target > *value ? std::min(target, *value + step) : std::max(target, *value - step);
        host::request_repaint_after(0);
    }
    return *value;
}

// The hover fill faded by t: each channel times t, rounded, alpha included.
Color faded_all(Color color, float t) {
    // Adding 0.5 before the cast rounds to the nearest value: 101 at t = 0.5 gives 50.5 + 0.5 =
    // 51.
    auto channel = [t](uint8_t c) { return static_cast<uint8_t>(std::min(255.0f, c * t + 0.5f)); };
    return Color{channel(color.r), channel(color.g), channel(color.b), channel(color.a)};
}

}  // namespace

const WindowPalette& current_palette() { return window_palette(host::dark()); }

void sized_text(const char* text, float points, Color color, bool wrap, bool fill_icons) {
    ImFont* font = fill_icons ? host::fonts().icon_fill : host::fonts()[TextStyle::Body];
    float pixels = points * host::ui_scale();
    // ImGui takes a wrap width of 0 as no wrapping, so a wrapped text gets at least 1 pixel even
    // when no room is left.
    float wrap_width = wrap ? std::max(1.0f, ImGui::GetContentRegionAvail().x) : 0.0f;
    ImVec2 size = font->CalcTextSizeA(pixels, FLT_MAX, wrap_width, text);
    ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(size);
    ImGui::GetWindowDrawList()->AddText(font, pixels, at, color.packed(), text, nullptr, wrap_width);
}

void section_heading(const char* text) {
    ImGui::Dummy(ImVec2(0, 4 * host::ui_scale()));
    sized_text(text, 12.0f, current_palette()[8]);
}

bool primary_button(const char* label, bool enabled) {
    ImGui::BeginDisabled(!enabled);
    bool clicked = accent_button(label) && enabled;
    ImGui::EndDisabled();
    return clicked;
}

bool segmented_track(std::span<const SegmentOption> options, uint8_t& current) {
    const WindowPalette& palette = current_palette();
    float scale = host::ui_scale();
    // The track is painted first, so its size is worked out as segmented_choice lays the cells out.
    ImFont* font = host::fonts()[TextStyle::Body];
    // Text width plus 16 points per cell and 2 points between neighbours: texts of 40, 50 and 60
    // at scale 1 give 150 + 48 + 4 = 202. The same numbers stand in segmented_choice and must
    // change together.
    float width = 0;
    for (const SegmentOption& option : options)
        width += font->CalcTextSizeA(12.5f * scale, FLT_MAX, 0, option.label.c_str()).x + 16 * scale;
    // The test keeps the unsigned size() - 1 from wrapping round to a huge count when there are no
    // options.
    if (!options.empty()) width += 2 * scale * static_cast<float>(options.size() - 1);
    float margin = 3 * scale;
    ImVec2 min = ImGui::GetCursorScreenPos();
    ImVec2 max(min.x + width + 2 * margin, min.y + 24 * scale + 2 * margin);
    ImGui::GetWindowDrawList()->AddRectFilled(min, max, palette[2].packed(), 8 * scale);
    bool changed = false;
    ImGui::BeginGroup();
    ImGui::SetCursorScreenPos(ImVec2(min.x + margin, min.y + margin));
    segmented_choice(options, current, SegmentColors{palette[1], palette[3], palette[7], palette[8]}, changed);
    // The cells alone would leave the margin out of the group. Going back to the corner and
    // reserving the track's full size makes the next item clear the whole track.
    ImGui::SetCursorScreenPos(min);
    ImGui::Dummy(ImVec2(max.x - min.x, max.y - min.y));
    ImGui::EndGroup();
    return changed;
}

bool folder_mode_choice(settings::FolderMode& folder) {
    static const std::array<SegmentOption, 3> options{{
        {0, "Smart folder"},
        {1, "Always folder"},
        {2, "Never folder"},
    }};
    uint8_t value = static_cast<uint8_t>(folder);
    // segmented_choice numbers its cells from 0, so two choices in one window would share ids
    // without a scope around each.
    ImGui::PushID("folder_mode");
    bool changed = segmented_track(options, value);
    ImGui::PopID();
    if (changed) folder = static_cast<settings::FolderMode>(value);
    return changed;
}

// The toolkit's child windows do not fit their height to their content: a card is as high as its
// content measured in the frame before, kept in the parent window's storage under the card's id.
std::vector<ImGuiID> open_cards;

void begin_card(const char* id) {
    const WindowPalette& palette = current_palette();
    float scale = host::ui_scale();
    // Taken before BeginChild, while the parent is the current window, since the same string
    // hashes to another id inside the child. The stack hands the key to end_card and lets cards
    // nest.
    ImGuiID key = ImGui::GetID(id);
    open_cards.push_back(key);
    float height = ImGui::GetStateStorage()->GetFloat(key, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, palette[1].vec());
    ImGui::PushStyleColor(ImGuiCol_Border, palette[4].vec());
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 8 * scale);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12 * scale, 12 * scale));
    // A child height of 0 would fill the remaining space, so a card not yet measured is 1 pixel
    // high for one frame, until end_card has stored its height.
    ImGui::BeginChild(
        id, ImVec2(0, height > 0 ? height : 1.0f), true,
        ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
}

void end_card() {
    ImGuiWindow* card = ImGui::GetCurrentWindow();
    // Must be read before EndChild, while the card is still the current window. Content reaching
    // down to 288 in a card at 100 with 12 of padding gives 288 - 100 + 12 = 200.
    float content = card->DC.CursorMaxPos.y + card->Scroll.y - card->Pos.y + card->WindowPadding.y;
    ImGui::EndChild();
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(2);
    ImGuiID key = open_cards.back();
    open_cards.pop_back();
    // After EndChild the parent is current again, so this is the storage that begin_card reads.
    float* height = ImGui::GetStateStorage()->GetFloatRef(key, 0.0f);
    if (*height != content) {
        *height = content;
        host::request_repaint_after(0);
    }
}

bool begin_settings_grid(const char* id, float min_label_width) {
    float scale = host::ui_scale();
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6 * scale, 4 * scale));  // 12 x 8 between cells
    // On failure the padding is popped here, so end_settings_grid may be called only after a true
    // result; otherwise it would end a table and pop a style that are not there.
    if (!ImGui::BeginTable(id, 2, ImGuiTableFlags_SizingFixedFit, ImVec2(ImGui::GetContentRegionAvail().x, 0))) {
        ImGui::PopStyleVar();
        return false;
    }
    ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed, min_label_width * scale);
    ImGui::TableSetupColumn("control", ImGuiTableColumnFlags_WidthStretch);
    return true;
}

void end_settings_grid() {
    ImGui::EndTable();
    ImGui::PopStyleVar();
}

// One colour and three variables are pushed, and the destructor pops the same numbers. ImGui's
// style stacks are last in, first out, so styles pushed later must be popped before this object
// goes.
MenuStyle::MenuStyle() {
    float scale = host::ui_scale();
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10 * scale, 4 * scale));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 2 * scale));
}

MenuStyle::~MenuStyle() {
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor();
}

// The object is built directly in the caller's variable, so the styles are pushed once and no copy
// is needed.
MenuStyle popup_menu_style() { return MenuStyle(); }

namespace {
int resize_secret(ImGuiInputTextCallbackData* data) {
    // BufTextLen leaves out the terminator, so 20 characters need a buffer of 21. Resizing may
    // move the storage, and Buf must then point to the new address, or ImGui would write into
    // freed memory.
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* text = static_cast<SecretText*>(data->UserData);
        text->resize_buffer(static_cast<size_t>(data->BufTextLen) + 1);
        data->Buf = text->data();
    }
    return 0;
}
}  // namespace

void secret_field(const char* id, const char* hint, SecretText& text, float width, bool masked, uint32_t& field_id) {
    ImGui::SetNextItemWidth(width * host::ui_scale());
    ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackResize | (masked ? ImGuiInputTextFlags_Password : 0);
    ImGui::InputTextWithHint(id, hint, text.data(), text.buffer_size(), flags, resize_secret, &text);
    field_id = ImGui::GetItemID();
    // Once the field lets go, the toolkit's copy of the text goes: the whole state while it is still
    // this field's, else what another field that took it over left unused of it.
    const ImGuiInputTextState& state = ImGui::GetCurrentContext()->InputTextState;
    // Neither branch runs while this field is being edited, because the state then holds the text
    // ImGui is working on.
    if (state.ID == field_id && !ImGui::IsItemActive()) forget_text_field(field_id);
    else if (state.ID != field_id) scrub_text_state();
}

void forget_secret_fields(std::span<const uint32_t> field_ids) {
    // Zero is ImGui's id for no item; forget_text_field would take it as a match whenever no item
    // is active.
    for (uint32_t id : field_ids)
        if (id != 0) forget_text_field(id);
    // A field that another one took the editing state from left its text in the state's spare room.
    scrub_text_state();
}

bool icon_button(const char* glyph, const char* tooltip, bool selected, float size) {
    const WindowPalette& palette = current_palette();
    float side = size * host::ui_scale();
    ImVec2 min = ImGui::GetCursorScreenPos();
    ImGui::PushID(tooltip);
    bool clicked = ImGui::InvisibleButton(glyph, ImVec2(side, side));
    ImGui::PopID();
    report_item(ItemKind::Button, tooltip);
    ImGuiID id = ImGui::GetItemID();
    bool hovered = ImGui::IsItemHovered();
    ImVec2 max(min.x + side, min.y + side);
    // A clipped button is not painted and its fade stands still, so it requests no frames while
    // out of sight.
    if (ImGui::IsItemVisible()) {
        float t = animate(id, hovered || ImGui::IsItemFocused());
        ImDrawList* painter = ImGui::GetWindowDrawList();
        Color fill = selected ? palette[9] : faded_all(palette[2], t);
        if (fill.a > 0) painter->AddRectFilled(min, max, fill.packed(), 8 * host::ui_scale());
        ImFont* font = selected ? host::fonts().icon_fill : host::fonts()[TextStyle::Body];
        float pixels = 0.58f * side;
        ImVec2 glyph_size = font->CalcTextSizeA(pixels, FLT_MAX, 0, glyph);
        painter->AddText(font, pixels, ImVec2(min.x + (side - glyph_size.x) / 2, min.y + (side - glyph_size.y) / 2),
                         (selected ? palette[12] : palette[8]).packed(), glyph);
    }
    if (hovered) {
        ImGui::SetTooltip("%s", tooltip);
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    return clicked;
}

bool switch_row(bool& value, const char* title, const char* description) {
    const WindowPalette& palette = current_palette();
    float scale = host::ui_scale();
    ImVec2 min = ImGui::GetCursorScreenPos();
    ImVec2 size(std::max(1.0f, ImGui::GetContentRegionAvail().x), 42 * scale);
    bool clicked = ImGui::InvisibleButton(title, size);
    // Toggled before painting, so the track has its new colour in this frame while the knob starts
    // to slide.
    if (clicked) value = !value;
    ImGuiID id = ImGui::GetItemID();
    bool hovered = ImGui::IsItemHovered();
    if (ImGui::IsItemVisible()) {
        ImDrawList* painter = ImGui::GetWindowDrawList();
        ImVec2 max(min.x + size.x, min.y + size.y);
        float t = animate(id, hovered || ImGui::IsItemFocused());
        if (t > 0) painter->AddRectFilled(min, max, faded_all(palette[2], t).packed(), 8 * scale);
        ImFont* font = host::fonts()[TextStyle::Body];
        painter->AddText(font, 13.5f * scale, ImVec2(min.x + 10 * scale, min.y + 12 * scale), palette[7].packed(),
                         title);
        painter->AddText(font, 11.5f * scale, ImVec2(min.x + 10 * scale, min.y + 30 * scale), palette[8].packed(),
                         description);
        // The track is 34 x 20 points, and its right end lies 27 - 17 = 10 points inside the row.
        float centre_x = max.x - 27 * scale, centre_y = (min.y + max.y) / 2;
        ImVec2 track_min(centre_x - 17 * scale, centre_y - 10 * scale),
            track_max(centre_x + 17 * scale, centre_y + 10 * scale);
        Color track_fill = value ? palette[12] : palette[3], track_border = value ? palette[12] : palette[5];
        painter->AddRectFilled(track_min, track_max, track_fill.packed(), 10 * scale);
        painter->AddRect(track_min, track_max, track_border.packed(), 10 * scale, 0, 1.0f);
        // The knob needs a storage key of its own: under the plain id it would share one value
        // with the hover fade.
        float knob = animate(id + 1, value);
        // The knob's centre stays 10 points inside either end, which leaves 14 points of travel:
        // at 0.5 it is 10 + 7 = 17 points from the left, the middle.
        float knob_x = track_min.x + 10 * scale + knob * (track_max.x - track_min.x - 20 * scale);
        painter->AddCircleFilled(ImVec2(knob_x, centre_y), 7 * scale, IM_COL32(255, 255, 255, 255));
    }
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    return clicked;
}

}  // namespace vitrine::widgets
