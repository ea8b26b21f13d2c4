/*
 * Holds the basic controls and the handling of ImGui's text editing state. The controls draw from
 * the host's fonts, scale and theme, and request frames while an animation runs. The wiping
 * functions all work on the single editing state that ImGui shares between its text fields: one
 * clears it for a given field, one clears it whoever owns it along with the queued input, and one
 * overwrites only the unused remains and leaves the live text alone.
 */
#include "vitrine/widgets/widgets.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "codecs/secure.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/theme.hpp"
#include "vitrine/widgets/report.hpp"

namespace vitrine::widgets {

int resize_string(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* text = static_cast<std::string*>(data->UserData);
        // No extra byte is added, since std::string keeps its own terminator. The text may move
        // when it grows, so Buf is set again afterwards.
        text->resize(static_cast<size_t>(data->BufTextLen));
        data->Buf = text->data();
    }
    return 0;
}

namespace {
constexpr double shake_seconds = 0.45;
constexpr float segment_animation_seconds = 0.12f;
}  // namespace

float shake_offset_at(double t) {
    if (t > shake_seconds) return 0.0f;
    float tf = static_cast<float>(t);
    // A sine of up to 9 points that fades linearly to nothing at 0.45 s: at 0.1 s the strength is
    // 9 * (1 - 0.1 / 0.45) = 7 and sin(4.8) is nearly -1, so the offset is about 7 points to the
    // negative side.
    return (1.0f - tf / static_cast<float>(shake_seconds)) * std::sin(48.0f * tf) * 9.0f;
}

float shake_offset(std::optional<double> start_time) {
    if (!start_time) return 0.0f;
    double t = ImGui::GetTime() - *start_time;
    // Returning before the repaint request lets the window go idle once the shake is over.
    if (t > shake_seconds) return 0.0f;
    host::request_repaint_after(0);
    return shake_offset_at(t) * host::ui_scale();
}

AccentColors accent_colors(bool dark) {
    return dark ? AccentColors{Color{245, 165, 36, 255}, Color{26, 18, 5, 255}}
                : AccentColors{Color{232, 149, 15, 255}, Color{255, 255, 255, 255}};
}

bool accent_button(const char* label) {
    AccentColors colors = accent_colors(host::dark());
    float scale = host::ui_scale();
    const ImGuiStyle& style = ImGui::GetStyle();
    // The third argument leaves out anything from "##" on, which belongs to the id and is not
    // shown.
    ImVec2 label_size = ImGui::CalcTextSize(label, nullptr, true);
    ImVec2 size(std::max(80 * scale, label_size.x + style.FramePadding.x * 2),
                std::max(min_widget_height * scale, label_size.y + style.FramePadding.y * 2));
    // The same fill for all three states keeps ImGui from changing the colour on hover or press.
    ImGui::PushStyleColor(ImGuiCol_Button, colors.fill.vec());
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colors.fill.vec());
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, colors.fill.vec());
    ImGui::PushStyleColor(ImGuiCol_Text, colors.label.vec());
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 8 * scale);
    bool clicked = ImGui::Button(label, size);
    report_item(ItemKind::Button, label);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(4);
    return clicked;
}

void segmented_choice(std::span<const SegmentOption> options, uint8_t& current, const SegmentColors& colors,
                      bool& changed) {
    float scale = host::ui_scale();
    ImFont* font = host::fonts()[TextStyle::Body];
    float text_pixels = 12.5f * host::ui_scale();
    ImGuiStorage* animations = ImGui::GetStateStorage();
    float step = ImGui::GetIO().DeltaTime / segment_animation_seconds;
    // The 2-point gap and the cell sizes below are also used by segmented_track to size its
    // background.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(2 * scale, ImGui::GetStyle().ItemSpacing.y));
    for (size_t i = 0; i < options.size(); ++i) {
        const SegmentOption& option = options[i];
        if (i > 0) ImGui::SameLine();
        ImGui::PushID(static_cast<int>(i));
        bool selected = option.value == current;
        ImVec2 text_size = font->CalcTextSizeA(text_pixels, FLT_MAX, 0, option.label.c_str());
        ImVec2 box(text_size.x + 16 * scale, 24 * scale);
        ImVec2 min = ImGui::GetCursorScreenPos();
        bool clicked = ImGui::InvisibleButton("segment", box);
        report_item(ItemKind::Button, option.label);
        ImVec2 max(min.x + box.x, min.y + box.y);

        // The first draw starts at the target, so the initial choice shows without a fade.
        float* shown = animations->GetFloatRef(ImGui::GetItemID(), selected ? 1.0f : 0.0f);
        float target = selected ? 1.0f : 0.0f;
        if (*shown != target) {
            *shown = target > *shown ? std::min(target, *shown + step) : std::max(target, *shown - step);
            host::request_repaint_after(0);
        }
        ImDrawList* painter = ImGui::GetWindowDrawList();
        // A cell that is fading out keeps the selected fill until it reaches 0; only then can the
        // hover tint show.
        if (*shown > 0) painter->AddRectFilled(min, max, colors.selected_fill.faded(*shown).packed(), 6 * scale);
        else if (ImGui::IsItemHovered()) painter->AddRectFilled(min, max, colors.hover.faded(0.5f).packed(), 6 * scale);
        painter->AddText(font, text_pixels,
                         ImVec2(min.x + (box.x - text_size.x) / 2, min.y + (box.y - text_size.y) / 2),
                         (selected ? colors.selected_text : colors.text).packed(), option.label.c_str());
        // Clicking the selected cell reports no change. The flag is only set here and not cleared,
        // so the caller must start it at false.
        if (clicked && !selected) {
            current = option.value;
            changed = true;
            // This frame drew the old choice: the next one shows the new.
            host::request_repaint_after(0);
        }
        ImGui::PopID();
    }
    ImGui::PopStyleVar();
}

void focus_field_here() {
    // ImGui gives the focus to the next item submitted, so this has to be called right before the
    // field.
    ImGui::SetKeyboardFocusHere();
    host::keep_typing_for_field();
}

void forget_text_field(ImGuiID id) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    if (g.ActiveId == id) ImGui::ClearActiveID();
    ImGuiInputTextState& state = g.InputTextState;
    // Another field may have taken the state over; its text must not be wiped here.
    if (state.ID != id) return;
    // The wipe has to come before clear(), which frees the memory, and covers the capacity because
    // older characters may lie beyond the size.
    auto wipe = [](auto& vector) {
        if (vector.Data != nullptr)
            codecs::secure_wipe(vector.Data, static_cast<size_t>(vector.Capacity) * sizeof(*vector.Data));
        vector.clear();
    };
    wipe(state.TextW);
    wipe(state.TextA);
    wipe(state.InitialTextA);
    // The editor's record holds the undo characters, which are pieces of the typed text too.
    codecs::secure_wipe(&state.Stb, sizeof state.Stb);
    state.CurLenW = state.CurLenA = 0;
    // With no owner recorded, a second call for the same field returns early.
    state.ID = 0;
}

void forget_all_text_fields() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    // Passing the state's own id makes the owner test succeed whichever field holds it.
    forget_text_field(g.InputTextState.ID);
    // Characters that were typed but not yet read by a field wait in this queue.
    ImVector<ImWchar>& queued = g.IO.InputQueueCharacters;
    if (queued.Data != nullptr)
        codecs::secure_wipe(queued.Data, static_cast<size_t>(queued.Capacity) * sizeof(*queued.Data));
    queued.clear();
}

void scrub_text_state() {
    ImGuiInputTextState& state = ImGui::GetCurrentContext()->InputTextState;
    // Past the text and its terminator, up to the capacity: a longer earlier text stays there when a
    // field takes the state over, since the buffers are resized, not cleared.
    auto wipe_from = [](auto& vector, int used) {
        if (vector.Data == nullptr) return;
        // The clamp turns a length beyond the capacity into an empty wipe instead of a write past
        // the buffer.
        int from = std::clamp(used, 0, vector.Capacity);
        codecs::secure_wipe(vector.Data + from, static_cast<size_t>(vector.Capacity - from) * sizeof(*vector.Data));
    };
    // The added 1 keeps the terminator: with 5 characters and a capacity of 64, elements 6 to 63
    // are overwritten.
    wipe_from(state.TextW, state.CurLenW + 1);
    wipe_from(state.TextA, state.CurLenA + 1);
    // The initial text's end is found by its NUL, with the search bounded by the vector's size.
    int initial =
        state.InitialTextA.Data == nullptr
            ? 0
            : static_cast<int>(::strnlen(state.InitialTextA.Data, static_cast<size_t>(state.InitialTextA.Size))) + 1;
    wipe_from(state.InitialTextA, initial);
    // The live undo characters are [0, undo_char_point) and [redo_char_point, end); the live records
    // likewise by undo_point and redo_point.
    ImStb::StbUndoState& undo = state.Stb.undostate;
    int chars = IM_ARRAYSIZE(undo.undo_char), records = IM_ARRAYSIZE(undo.undo_rec);
    // Only the gap between the two ends is dead: with points at 10 and 990, characters 10 to 989
    // are wiped. Indices out of range or without a gap skip the wipe, so it stays inside the
    // array.
    if (undo.undo_char_point < undo.redo_char_point && undo.undo_char_point >= 0 && undo.redo_char_point <= chars)
        codecs::secure_wipe(
            undo.undo_char + undo.undo_char_point,
            static_cast<size_t>(undo.redo_char_point - undo.undo_char_point) * sizeof(undo.undo_char[0]));
    if (undo.undo_point < undo.redo_point && undo.undo_point >= 0 && undo.redo_point <= records)
        codecs::secure_wipe(undo.undo_rec + undo.undo_point,
                            static_cast<size_t>(undo.redo_point - undo.undo_point) * sizeof(undo.undo_rec[0]));
}

}  // namespace vitrine::widgets
