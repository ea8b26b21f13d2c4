/*
 * Draws the repair choices as two cards and returns which button was pressed in this frame. The
 * window function lays out the archive's name and the cards, each card running its body at once
 * between begin_box and end_box, and each label both drawing and reporting its text. No state
 * outlives a frame, so a caller has to act on the returned choice in the frame it gets it.
 */
#include "vitrine/dialogs/repair.hpp"

#include <imgui.h>

#include "arkiv/format.hpp"
#include "vitrine/dialogs/modal.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/widgets/dialog_widgets.hpp"
#include "vitrine/widgets/report.hpp"
#include "vitrine/widgets/widgets.hpp"

namespace vitrine::dialogs {

namespace {

constexpr const char* lifebuoy_glyph = "\xEE\x98\xBA";     // U+E63A
constexpr const char* folder_open_glyph = "\xEE\x89\x96";  // U+E256
constexpr float content_width = 420;

void label(const std::string& text, Color color) {
    widgets::sized_text(text.c_str(), text_style_points(TextStyle::Body), color, true);
    widgets::report_item(widgets::ItemKind::Text, text);
}

// A card over the full width: fill entry 1, a 1-point outline in entry 4, margin 12, rounding 8.
template <class Body>
void card(const WindowPalette& palette, Body&& body) {
    // The body runs before this function returns, so the lambdas below can capture locals by
    // reference.
    begin_box(BoxStyle{palette[1], palette[4], 8, 12});
    body();
    end_box();
}

}  // namespace

std::string no_recovery_text(uint8_t format) {
    // The range is checked before the cast, so a number that is no format, such as 255, reads
    // "These archives have no recovery record to rebuild from."
    std::string_view name = format < arkiv::FORMAT_COUNT ? arkiv::name(static_cast<arkiv::Format>(format)) : "These";
    return std::string(name) + " archives have no recovery record to rebuild from.";
}

uint8_t repair_window(const std::string& archive_name, uint8_t format, bool recovery_record,
                      const WindowPalette& palette) {
    float scale = host::ui_scale();
    // Stays at 2, no choice, unless a button below is pressed in this frame.
    uint8_t choice = 2;
    // The window fits its content: this holds it at the content's width.
    ImGui::Dummy(ImVec2(content_width * scale, 0));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + content_width * scale);
    // This early return needs its own PopTextWrapPos, as the wrap position is already pushed.
    if (archive_name.empty() || format == 255) {
        label(REPAIR_HINT, palette[7]);
        ImGui::PopTextWrapPos();
        return choice;
    }
    label(archive_name, palette[7]);
    ImGui::Dummy(ImVec2(0, 6 * scale));
    card(palette, [&] {
        label(std::string(lifebuoy_glyph) + "  Rebuild archive", palette[7]);
        // Without a recovery record no button is drawn, so 0 cannot be returned; recovering files
        // is offered either way.
        if (recovery_record) {
            label("Uses the recovery record to write a repaired copy next to the original.", palette[8]);
            ImGui::Dummy(ImVec2(0, 4 * scale));
            if (widgets::accent_button("Repair archive")) choice = 0;
        } else {
            label(no_recovery_text(format), palette[8]);
        }
    });
    ImGui::Dummy(ImVec2(0, 6 * scale));
    card(palette, [&] {
        label(std::string(folder_open_glyph) + "  Recover readable files", palette[7]);
        label("Extracts everything that can still be read into a new folder, keeping partly damaged files.",
              palette[8]);
        ImGui::Dummy(ImVec2(0, 4 * scale));
        if (ImGui::Button("Recover files")) choice = 1;
        widgets::report_item(widgets::ItemKind::Button, "Recover files");
    });
    ImGui::PopTextWrapPos();
    return choice;
}

}  // namespace vitrine::dialogs
