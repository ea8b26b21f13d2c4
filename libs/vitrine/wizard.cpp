/*
 * Draws the starting choices as buttons and turns the one clicked into the next step. The choices
 * table feeds the public span, the colours and the buttons, and an index into it is the answer
 * that goes from wizard_window to answer_wizard. The order of the table and the switch cases there
 * must therefore change together.
 */
#include "vitrine/wizard.hpp"

#include <imgui.h>

#include <fmt/format.h>
#include <algorithm>
#include <string>

#include "vitrine/app/launch.hpp"
#include "vitrine/extract/extract_dialog.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/widgets/report.hpp"
#include "vitrine/window/archive_window.hpp"

namespace vitrine {

namespace {

constexpr std::array<WizardChoice, 4> choices = {{
    {"\xee\xb7\xb6", "Create an archive", "Pick files and choose a format", 12},  // U+EDF6 stack-plus
    {"\xee\xac\xaa", "Extract an archive", "Unpack everything to a folder", 13},  // U+EB2A file-archive
    {"\xee\x9e\xa0", "Test an archive", "Check it for errors", 14},               // U+E7A0 test-tube
    {"\xee\x89\x96", "Browse an archive", "Look inside without extracting", 15},  // U+E256 folder-open
}};

}  // namespace

std::span<const WizardChoice> wizard_choices() { return choices; }

std::array<Color, 4> wizard_colors(const WindowPalette& palette) {
    std::array<Color, 4> colors;
    // Each entry must be a valid index into WindowPalette; colors[i] then belongs to choice i, as
    // wizard_window expects.
    for (size_t i = 0; i < choices.size(); ++i) colors[i] = palette[choices[i].palette_entry];
    return colors;
}

// Leaves `answer` untouched when nothing is clicked, so a value from an earlier frame would remain
// unless the caller clears it.
void wizard_window(const std::array<Color, 4>& colors, std::optional<size_t>& answer) {
    const float s = host::ui_scale();
    ImGui::PushFont(host::fonts()[TextStyle::Body]);
    // Scales the body font to 15 points whatever its own size is; it is set back to 1 below so
    // that the buttons keep their normal size.
    ImGui::SetWindowFontScale(15.0f / text_style_points(TextStyle::Body));
    ImGui::TextUnformatted("What would you like to do?");
    widgets::report_item(widgets::ItemKind::Text, "What would you like to do?");
    ImGui::SetWindowFontScale(1.0f);
    ImGui::PopFont();
    ImGui::Dummy(ImVec2(0, 6 * s));
    for (size_t i = 0; i < choices.size(); ++i) {
        const WizardChoice& choice = choices[i];
        // ImGui does not show what follows "##" but uses it for the button's identity, so each
        // button stays distinct by its index.
        std::string label = fmt::format("{}  {}\n{}##wizard{}", choice.glyph, choice.title, choice.subtitle, i);
        ImGui::PushStyleColor(ImGuiCol_Text, colors[i].vec());
        // The last argument leaves the hidden "##" part out of the measurement.
        ImVec2 text = ImGui::CalcTextSize(label.c_str(), nullptr, true);
        ImVec2 padding = ImGui::GetStyle().FramePadding;
        // The size is a minimum that long text can stretch: at scale 1, text 300 wide with padding
        // 4 gives 320, and text 400 wide gives 408.
        ImVec2 size(std::max(320 * s, text.x + padding.x * 2), std::max(48 * s, text.y + padding.y * 2));
        bool clicked = ImGui::Button(label.c_str(), size);
        ImGui::PopStyleColor();
        widgets::report_item(widgets::ItemKind::Button, choice.title);
        if (clicked) answer = i;
    }
}

WizardFollowUp answer_wizard(window::ArchiveWindow& window, host::Host& host, app::AppShared& shared, size_t choice,
                             const WizardPickers& pickers) {
    // Closed before a picker opens, so a cancelled picker does not bring the wizard back.
    window.open_dialogs.wizard = false;
    switch (choice) {
        case 0:
            if (auto files = pickers.pick_files(); !files.empty())
                window.add_dialog = add_dialog::AddDialog::open(shared, std::move(files), std::nullopt, std::nullopt);
            break;
        case 1:
            if (auto file = pickers.pick_file()) extract::ExtractDialog::open(window, shared, {*file}, false);
            break;
        case 2:
            if (auto file = pickers.pick_file()) handle_launch_request(window, host, shared, LaunchTest{{*file}});
            break;
        case 3: return WizardFollowUp::OpenArchiveDialog;
        default: break;
    }
    return WizardFollowUp::None;
}

}  // namespace vitrine
