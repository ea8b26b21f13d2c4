// The sheet's content is the extract dialog's; until it is drawn here, the sheet keeps its room.
#include <imgui.h>

#include <algorithm>

#include "vitrine/extract/extract_dialog.hpp"
#include "vitrine/host/context.hpp"

namespace vitrine::extract {

SheetAnswer ExtractDialog::ui(float sheet_width, std::span<const std::filesystem::path>, const WindowPalette&) {
    float s = host::ui_scale();
    ImGui::Dummy(ImVec2(std::max(sheet_width - 36, 1.0f) * s, std::max(ImGui::GetContentRegionAvail().y, 1.0f)));
    return SheetAnswer::None;
}

}  // namespace vitrine::extract
