// The native windows: GLFW windows with an OpenGL 3.3 context and an ImGui context each, sharing
// one font atlas; input is routed by our own GLFW callbacks to the context of its window. Frames
// run only when something happened: input, a repaint request, or a requested frame time.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vitrine/fonts.hpp"

namespace vitrine::host {

struct WindowOptions {
    std::string title;
    std::string app_id;         // the X11 WM_CLASS
    int width = 0, height = 0;  // inner size, points
    int min_width = 0, min_height = 0;
    bool resizable = true;
    bool decorated = true;
    bool always_on_top = false;
    bool centred = false;  // on the primary screen
};

// Files dragged onto the window being drawn: how many hover over it, and which were dropped since
// the last frame (only those that carry a path).
struct Drops {
    size_t hovering = 0;
    std::vector<std::filesystem::path> dropped;
};

struct Error {
    std::string message;
};

class Host {
public:
    virtual ~Host() = default;
    // Draws an extra native window for this frame, creating it the first time its key is shown;
    // a window not shown in a frame is destroyed at the end of it. True when its close button was
    // pressed since the last frame.
    virtual bool show_window(std::string_view key, const WindowOptions& options, const std::function<void()>& draw) = 0;
    // Sets the title of the native window being drawn.
    virtual void set_title(const std::string& title) = 0;
    // Switches every window's theme.
    virtual void set_dark(bool dark) = 0;
    // Frames drawn so far.
    virtual uint64_t frame_count() const = 0;
    // Writes what the window being drawn shows, once this frame is rendered, as a PNG.
    virtual void save_screenshot(std::filesystem::path path) = 0;
    // Brings the main window to the front and activates the program; where the system refuses the
    // focus, the window asks for attention instead.
    virtual void raise_main_window() = 0;
    // The same for the window being drawn.
    virtual void raise_window() = 0;
    // The time of this frame's input, seconds.
    virtual double input_time() const = 0;
    // Asks for a frame after the given seconds.
    virtual void repaint_after(double seconds) = 0;
    // Takes the files dragged onto the window being drawn since its last frame.
    virtual Drops take_drops() = 0;
    // Makes (or replaces) the named texture of the window being drawn from RGBA pixels, rows top-down,
    // with linear filtering, clamped edges and no mipmaps; the toolkit's texture id, 0 on failure.
    virtual uint64_t set_texture(const std::string& name, uint32_t width, uint32_t height,
                                 std::span<const uint8_t> rgba) = 0;
    // Frees the named texture of the window being drawn; an unknown name is ignored.
    virtual void release_texture(const std::string& name) = 0;
    // Puts the text on the system clipboard.
    virtual void set_clipboard(const std::string& text) = 0;
    // The standard window commands of the menus: on the window being drawn, or on every window.
    enum class WindowCommand : uint8_t { Close, Minimize, ToggleMaximized, CloseMain, MinimizeAll, RaiseAll };
    virtual void window_command(WindowCommand command) = 0;
    // Whether the window being drawn has the keyboard focus.
    virtual bool focused() const = 0;
    // Asks the native window being drawn for a new inner size in points (scaled by its content scale).
    virtual void set_inner_size(float width, float height) = 0;
    // The height in points of the work area of the monitor the drawn window is on; none when unknown.
    virtual std::optional<float> work_area_height() const = 0;
    // The drawn window's position on the screen in window coordinates (those of the toolkit's
    // pointer), and moving it there; an undecorated window is moved by dragging its content.
    virtual std::pair<int, int> window_position() const = 0;
    virtual void set_window_position(int x, int y) = 0;
};

struct RunOptions {
    WindowOptions main;
    bool dark = true;
};

// Opens the main window and runs frames until it is closed. `frame` draws the main window's contents
// each frame (inside a window covering it, without margins) and shows the extra windows.
std::expected<void, Error> run(const RunOptions& options, const std::function<void(Host&)>& frame);

}  // namespace vitrine::host
