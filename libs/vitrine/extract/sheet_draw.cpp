// Drawing the extract sheet: the backdrop over the whole window, the sheet at its eased position.
#include <imgui.h>

#include "vitrine/app/shared.hpp"
#include "vitrine/extract/sheet.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/host/host.hpp"
#include "vitrine/palette.hpp"
#include "vitrine/widgets/layers.hpp"
#include "vitrine/widgets/report.hpp"
#include "vitrine/window/archive_window.hpp"

namespace vitrine::extract {

namespace {

constexpr ImGuiWindowFlags layer_flags =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings;

}  // namespace

// Runs once per frame: advance the slide, drop the sheet once it is out of sight, otherwise draw
// the backdrop and then the sheet, and last act on the input.
void extract_sheet(window::ArchiveWindow& window, host::Host& host, app::AppShared& shared) {
    if (!window.extract_sheet) return;
    ExtractDialog& sheet = *window.extract_sheet;
    sheet.openness = advance_openness(sheet.openness, sheet.showing, ImGui::GetIO().DeltaTime);
    if (!sheet_drawn(sheet.openness, sheet.showing)) {
        // The reset destroys the object that the local reference names, so nothing may use it
        // afterwards.
        window.extract_sheet.reset();
        return;
    }
    const float s = host::ui_scale();
    const WindowPalette& palette = window_palette(host::dark());
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImVec2 origin = viewport->Pos, size = viewport->Size;
    // The width rule works in points, the viewport in pixels: at scale 2, 1600 pixels are 800
    // points, the sheet gets 410 of them, and that is 820 pixels.
    const float width = sheet_width(size.x / s) * s;
    // At openness 0 the left edge lies on the window's right edge, at 1 a full sheet width inside
    // it. The width itself stays constant, so the content does not reflow during the slide.
    const float left = origin.x + size.x - sheet_ease(sheet.openness) * width;
    bool close = false;

    ImGui::SetNextWindowPos(origin);
    ImGui::SetNextWindowSize(size);
    // Colours and style values are read when the window begins, so they are popped right after
    // Begin.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 0, 0, backdrop_alpha(sheet.openness)));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::Begin("extract_sheet_backdrop", nullptr, layer_flags);
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
    ImGui::SetCursorScreenPos(origin);
    if (ImGui::InvisibleButton("##backdrop", ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)))) close = true;
    // Only the part left of the sheet is the backdrop's to click.
    widgets::report_rect(widgets::ItemKind::Button, "Extract sheet backdrop", origin,
                         ImVec2(std::max(left, origin.x + 1), origin.y + size.y));
    ImGui::End();

    ImGui::SetNextWindowPos(ImVec2(left, origin.y));
    ImGui::SetNextWindowSize(ImVec2(width, size.y));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, palette[1].packed());
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(18 * s, 18 * s));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::Begin("extract_sheet", nullptr, layer_flags);
    widgets::stay_above_backdrop();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
    SheetAnswer answer = sheet.ui(width / s, shared.settings.destinations, palette);
    ImGui::End();

    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) close = true;
    if (answer == SheetAnswer::Close) close = true;
    if (answer == SheetAnswer::Extract) {
        confirm_extract(window, shared);
        // The sheet has left the window by now and the reference is dangling, so the lines below
        // must not run.
        return;
    }
    // Closing only turns the direction round: later frames slide the sheet out, and the check at
    // the top then removes it.
    if (close) sheet.showing = false;
    if (sheet.openness > 0 && sheet.openness < 1) host.repaint_after(0);
}

}  // namespace vitrine::extract
