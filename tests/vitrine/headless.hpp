// An ImGui context that runs frames without a window or renderer, with a pointer and a keyboard the
// tests drive.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <string_view>

namespace headless {

// Key indices of the keys the tests press (the toolkit maps them through io.KeyMap).
enum Key : int { Tab = 1, Enter = 2, Escape = 3, Backspace = 4, Space = 5, Down = 6 };

class Context {
public:
    explicit Context(ImVec2 size = ImVec2(1200, 900)) : context_(ImGui::CreateContext()) {
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = size;
        io.DeltaTime = 1.0f / 60;
        io.KeyMap[ImGuiKey_Tab] = Tab;
        io.KeyMap[ImGuiKey_Enter] = Enter;
        io.KeyMap[ImGuiKey_KeyPadEnter] = Enter;
        io.KeyMap[ImGuiKey_Escape] = Escape;
        io.KeyMap[ImGuiKey_Backspace] = Backspace;
        io.KeyMap[ImGuiKey_Space] = Space;
        io.KeyMap[ImGuiKey_DownArrow] = Down;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    ~Context() { ImGui::DestroyContext(context_); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    void frame(const std::function<void()>& draw) {
        ImGui::NewFrame();
        draw();
        ImGui::Render();
        ImGuiIO& io = ImGui::GetIO();
        for (bool& key : io.KeysDown) key = false;
    }
    // A frame with the key held down (pressed in it).
    void key(Key key, const std::function<void()>& draw) {
        ImGui::GetIO().KeysDown[key] = true;
        frame(draw);
        frame(draw);  // and released
    }
    void type(std::string_view text, const std::function<void()>& draw) {
        for (char c : text) ImGui::GetIO().AddInputCharacter(static_cast<unsigned char>(c));
        frame(draw);
    }
    // Moves the pointer to the point, presses and releases the button there over three frames.
    void click(ImVec2 at, const std::function<void()>& draw) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        frame(draw);
        io.MouseDown[0] = true;
        frame(draw);
        io.MouseDown[0] = false;
        frame(draw);
    }

private:
    ImGuiContext* context_;
};

inline ImVec2 centre(ImRect rect) { return ImVec2((rect.Min.x + rect.Max.x) / 2, (rect.Min.y + rect.Max.y) / 2); }

}  // namespace headless
