// The Performance page: how jobs run and where temporary files go.
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "conveyor/settings.hpp"

#include "vitrine/dialogs/settings_controls.hpp"
#include "vitrine/dialogs/settings_window.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/widgets/dialog_widgets.hpp"
#include "vitrine/widgets/report.hpp"
#include "vitrine/widgets/widgets.hpp"

namespace vitrine::dialogs {

namespace {

// Both grids take this width, which keeps the controls of the two cards in line.
constexpr float performance_label_width = 118;

// An integer slider, greyed and still while `enabled` is false; true when it moved.
bool int_slider(const char* id, int& value, int low, int high, bool enabled, const char* format,
                ImGuiSliderFlags flags = 0) {
    float scale = host::ui_scale();
    // slider_width reckons in points, so pixels are divided by the scale going in and multiplied
    // coming out: 400 pixels at scale 2 are 200 points, which gives the least width of 80 points,
    // or 160 pixels.
    ImGui::SetNextItemWidth(slider_width(ImGui::GetContentRegionAvail().x / scale) * scale);
    ImGui::BeginDisabled(!enabled);
    // AlwaysClamp also holds a number typed into the slider within low and high.
    bool moved = ImGui::SliderInt(id, &value, low, high, format, flags | ImGuiSliderFlags_AlwaysClamp) && enabled;
    ImGui::EndDisabled();
    return moved;
}

// The sliders work on local copies and the settings are written only when a control reports a
// change, so drawing the page does not alter a stored value that lies outside a slider's range.
void jobs_and_cpu(settings::Config& jobs, bool& changed, long processors) {
    widgets::section_heading("JOBS & CPU");
    widgets::begin_card("jobs_card");
    if (widgets::begin_settings_grid("jobs_grid", performance_label_width)) {
        grid_row("Parallel jobs");
        // Clamped while still 64 bits wide, so a huge stored count cannot wrap when narrowed to
        // int; a stored 0 shows as 1.
        int parallel = static_cast<int>(std::clamp<uint64_t>(jobs.max_parallel, 1, conveyor::MAX_PERMITS));
        if (int_slider("##parallel", parallel, 1, int(conveyor::MAX_PERMITS), !jobs.sequential, "%d")) {
            jobs.max_parallel = static_cast<uint64_t>(parallel);
            changed = true;
        }
        widgets::report_item(widgets::ItemKind::Field, "Parallel jobs");
        ImGui::SameLine();
        // The |= evaluates its right side whatever `changed` holds; with a short-circuiting || the
        // checkbox would vanish in a frame where something had already changed.
        changed |= reported_checkbox(jobs.sequential, false, "One at a time");

        grid_row("Threads per job");
        // There is no stored flag for automatic: it is the absence of a thread count. The slider
        // then shows the derived number but stays disabled.
        bool automatic = !jobs.threads_per_job;
        int threads = static_cast<int>(shown_threads(jobs, processors));
        bool moved = int_slider("##threads", threads, 1, threads_slider_max(processors), !automatic, "%d");
        widgets::report_item(widgets::ItemKind::Field, "Threads per job");
        ImGui::SameLine();
        if (reported_checkbox(automatic, false, "Automatic")) {
            // `automatic` already holds the new state here. Unticking it stores the count the
            // slider was showing, 4 with 8 processors, so the number does not jump.
            set_automatic_threads(jobs, automatic, processors);
            changed = true;
        } else if (moved) {
            jobs.threads_per_job = static_cast<uint32_t>(threads);
            changed = true;
        }

        grid_row("Priority");
        changed |= reported_checkbox(jobs.low_priority, false, "Run jobs at background priority");
        hover(PRIORITY_HOVER);
        widgets::end_settings_grid();
    }
    widgets::end_card();
}

void temporary_folder(settings::Settings& settings, bool& changed, SettingsServices& services) {
    grid_row("Temporary folder", TEMP_FOLDER_HOVER);
    FolderState state = FolderState::Unset;
    if (settings.temp_dir) {
        // The process's clock: each window's toolkit context keeps a time of its own.
        double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        // Without a service to ask, a chosen folder stays at Checking.
        state = services.temp_folder ? services.temp_folder->state(*settings.temp_dir, now) : FolderState::Checking;
    }
    FolderLine line = folder_line(settings.temp_dir, state);
    float scale = host::ui_scale();
    // The width left beside the buttons: of 400 points, 252 with a folder set, when Reset is drawn
    // too, and 314 without one.
    float width = folder_line_width(ImGui::GetContentRegionAvail().x / scale, settings.temp_dir.has_value()) * scale;
    const WindowPalette& palette = widgets::current_palette();
    ImVec2 at = ImGui::GetCursorScreenPos();
    float height = ImGui::GetFrameHeight();
    // Reserves the line as an item, which gives the hover text something to test and the buttons a
    // place to follow; the text itself is painted over it.
    ImGui::Dummy(ImVec2(width, height));
    widgets::report_item(widgets::ItemKind::Text, line.text);
    hover(line.hover);
    ImDrawList* painter = ImGui::GetWindowDrawList();
    Color colour = line.weak ? palette[8] : palette[7];
    ImVec2 text_size = ImGui::CalcTextSize(line.text.c_str());
    ImVec2 text_at(at.x, at.y + (height - text_size.y) / 2);
    // A long path is cut at the line's width instead of running under the buttons.
    painter->PushClipRect(at, ImVec2(at.x + width, at.y + height), true);
    painter->AddText(text_at, colour.packed(), line.text.c_str());
    if (line.struck) {
        float y = text_at.y + text_size.y / 2;
        painter->AddLine(ImVec2(text_at.x, y), ImVec2(text_at.x + std::min(text_size.x, width), y), colour.packed());
    }
    painter->PopClipRect();

    ImGui::SameLine();
    // The press is kept so that the button is reported before the picker holds up the frame.
    bool browse = ImGui::Button("Browse\xE2\x80\xA6");
    widgets::report_item(widgets::ItemKind::Button, "Browse\xE2\x80\xA6");
    if (browse && services.pick_folder) {
        // The picker is modal: the frame waits for it.
        std::optional<std::filesystem::path> start;
        // The picker starts in the stored folder only when that is known to be available;
        // otherwise it gets no starting folder.
        if (state == FolderState::Available) start = settings.temp_dir;
        if (auto picked = services.pick_folder(start)) {
            settings.temp_dir = *picked;
            changed = true;
        }
    }
    // Tested after Browse, so a folder picked in this frame brings up Reset at once, while the
    // line painted above shows the new path from the next frame.
    if (settings.temp_dir) {
        ImGui::SameLine();
        bool reset = ImGui::Button("Reset");
        widgets::report_item(widgets::ItemKind::Button, "Reset");
        if (reset) {
            settings.temp_dir.reset();
            changed = true;
        }
    }
}

void memory_and_storage(settings::Settings& settings, bool& changed, SettingsServices& services) {
    settings::Config& jobs = settings.jobs;
    widgets::section_heading("MEMORY & STORAGE");
    widgets::begin_card("memory_card");
    if (widgets::begin_settings_grid("memory_grid", performance_label_width)) {
        grid_row("Codec memory");
        // As with the threads, the limit is on when a value is stored; the checkbox flips this
        // local and set_memory_limited carries it over.
        bool limited = jobs.memory_limit.has_value();
        int mib = static_cast<int>(shown_memory_mib(jobs));
        // The logarithmic scale gives small amounts more of the slider's travel, where a step of a
        // few MiB matters more.
        bool moved = int_slider("##memory", mib, int(MIN_MEMORY_MIB), int(MAX_MEMORY_MIB), limited, "%d MiB",
                                ImGuiSliderFlags_Logarithmic);
        widgets::report_item(widgets::ItemKind::Field, "Codec memory");
        ImGui::SameLine();
        if (reported_checkbox(limited, false, "Limit per job")) {
            set_memory_limited(jobs, limited);
            changed = true;
        } else if (moved) {
            // Widened before the multiplication: from 2048 MiB on, the byte count no longer fits a
            // 32-bit int.
            jobs.memory_limit = uint64_t(mib) * 1048576;
            changed = true;
        }
        hover(MEMORY_HOVER);

        temporary_folder(settings, changed, services);
        widgets::end_settings_grid();
    }
    widgets::end_card();
}

}  // namespace

// `changed` is only ever set here, not cleared, so a true value passed in stays true.
void performance_page(settings::Settings& settings, bool& changed, SettingsServices& services) {
    // A missing service counts as 0 processors, which page_processor_count turns into 8.
    long processors = page_processor_count(services.processors ? services.processors() : 0);
    jobs_and_cpu(settings.jobs, changed, processors);
    memory_and_storage(settings, changed, services);
    ImGui::Dummy(ImVec2(0, 6 * host::ui_scale()));
}

}  // namespace vitrine::dialogs
