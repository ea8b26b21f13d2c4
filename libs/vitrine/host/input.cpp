// Our GLFW callbacks: each window's events go to that window's ImGui context, whichever context is
// current when GLFW reports them.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cstdint>
#include <vector>

#include "codecs/secure.hpp"

#include "vitrine/host/native_window.hpp"

namespace vitrine::host {

namespace {

NativeWindow& owner(GLFWwindow* glfw) { return *static_cast<NativeWindow*>(glfwGetWindowUserPointer(glfw)); }

// Whether a text field held the keyboard in the context's last frame.
bool field_has_keyboard() {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    return g.ActiveId != 0 && g.ActiveId == g.InputTextState.ID;
}

// Runs `body` with the window's context current and marks that input arrived.
template <class Body>
void with_context(GLFWwindow* glfw, Body body) {
    NativeWindow& window = owner(glfw);
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(window.imgui);
    body(window, ImGui::GetIO());
    ImGui::SetCurrentContext(previous);
    window.input_seen = true;
}

// The modifier flags from the keys held as the toolkit sees them.
void update_modifiers(ImGuiIO& io) {
    io.KeyCtrl = io.KeysDown[GLFW_KEY_LEFT_CONTROL] || io.KeysDown[GLFW_KEY_RIGHT_CONTROL];
    io.KeyShift = io.KeysDown[GLFW_KEY_LEFT_SHIFT] || io.KeysDown[GLFW_KEY_RIGHT_SHIFT];
    io.KeyAlt = io.KeysDown[GLFW_KEY_LEFT_ALT] || io.KeysDown[GLFW_KEY_RIGHT_ALT];
    io.KeySuper = io.KeysDown[GLFW_KEY_LEFT_SUPER] || io.KeysDown[GLFW_KEY_RIGHT_SUPER];
}

void on_key(GLFWwindow* glfw, int key, int, int action, int) {
    with_context(glfw, [&](NativeWindow& window, ImGuiIO& io) {
        if (key < 0 || key >= IM_ARRAYSIZE(io.KeysDown) || action == GLFW_REPEAT) return;
        window.input.push(InputEvent::key(key, action == GLFW_PRESS));
    });
}

void on_char(GLFWwindow* glfw, unsigned int c) {
    with_context(glfw, [&](NativeWindow& window, ImGuiIO&) { window.input.push(InputEvent::character(c)); });
}

void on_mouse_button(GLFWwindow* glfw, int button, int action, int) {
    with_context(glfw, [&](NativeWindow& window, ImGuiIO&) {
        if (button >= 0 && button < ImGuiMouseButton_COUNT)
            window.input.push(InputEvent::button(button, action == GLFW_PRESS));
    });
}

void on_drop(GLFWwindow* glfw, int count, const char** paths) {
    with_context(glfw, [&](NativeWindow& window, ImGuiIO&) {
        for (int i = 0; i < count; ++i)
            if (paths[i] != nullptr && paths[i][0] != '\0') window.dropped.emplace_back(paths[i]);
    });
}

void on_scroll(GLFWwindow* glfw, double x, double y) {
    with_context(glfw, [&](NativeWindow&, ImGuiIO& io) {
        io.MouseWheelH += static_cast<float>(x);
        io.MouseWheel += static_cast<float>(y);
    });
}

void on_cursor(GLFWwindow* glfw, double x, double y) {
    with_context(glfw, [&](NativeWindow& window, ImGuiIO&) {
        window.input.push(InputEvent::pointer(static_cast<float>(x), static_cast<float>(y)));
    });
}

void on_cursor_enter(GLFWwindow* glfw, int entered) {
    with_context(glfw, [&](NativeWindow& window, ImGuiIO&) {
        if (!entered) window.input.push(InputEvent::pointer(-FLT_MAX, -FLT_MAX));
    });
}

// The toolkit is not told: all it does with a focus-out is drop every key at its next frame, also a
// key pressed before a focus change that the window manager undid at once (an out and an in around
// the key), and GLFW has released the held keys through the key callback already, where a press
// since the last frame still reaches that frame. The change needs a frame (the menu bar follows
// the focus).
void on_focus(GLFWwindow* glfw, int) {
    with_context(glfw, [](NativeWindow&, ImGuiIO&) {});
}

void on_content_scale(GLFWwindow* glfw, float x, float) {
    with_context(glfw, [&](NativeWindow& window, ImGuiIO&) {
        window.content_scale = x > 0.5f ? x : 0.5f;
        window.style_dirty = true;
    });
}

// A close request needs a frame: an extra window's owner learns of it while drawing it.
void on_close(GLFWwindow* glfw) {
    with_context(glfw, [](NativeWindow&, ImGuiIO&) {});
}

void on_refresh(GLFWwindow* glfw) {
    with_context(glfw, [](NativeWindow&, ImGuiIO&) {});
}

// A move needs a frame: the UI report gives its items in screen positions, and a window manager that
// places a new window after its first frames left the report pointing where the window had been.
void on_move(GLFWwindow* glfw, int, int) {
    with_context(glfw, [](NativeWindow&, ImGuiIO&) {});
}

}  // namespace

void install_input(NativeWindow& window) {
    glfwSetWindowUserPointer(window.glfw, &window);
    ImGuiIO& io = ImGui::GetIO();
    io.BackendPlatformName = "zarnik-glfw";
    const std::pair<ImGuiKey_, int> keys[] = {
        {ImGuiKey_Tab, GLFW_KEY_TAB},
        {ImGuiKey_LeftArrow, GLFW_KEY_LEFT},
        {ImGuiKey_RightArrow, GLFW_KEY_RIGHT},
        {ImGuiKey_UpArrow, GLFW_KEY_UP},
        {ImGuiKey_DownArrow, GLFW_KEY_DOWN},
        {ImGuiKey_PageUp, GLFW_KEY_PAGE_UP},
        {ImGuiKey_PageDown, GLFW_KEY_PAGE_DOWN},
        {ImGuiKey_Home, GLFW_KEY_HOME},
        {ImGuiKey_End, GLFW_KEY_END},
        {ImGuiKey_Insert, GLFW_KEY_INSERT},
        {ImGuiKey_Delete, GLFW_KEY_DELETE},
        {ImGuiKey_Backspace, GLFW_KEY_BACKSPACE},
        {ImGuiKey_Space, GLFW_KEY_SPACE},
        {ImGuiKey_Enter, GLFW_KEY_ENTER},
        {ImGuiKey_Escape, GLFW_KEY_ESCAPE},
        {ImGuiKey_KeyPadEnter, GLFW_KEY_KP_ENTER},
        {ImGuiKey_A, GLFW_KEY_A},
        {ImGuiKey_C, GLFW_KEY_C},
        {ImGuiKey_V, GLFW_KEY_V},
        {ImGuiKey_X, GLFW_KEY_X},
        {ImGuiKey_Y, GLFW_KEY_Y},
        {ImGuiKey_Z, GLFW_KEY_Z},
    };
    for (auto [imgui_key, glfw_key] : keys) io.KeyMap[imgui_key] = glfw_key;
    glfwSetKeyCallback(window.glfw, on_key);
    glfwSetCharCallback(window.glfw, on_char);
    glfwSetMouseButtonCallback(window.glfw, on_mouse_button);
    glfwSetScrollCallback(window.glfw, on_scroll);
    glfwSetDropCallback(window.glfw, on_drop);
    glfwSetCursorPosCallback(window.glfw, on_cursor);
    glfwSetCursorEnterCallback(window.glfw, on_cursor_enter);
    glfwSetWindowFocusCallback(window.glfw, on_focus);
    glfwSetWindowContentScaleCallback(window.glfw, on_content_scale);
    glfwSetWindowRefreshCallback(window.glfw, on_refresh);
    glfwSetWindowPosCallback(window.glfw, on_move);
    glfwSetWindowCloseCallback(window.glfw, on_close);
}

void feed_input(NativeWindow& window) {
    ImGuiIO& io = ImGui::GetIO();
    int w = 0, h = 0, fw = 0, fh = 0;
    glfwGetWindowSize(window.glfw, &w, &h);
    glfwGetFramebufferSize(window.glfw, &fw, &fh);
    io.DisplaySize = ImVec2(static_cast<float>(w), static_cast<float>(h));
    if (w > 0 && h > 0)
        io.DisplayFramebufferScale =
            ImVec2(static_cast<float>(fw) / static_cast<float>(w), static_cast<float>(fh) / static_cast<float>(h));
    double now = glfwGetTime();
    io.DeltaTime = window.last_frame_time > 0 && now > window.last_frame_time
                       ? static_cast<float>(now - window.last_frame_time)
                       : 1.0f / 60.0f;
    window.last_frame_time = now;

    window.field_had_keyboard = field_has_keyboard();
    std::vector<InputEvent> taken = window.input.take_frame(window.field_had_keyboard, now);
    bool pointer_moved = false;
    for (const InputEvent& event : taken) {
        switch (event.kind) {
            case InputEvent::Kind::Key: io.KeysDown[event.code] = event.down; break;
            case InputEvent::Kind::Button: io.MouseDown[event.code] = event.down; break;
            case InputEvent::Kind::Character: io.AddInputCharacter(static_cast<unsigned int>(event.code)); break;
            case InputEvent::Kind::Pointer:
                io.MousePos = ImVec2(event.x, event.y);
                pointer_moved = true;
                break;
        }
    }
    codecs::secure_wipe(taken.data(), taken.size() * sizeof(InputEvent));
    update_modifiers(io);
    // What waits needs frames to be taken.
    if (window.input.pending()) window.input_seen = true;
    // Once all has been taken, the pointer is where the window system says: it moves without events
    // to this window while another holds it (a drag to another program).
    if (!pointer_moved && !window.input.pending() &&
        (glfwGetWindowAttrib(window.glfw, GLFW_FOCUSED) || glfwGetWindowAttrib(window.glfw, GLFW_HOVERED))) {
        double x = 0, y = 0;
        glfwGetCursorPos(window.glfw, &x, &y);
        io.MousePos = ImVec2(static_cast<float>(x), static_cast<float>(y));
    }
}

void keep_typing_for_field(NativeWindow& window) {
    if (!window.typing_for_field) return;
    window.typing_for_field = false;
    if (field_has_keyboard()) return;
    const ImVector<ImWchar>& handed = ImGui::GetIO().InputQueueCharacters;
    std::vector<uint32_t> handed_back(handed.begin(), handed.end());
    window.input.hold_typing(handed_back, glfwGetTime() + 0.5);
    codecs::secure_wipe(handed_back.data(), handed_back.size() * sizeof(uint32_t));
    window.input_seen = true;
}

bool take_input_seen(NativeWindow& window) {
    bool seen = window.input_seen;
    window.input_seen = false;
    return seen;
}

}  // namespace vitrine::host
