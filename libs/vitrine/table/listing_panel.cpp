#include "vitrine/table/listing_panel.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <string>
#include <utility>

#include "vitrine/widgets/report.hpp"

namespace vitrine::table {

namespace {

// The host feeds GLFW key codes into ImGui's key array.
constexpr std::pair<viewer::Key, int> KEYS[] = {
    {viewer::Key::Down, GLFW_KEY_DOWN},
    {viewer::Key::Up, GLFW_KEY_UP},
    {viewer::Key::Left, GLFW_KEY_LEFT},
    {viewer::Key::Right, GLFW_KEY_RIGHT},
    {viewer::Key::PageDown, GLFW_KEY_PAGE_DOWN},
    {viewer::Key::PageUp, GLFW_KEY_PAGE_UP},
    {viewer::Key::Home, GLFW_KEY_HOME},
    {viewer::Key::End, GLFW_KEY_END},
    {viewer::Key::Return, GLFW_KEY_ENTER},
    {viewer::Key::Delete, GLFW_KEY_DELETE},
    {viewer::Key::Backspace, GLFW_KEY_BACKSPACE},
    {viewer::Key::Escape, GLFW_KEY_ESCAPE},
    {viewer::Key::F2, GLFW_KEY_F2},
    {viewer::Key::F3, GLFW_KEY_F3},
    {viewer::Key::F5, GLFW_KEY_F5},
    {viewer::Key::A, GLFW_KEY_A},
    {viewer::Key::D, GLFW_KEY_D},
    {viewer::Key::E, GLFW_KEY_E},
    {viewer::Key::F, GLFW_KEY_F},
    {viewer::Key::L, GLFW_KEY_L},
    {viewer::Key::O, GLFW_KEY_O},
    {viewer::Key::P, GLFW_KEY_P},
    {viewer::Key::V, GLFW_KEY_V},
};

bool command_held(const ImGuiIO& io) {
#ifdef __APPLE__
    return io.KeySuper;
#else
    return io.KeyCtrl;
#endif
}

viewer::FrameKeys frame_keys(std::span<const viewer::Key> menu_taken) {
    const ImGuiIO& io = ImGui::GetIO();
    viewer::FrameKeys keys;
    keys.shift = io.KeyShift;
    keys.text_input = io.WantTextInput;
    for (auto [key, code] : KEYS) {
        if (!ImGui::IsKeyPressed(code, true)) continue;
        viewer::KeyPress press{key, io.KeyAlt, io.KeyShift, command_held(io)};
        press.consumed = press.command && std::find(menu_taken.begin(), menu_taken.end(), key) != menu_taken.end();
        keys.presses.push_back(press);
    }
    return keys;
}

}  // namespace

void listing_panel(viewer::Listing& listing, std::span<const viewer::Key> menu_taken,
                   std::vector<viewer::ListingCommand>& commands) {
    viewer::FrameKeys keys = frame_keys(menu_taken);
    viewer::run_listing_keys(listing, keys, commands);

    ImGui::BeginChild("listing", ImVec2(0, 0), false, ImGuiWindowFlags_NoNavInputs);
    const float line = ImGui::GetTextLineHeightWithSpacing();
    if (listing.scroll_to) {
        const float top = float(*listing.scroll_to) * line;
        const float view = ImGui::GetWindowHeight();
        if (top < ImGui::GetScrollY()) ImGui::SetScrollY(top);
        else if (top + line > ImGui::GetScrollY() + view) ImGui::SetScrollY(top + line - view);
        listing.scroll_to.reset();
    }
    ImGuiListClipper clipper;
    clipper.Begin(int(listing.row_count()), line);
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            const size_t index = size_t(i);
            const viewer::Row& row = listing.row(index);
            const bool is_cursor = listing.cursor == index;
            // The cursor row is marked so that keyboard moves show without a selection.
            const std::string label = (is_cursor ? "> " : "  ") + std::string(row.name) + (row.is_folder ? "/" : "");
            ImGui::PushID(i);
            // The name is drawn as plain text: a name may hold "##" or "%", which labels interpret.
            const bool clicked =
                ImGui::Selectable("##row", listing.selection.contains(index), ImGuiSelectableFlags_AllowDoubleClick);
            widgets::report_item(widgets::ItemKind::Row, row.name);
            ImGui::SameLine(0, 0);
            ImGui::TextUnformatted(label.c_str());
            if (clicked) {
                const ImGuiIO& io = ImGui::GetIO();
                viewer::select_row(listing, index, viewer::Modifiers{io.KeyShift, command_held(io)});
                if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
                    commands.push_back({viewer::ListingCommand::Kind::ActivateRow, index});
            }
            ImGui::PopID();
        }
    }
    ImGui::EndChild();
}

}  // namespace vitrine::table
