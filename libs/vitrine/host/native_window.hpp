// One native window of the host: its GLFW window, its ImGui context and the input our callbacks
// collected for the next frame.
#pragma once

#include <imgui.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vitrine/host/input_queue.hpp"

struct GLFWwindow;
struct GLFWcursor;

namespace vitrine::host {

struct NativeWindow {
    GLFWwindow* glfw = nullptr;
    ImGuiContext* imgui = nullptr;
    std::string key;
    std::string title;
    ImTextureID font_texture{};  // this window's copy of the shared atlas in its own GL context
    float content_scale = 1.0f;
    float ui_scale = 1.0f;
    bool dark = true;
    bool style_dirty = true;
    bool shown = false;  // shown in the current frame
    bool input_seen = false;
    double last_frame_time = 0;
    // What arrived since the frames last took input, handed to them in order.
    InputQueue input;
    // The frame being drawn asked a text field to take the keyboard.
    bool typing_for_field = false;
    // A text field held the keyboard when the last frame ended.
    bool field_had_keyboard = false;
    std::optional<std::filesystem::path> screenshot;
    // Paths dropped onto the window since its last frame.
    std::vector<std::filesystem::path> dropped;
    // Named textures of this window's GL context: name -> GL texture name.
    std::map<std::string, unsigned int> textures;
    GLFWcursor* cursor = nullptr;  // the pointer shape set on the window; null for the arrow
};

// Routes the GLFW window's input to its own ImGui context; the context must be current.
void install_input(NativeWindow& window);
// Hands the next frame's share of the collected input, the display size and the time to the current
// context.
void feed_input(NativeWindow& window);
// At the end of a frame that asked a text field to take the keyboard: the letters it was handed wait
// for that field.
void keep_typing_for_field(NativeWindow& window);
// Whether input arrived since the last call.
bool take_input_seen(NativeWindow& window);

NativeWindow* window_being_drawn();

// The X11 handles of GLFW's display and windows, for the drag layer (their header brings Xlib's
// macros, which stay in a source of their own).
void* x11_display();
unsigned long x11_window(GLFWwindow* window);

}  // namespace vitrine::host
