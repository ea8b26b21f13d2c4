// The contents of the progress dialog and of the task window are the job window's; until it draws
// them here, each keeps its room and names what it shows.
#include <imgui.h>

#include "vitrine/host/context.hpp"
#include "vitrine/jobs/progress.hpp"

namespace vitrine::jobs {

namespace {

constexpr float placeholder_width = 360, placeholder_height = 96;  // points

}  // namespace

ProgressAnswer progress_dialog(const ShownProgress&, const WindowPalette&, window::ArchiveWindow&) {
    float s = host::ui_scale();
    ImGui::Dummy(ImVec2(placeholder_width * s, placeholder_height * s));
    return ProgressAnswer::None;
}

TaskContent task_window(window::ArchiveWindow&, const std::optional<conveyor::JobSnapshot>&, size_t,
                        const std::vector<conveyor::JobSnapshot>&, const WindowPalette&, const settings::Settings&) {
    float s = host::ui_scale();
    ImGui::Dummy(ImVec2(1, placeholder_height * s));
    return {placeholder_height, TaskAnswer::None};
}

}  // namespace vitrine::jobs
