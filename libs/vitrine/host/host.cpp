/*
 * Runs the program's native windows, each a GLFW window with its own ImGui context, all sharing
 * one font atlas, in a loop that sleeps until a frame is due. run opens the main window and then
 * on each turn reads events, decides whether to draw, and draws the main window through the
 * caller's function. Within that frame show_window can build a whole frame of an extra window,
 * nested in the outer one; an extra window not shown in a frame is destroyed after it. The member
 * drawing names the window whose frame is being built, and calls such as set_title act on it.
 * Other threads reach the loop through request_repaint, which sets a flag and posts an event.
 */
#include "vitrine/host/host.hpp"

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stb_image_write.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "osbridge/dragout.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/host/native_window.hpp"
#include "vitrine/host/ui_report.hpp"
#include "vitrine/palette.hpp"
#include "vitrine/theme.hpp"
#include "vitrine/widgets/widgets.hpp"

namespace vitrine::host {

namespace {

// The loop takes this with an exchange before it draws, so a request made during a frame stays set
// and brings another frame.
std::atomic<bool> repaint_requested{false};
// Guards loop_running, so that no other thread posts to GLFW while it is being shut down.
std::mutex loop_mutex;
bool loop_running = false;

struct HostImpl;
// Set while run has a host with a main window. Without it the free functions below answer with
// defaults or do nothing.
HostImpl* active_host = nullptr;

// run keeps the one instance on its stack. all_windows lists main without a check, so main has to
// be filled in before fonts are rebuilt or a frame begins.
struct HostImpl final : Host {
    std::unique_ptr<NativeWindow> main;
    std::vector<std::unique_ptr<NativeWindow>> extras;
    NativeWindow* drawing = nullptr;  // the window whose frame is being built
    ImFontAtlas atlas;
    FontFamilies families;
    FontSet fonts;
    bool dark = true;
    uint64_t frames = 0;
    // The earliest time a frame was asked for, on glfwGetTime's clock; empty when none is
    // scheduled.
    std::optional<double> frame_deadline;

    bool show_window(std::string_view key, const WindowOptions& options, const std::function<void()>& draw) override;
    void set_title(const std::string& title) override {
        // An unchanged title is not sent to the window system again, so callers may set it on each
        // frame.
        if (drawing == nullptr || drawing->title == title) return;
        drawing->title = title;
        glfwSetWindowTitle(drawing->glfw, title.c_str());
    }
    void set_dark(bool value) override {
        dark = value;
        for (NativeWindow* window : all_windows()) window->style_dirty = true;
        // The new style is taken up at the start of a frame.
        request_repaint();
    }
    uint64_t frame_count() const override { return frames; }
    void save_screenshot(std::filesystem::path path) override {
        // Only the path is noted here; end_frame reads the pixels once the frame has been
        // rendered.
        if (drawing != nullptr) drawing->screenshot = std::move(path);
    }
    void raise_main_window() override { raise(*main); }
    void raise_window() override {
        if (drawing != nullptr) raise(*drawing);
    }
    double input_time() const override { return glfwGetTime(); }
    void repaint_after(double seconds) override { request_repaint_after(seconds); }
    Drops take_drops() override {
        Drops drops;
        if (drawing == nullptr) return drops;
        // Drops come through the drag layer's proxy; GLFW's own (a source that ignores the proxy) too.
        osbridge::dragout::Drops proxied = osbridge::dragout::take_drops(x11_window(drawing->glfw));
        drops.hovering = proxied.hovering;
        drops.dropped = std::move(proxied.dropped);
        // The exchange leaves an empty list behind, so a dropped path is handed out once.
        for (auto& path : std::exchange(drawing->dropped, {})) drops.dropped.push_back(std::move(path));
        return drops;
    }
    void release_texture(const std::string& name) override;
    uint64_t set_texture(const std::string& name, uint32_t width, uint32_t height,
                         std::span<const uint8_t> rgba) override;
    void set_inner_size(float width, float height) override {
        if (drawing == nullptr) return;
        // Points become window units here: a width of 300 at a content scale of 1.5 asks for 450.
        // The lower bound of 1 keeps a zero size from reaching GLFW.
        float scale = drawing->content_scale;
        glfwSetWindowSize(drawing->glfw, std::max(1, int(std::lround(width * scale))),
                          std::max(1, int(std::lround(height * scale))));
    }
    std::optional<float> work_area_height() const override;
    std::pair<int, int> window_position() const override {
        int x = 0, y = 0;
        if (drawing != nullptr) glfwGetWindowPos(drawing->glfw, &x, &y);
        return {x, y};
    }
    void set_window_position(int x, int y) override {
        if (drawing != nullptr) glfwSetWindowPos(drawing->glfw, x, y);
    }

    // A minimised window is restored first, since it cannot take the focus. The window system may
    // refuse the focus, and then the window asks for attention instead.
    static void raise(NativeWindow& window) {
        if (glfwGetWindowAttrib(window.glfw, GLFW_ICONIFIED)) glfwRestoreWindow(window.glfw);
        glfwFocusWindow(window.glfw);
        if (!glfwGetWindowAttrib(window.glfw, GLFW_FOCUSED)) glfwRequestWindowAttention(window.glfw);
    }

    void set_clipboard(const std::string& text) override {
        if (drawing != nullptr) glfwSetClipboardString(drawing->glfw, text.c_str());
    }
    void window_command(WindowCommand command) override;
    bool focused() const override {
        return drawing != nullptr && glfwGetWindowAttrib(drawing->glfw, GLFW_FOCUSED) == GLFW_TRUE;
    }

    // The pointers stay valid when extras grows, as the vector holds owning pointers, but not once
    // a window has been erased. The main window comes first.
    std::vector<NativeWindow*> all_windows() {
        std::vector<NativeWindow*> out{main.get()};
        for (auto& window : extras) out.push_back(window.get());
        return out;
    }

    std::expected<std::unique_ptr<NativeWindow>, Error> open(const WindowOptions& options, std::string key);
    void begin_frame(NativeWindow& window);
    void end_frame(NativeWindow& window);
    void rebuild_fonts_if_needed();
    void apply_mouse_cursor(NativeWindow& window);

    // The pointer shapes the toolkit asks for, made on first use; null is the default arrow.
    std::array<GLFWcursor*, ImGuiMouseCursor_COUNT> cursors{};
};

void HostImpl::window_command(WindowCommand command) {
    switch (command) {
        case WindowCommand::Close:
            // Only sets GLFW's close flag. For an extra window show_window reports it to its
            // caller; for the main window it ends the loop in run.
            if (drawing != nullptr) glfwSetWindowShouldClose(drawing->glfw, GLFW_TRUE);
            break;
        case WindowCommand::Minimize:
            if (drawing != nullptr) glfwIconifyWindow(drawing->glfw);
            break;
        case WindowCommand::ToggleMaximized:
            if (drawing == nullptr) break;
            if (glfwGetWindowAttrib(drawing->glfw, GLFW_MAXIMIZED)) glfwRestoreWindow(drawing->glfw);
            else glfwMaximizeWindow(drawing->glfw);
            break;
        case WindowCommand::CloseMain: glfwSetWindowShouldClose(main->glfw, GLFW_TRUE); break;
        case WindowCommand::MinimizeAll:
            for (NativeWindow* window : all_windows()) glfwIconifyWindow(window->glfw);
            break;
        case WindowCommand::RaiseAll:
            for (NativeWindow* window : all_windows()) {
                glfwRestoreWindow(window->glfw);
                glfwShowWindow(window->glfw);
            }
            // The focus goes last, after the other windows have been shown, so it ends with the
            // window that gave the command.
            if (drawing != nullptr) glfwFocusWindow(drawing->glfw);
            break;
    }
}

void HostImpl::apply_mouse_cursor(NativeWindow& window) {
    ImGuiMouseCursor shape = ImGui::GetMouseCursor();
    // ImGui uses -1 for a hidden pointer; that becomes the arrow here, which also keeps the array
    // index in range.
    if (shape < 0 || shape >= ImGuiMouseCursor_COUNT) shape = ImGuiMouseCursor_Arrow;
    auto index = static_cast<size_t>(shape);
    int standard = shape == ImGuiMouseCursor_Hand        ? GLFW_HAND_CURSOR
                   : shape == ImGuiMouseCursor_TextInput ? GLFW_IBEAM_CURSOR
                   : shape == ImGuiMouseCursor_ResizeEW  ? GLFW_HRESIZE_CURSOR
                   : shape == ImGuiMouseCursor_ResizeNS  ? GLFW_VRESIZE_CURSOR
                   : shape == ImGuiMouseCursor_ResizeAll ? GLFW_CROSSHAIR_CURSOR
                                                         : 0;
    // A shape is created once and shared by all windows until run ends. Shapes without a match
    // above have standard 0 and use the default arrow.
    if (standard != 0 && cursors[index] == nullptr) cursors[index] = glfwCreateStandardCursor(standard);
    GLFWcursor* cursor = standard != 0 ? cursors[index] : nullptr;
    if (window.cursor != cursor) {
        glfwSetCursor(window.glfw, cursor);
        window.cursor = cursor;
    }
}

// The monitor holding the window's centre, else the primary one.
std::optional<float> HostImpl::work_area_height() const {
    if (drawing == nullptr) return std::nullopt;
    int x = 0, y = 0, w = 0, h = 0;
    glfwGetWindowPos(drawing->glfw, &x, &y);
    glfwGetWindowSize(drawing->glfw, &w, &h);
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    GLFWmonitor* chosen = glfwGetPrimaryMonitor();
    for (int i = 0; i < count; ++i) {
        int mx = 0, my = 0, mw = 0, mh = 0;
        glfwGetMonitorWorkarea(monitors[i], &mx, &my, &mw, &mh);
        // The upper bounds are exclusive, so neighbouring monitors do not both claim a centre:
        // with one at 0 to 1920 and the next from 1920, a centre at 1920 belongs to the second.
        if (x + w / 2 >= mx && x + w / 2 < mx + mw && y + h / 2 >= my && y + h / 2 < my + mh) chosen = monitors[i];
    }
    if (chosen == nullptr) return std::nullopt;
    int mx = 0, my = 0, mw = 0, mh = 0;
    glfwGetMonitorWorkarea(chosen, &mx, &my, &mw, &mh);
    if (mh <= 0) return std::nullopt;
    // Converts to points: a work area 1080 high at a content scale of 1.5 gives 720.
    return float(mh) / drawing->content_scale;
}

float window_content_scale(GLFWwindow* window) {
    float x = 1, y = 1;
    glfwGetWindowContentScale(window, &x, &y);
    // Only the horizontal scale is used. The lower bound keeps later divisions by the scale away
    // from zero.
    return std::max(x, 0.5f);
}

// Framebuffer pixels per window unit: 1600 pixels across a window 800 wide give 2. A window that
// reports no width, as a minimised one can, counts as 1.
float framebuffer_scale(GLFWwindow* window) {
    int w = 0, h = 0, fw = 0, fh = 0;
    glfwGetWindowSize(window, &w, &h);
    glfwGetFramebufferSize(window, &fw, &fh);
    return w > 0 && fw > 0 ? static_cast<float>(fw) / static_cast<float>(w) : 1.0f;
}

void write_screenshot(const std::filesystem::path& path, int width, int height) {
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    // Rows are read without padding, matching the stride of width * 4 passed to the PNG writer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // OpenGL's rows go bottom-up; the picture's top-down.
    stbi_flip_vertically_on_write(1);
    stbi_write_png(path.c_str(), width, height, 4, pixels.data(), width * 4);
}

// On success the new window's OpenGL and ImGui contexts are left current, so a caller in the
// middle of another window's frame has to switch back.
std::expected<std::unique_ptr<NativeWindow>, Error> HostImpl::open(const WindowOptions& options, std::string key) {
    // GLFW keeps hints from one window to the next; without the reset an extra window would
    // inherit those of the window before it.
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    glfwWindowHint(GLFW_RESIZABLE, options.resizable ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_DECORATED, options.decorated ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_FLOATING, options.always_on_top ? GLFW_TRUE : GLFW_FALSE);
    // The window stays hidden until it has its size limits, position and a working renderer, and
    // is shown near the end.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, options.app_id.c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options.app_id.c_str());
    glfwWindowHintString(GLFW_COCOA_FRAME_NAME, key.c_str());

    GLFWwindow* glfw = glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
    if (glfw == nullptr) {
        const char* text = nullptr;
        glfwGetError(&text);
        return std::unexpected(Error{std::string("could not create a window: ") + (text ? text : "unknown error")});
    }
    auto window = std::make_unique<NativeWindow>();
    window->glfw = glfw;
    window->key = std::move(key);
    window->title = options.title;
    window->content_scale = window_content_scale(glfw);
    // Size limits are in window units, which may already cover several pixels. At content scale 2,
    // a minimum of 400 points is 800 units when the framebuffer scale is 1, but stays 400 when
    // that is 2 as well.
    float ui = window->content_scale / framebuffer_scale(glfw);
    if (options.min_width > 0 || options.min_height > 0)
        glfwSetWindowSizeLimits(glfw, static_cast<int>(options.min_width * ui),
                                static_cast<int>(options.min_height * ui), GLFW_DONT_CARE, GLFW_DONT_CARE);
    if (options.centred) {
        GLFWmonitor* monitor = glfwGetPrimaryMonitor();
        const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
        if (mode != nullptr) {
            int w = 0, h = 0, mx = 0, my = 0;
            glfwGetWindowSize(glfw, &w, &h);
            glfwGetMonitorPos(monitor, &mx, &my);
            // The monitor's own offset is added because positions span all monitors: on one 1920
            // wide that starts at 1920, a window 800 wide goes to x = 1920 + 560.
            glfwSetWindowPos(glfw, mx + (mode->width - w) / 2, my + (mode->height - h) / 2);
        }
    }
    glfwMakeContextCurrent(glfw);
    // A context that is given an atlas does not own it, so destroying one window leaves the fonts
    // of the others alone.
    window->imgui = ImGui::CreateContext(&atlas);
    ImGui::SetCurrentContext(window->imgui);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // no saved window layout
    io.LogFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // Text fields copy to and paste from the system clipboard, not the toolkit's own buffer.
    io.ClipboardUserData = glfw;
    io.SetClipboardTextFn = [](void* user, const char* text) {
        glfwSetClipboardString(static_cast<GLFWwindow*>(user), text);
    };
    io.GetClipboardTextFn = [](void* user) { return glfwGetClipboardString(static_cast<GLFWwindow*>(user)); };
    install_input(*window);
    if (!ImGui_ImplOpenGL3_Init("#version 330")) {
        ImGui::DestroyContext(window->imgui);
        glfwDestroyWindow(glfw);
        return std::unexpected(Error{"could not start the OpenGL renderer"});
    }
    window->style_dirty = true;
    glfwShowWindow(glfw);
    osbridge::dragout::add_window(x11_window(glfw));
    return window;
}

// The largest content scale among the windows sets the glyph size for all: with windows at 1 and 2
// the atlas is built at 2, and begin_frame scales the text down for the first.
void HostImpl::rebuild_fonts_if_needed() {
    float wanted = 1.0f;
    for (NativeWindow* window : all_windows()) wanted = std::max(wanted, window->content_scale);
    // Returns at once while the scale stays the same, so it can be called before each frame. A
    // window opened without a rebuild gets its font texture in begin_frame.
    if (fonts.styles[0] != nullptr && wanted == fonts.pixel_scale) return;
    // The atlas changes under every context: each renderer drops its texture and makes it again.
    for (NativeWindow* window : all_windows()) {
        glfwMakeContextCurrent(window->glfw);
        ImGui::SetCurrentContext(window->imgui);
        // The atlas has room for one texture id, but each window's OpenGL context has a texture of
        // its own. The window's id is therefore put back before its renderer uses the atlas.
        ImGui::GetIO().Fonts->SetTexID(window->font_texture);
        if (window->font_texture != ImTextureID{}) ImGui_ImplOpenGL3_DestroyFontsTexture();
        window->font_texture = ImTextureID{};
        window->style_dirty = true;
    }
    fonts = build_fonts(atlas, families, wanted);
    // A second pass, because the atlas must be complete before any renderer uploads it. Each
    // window remembers the id of its own upload.
    for (NativeWindow* window : all_windows()) {
        glfwMakeContextCurrent(window->glfw);
        ImGui::SetCurrentContext(window->imgui);
        ImGui_ImplOpenGL3_CreateFontsTexture();
        window->font_texture = ImGui::GetIO().Fonts->TexID;
    }
}

// Has to be paired with end_frame, which closes the "##window" begun here. The contexts are
// switched first, since all OpenGL and ImGui calls below act on the current ones.
void HostImpl::begin_frame(NativeWindow& window) {
    drawing = &window;
    glfwMakeContextCurrent(window.glfw);
    ImGui::SetCurrentContext(window.imgui);
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->SetTexID(window.font_texture);
    ImGui_ImplOpenGL3_NewFrame();
    // On a window's first frame the call above creates the renderer's objects, font texture
    // included, so the id is read back afterwards.
    window.font_texture = io.Fonts->TexID;

    float fb_scale = framebuffer_scale(window.glfw);
    window.ui_scale = window.content_scale / fb_scale;
    // Brings atlas pixels back to window units. Body text built at scale 2 is 27 pixels high; on a
    // window with content scale 1 and framebuffer scale 1 the factor is 0.5, which gives 13.5
    // units.
    io.FontGlobalScale = window.content_scale / fonts.pixel_scale / fb_scale;
    io.FontDefault = fonts[TextStyle::Body];
    // The style changes only between frames, so one frame is never drawn half in each theme.
    // window.dark changes with it, which keeps dark() and the background in end_frame in step with
    // the style.
    if (window.style_dirty) {
        ImGui::GetStyle() = make_style(dark, window.ui_scale);
        window.dark = dark;
        window.style_dirty = false;
    }
    // Has to come before NewFrame, which turns the queued events into this frame's pointer and key
    // state.
    feed_input(window);
    ImGui::NewFrame();
    if (UiReport* report = ui_report()) report->begin_window();

    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    // No margin: the window's frame lays out its panels edge to edge.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("##window", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse);
    // Begin has already taken the three values for the outer window; popping them now lets windows
    // and popups drawn inside it use the normal style.
    ImGui::PopStyleVar(3);
}

namespace {

// A window that appeared in this frame (a popup, a menu, a tooltip) is laid out hidden and shown only
// in a later one: an idle loop has to draw that frame too, or the popup opened by a click never shows.
bool windows_still_hidden() {
    for (const ImGuiWindow* shown : GImGui->Windows)
        if (shown->Active && (shown->HiddenFramesCanSkipItems > 0 || shown->HiddenFramesCannotSkipItems > 0))
            return true;
    return false;
}

}  // namespace

void HostImpl::end_frame(NativeWindow& window) {
    ImGui::End();
    keep_typing_for_field(window);
    if (windows_still_hidden()) request_repaint();
    if (UiReport* report = ui_report()) {
        int x = 0, y = 0;
        glfwGetWindowPos(window.glfw, &x, &y);
        // The toolkit works in the window system's screen coordinates, which are pixels on X11.
        report->end_window(window.title, x, y, 1.0f);
    }
    ImGui::Render();
    apply_mouse_cursor(window);
    int width = 0, height = 0;
    glfwGetFramebufferSize(window.glfw, &width, &height);
    glViewport(0, 0, width, height);
    // Uses the theme this frame was begun with, even if set_dark was called while it was being
    // drawn.
    ImVec4 clear = theme_visuals(window.dark).panel_fill.vec();
    glClearColor(clear.x, clear.y, clear.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    // Has to happen before the swap, after which the back buffer's contents are undefined. The
    // path is cleared so that one request saves one picture.
    if (window.screenshot) {
        write_screenshot(*window.screenshot, width, height);
        window.screenshot.reset();
    }
    glfwSwapBuffers(window.glfw);
    drawing = nullptr;
}

// Returns 0 without touching OpenGL when no window is being drawn, a side is 0 or above 16384, or
// the data is not exactly four bytes per pixel: 2 by 3 pixels need 24 bytes.
uint64_t HostImpl::set_texture(const std::string& name, uint32_t width, uint32_t height,
                               std::span<const uint8_t> rgba) {
    if (drawing == nullptr || width == 0 || height == 0 || width > 16384 || height > 16384 ||
        rgba.size() != size_t{width} * height * 4)
        return 0;
    GLuint texture = 0;
    // Names are kept per window. A known name reuses its texture, so the id handed out earlier
    // shows the new picture, whose size may differ.
    if (auto found = drawing->textures.find(name); found != drawing->textures.end()) {
        texture = found->second;
    } else {
        glGenTextures(1, &texture);
        drawing->textures.emplace(name, texture);
    }
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, rgba.data());
    return texture;
}

void HostImpl::release_texture(const std::string& name) {
    // Textures belong to the window being drawn, whose OpenGL context is current during its frame;
    // an unknown name is ignored.
    if (drawing == nullptr) return;
    if (auto found = drawing->textures.find(name); found != drawing->textures.end()) {
        glDeleteTextures(1, &found->second);
        drawing->textures.erase(found);
    }
}

// Returns true when the user has asked to close the window. The window itself goes only when a
// later frame passes without a call for its key, so the caller closes it by no longer showing it.
bool HostImpl::show_window(std::string_view key, const WindowOptions& options, const std::function<void()>& draw) {
    auto found = std::find_if(extras.begin(), extras.end(), [&](const auto& w) { return w->key == key; });
    NativeWindow* window = nullptr;
    if (found == extras.end()) {
        auto opened = open(options, std::string(key));
        // The frame of the window that asked goes on; the window is tried again next frame.
        ImGui::SetCurrentContext(drawing ? drawing->imgui : main->imgui);
        if (!opened) return false;
        extras.push_back(std::move(*opened));
        window = extras.back().get();
        rebuild_fonts_if_needed();
    } else {
        window = found->get();
    }
    // run clears this mark before each frame and afterwards destroys the extra windows that lack
    // it.
    window->shown = true;
    // Kept because begin_frame and end_frame both overwrite drawing; this is what lets one window
    // be shown from within another's frame.
    NativeWindow* outer = drawing;
    begin_frame(*window);
    draw();
    end_frame(*window);
    // Back to the frame of the window that showed this one.
    drawing = outer;
    // The outer frame is still to be finished and rendered, so it needs its OpenGL context, its
    // ImGui context and its font texture id back.
    if (outer != nullptr) {
        glfwMakeContextCurrent(outer->glfw);
        ImGui::SetCurrentContext(outer->imgui);
        ImGui::GetIO().Fonts->SetTexID(outer->font_texture);
    }
    bool closing = glfwWindowShouldClose(window->glfw);
    // Cleared after reading, so a close request is reported once and a caller that keeps showing
    // the window is not asked again on the next frame.
    glfwSetWindowShouldClose(window->glfw, GLFW_FALSE);
    return closing;
}

// The order matters: textures and renderer objects can be deleted only while their OpenGL context
// is current, the renderer shuts down before its ImGui context goes, and the GLFW window, which
// owns the OpenGL context, goes last.
void destroy(NativeWindow& window) {
    osbridge::dragout::remove_window(x11_window(window.glfw));
    glfwMakeContextCurrent(window.glfw);
    ImGui::SetCurrentContext(window.imgui);
    ImGui::GetIO().Fonts->SetTexID(window.font_texture);
    for (auto& [name, texture] : window.textures) glDeleteTextures(1, &texture);
    ImGui_ImplOpenGL3_Shutdown();
    widgets::forget_all_text_fields();
    ImGui::DestroyContext(window.imgui);
    glfwDestroyWindow(window.glfw);
}

}  // namespace

NativeWindow* window_being_drawn() { return active_host ? active_host->drawing : nullptr; }

float ui_scale() {
    NativeWindow* window = window_being_drawn();
    return window ? window->ui_scale : 1.0f;
}
const FontSet& fonts() {
    if (active_host != nullptr) return active_host->fonts;
    // Drawing without a host (headless tests of widgets) uses the toolkit's own font for every style.
    static FontSet fallback;
    ImFont* font = ImGui::GetFont();
    fallback.styles.fill(font);
    fallback.icon_fill = font;
    return fallback;
}
bool dark() {
    NativeWindow* window = window_being_drawn();
    return window ? window->dark : true;
}

void request_repaint() {
    // Stored before the event is posted, so the woken loop finds it set. Before the loop runs, the
    // flag alone is kept and the first turn takes it up.
    repaint_requested.store(true);
    std::lock_guard lock(loop_mutex);
    if (loop_running) glfwPostEmptyEvent();
}

namespace {

// Ends the loop's wait without asking for a frame: the drag layer has something to serve.
void wake_loop() {
    std::lock_guard lock(loop_mutex);
    if (loop_running) glfwPostEmptyEvent();
}

}  // namespace

void request_repaint_after(double seconds) {
    if (active_host == nullptr) return;
    double at = glfwGetTime() + std::max(seconds, 0.0);
    // Only an earlier time replaces the deadline: with one set for 10.0 seconds, a request for
    // 12.0 changes nothing and one for 9.5 moves it forward. Negative delays count as zero.
    if (!active_host->frame_deadline || at < *active_host->frame_deadline) active_host->frame_deadline = at;
}

void keep_typing_for_field() {
    if (NativeWindow* window = window_being_drawn()) window->typing_for_field = true;
}

bool field_had_keyboard() {
    NativeWindow* window = window_being_drawn();
    return window != nullptr && window->field_had_keyboard;
}

std::expected<void, Error> run(const RunOptions& options, const std::function<void(Host&)>& frame) {
    if (!glfwInit()) {
        const char* text = nullptr;
        glfwGetError(&text);
        return std::unexpected(
            Error{std::string("could not start the window system: ") + (text ? text : "unknown error")});
    }
    {
        // The block ends before glfwTerminate, so the host and the report are destroyed while GLFW
        // is still running.
        HostImpl host;
        std::unique_ptr<UiReport> report = UiReport::from_environment();
        set_ui_report(report.get());
        host.dark = options.dark;
        // Has to come before the first font build. The families stay in the host because the atlas
        // reads their bytes again on a rebuild.
        host.families = load_font_families();
        auto opened = host.open(options.main, "main");
        if (!opened) {
            set_ui_report(nullptr);
            glfwTerminate();
            return std::unexpected(opened.error());
        }
        host.main = std::move(*opened);
        active_host = &host;
        {
            std::lock_guard lock(loop_mutex);
            loop_running = true;
        }
        host.rebuild_fonts_if_needed();
        osbridge::dragout::connect(osbridge::dragout::Connection{
            .display = x11_display(), .wake = wake_loop, .focused = [&host]() -> std::optional<unsigned long> {
                for (NativeWindow* window : host.all_windows())
                    if (glfwGetWindowAttrib(window->glfw, GLFW_FOCUSED)) return x11_window(window->glfw);
                return std::nullopt;
            }});
        osbridge::dragout::add_window(x11_window(host.main->glfw));

        // A new window takes a few frames to settle its layout.
        int frames_wanted = 3;
        while (!glfwWindowShouldClose(host.main->glfw)) {
            // Events are read on every turn: a frame that takes longer than the repaint it asked for
            // (a slow machine, an animation's short interval) finds its deadline passed, and a turn
            // that only drew would never see a click again.
            double now = glfwGetTime();
            // Polls when a frame is already due, sleeps without limit when nothing is scheduled,
            // and otherwise sleeps until the deadline at most: at 10.00 with a deadline of 10.05,
            // for 0.05 seconds.
            if (frames_wanted > 0 || (host.frame_deadline && *host.frame_deadline <= now)) glfwPollEvents();
            else if (!host.frame_deadline) glfwWaitEvents();
            else glfwWaitEventsTimeout(*host.frame_deadline - now);
            bool input = osbridge::dragout::serve();
            // take_input_seen stands to the left so that it is called for each window. The other
            // way round, the first input found would leave the remaining windows unasked until a
            // later turn.
            for (NativeWindow* window : host.all_windows()) input = take_input_seen(*window) || input;
            // After input the toolkit draws one more frame to settle hover and focus.
            if (input) frames_wanted = std::max(frames_wanted, 2);
            // The count is raised to a minimum, not added to, so several requests made together
            // are met by a single frame.
            if (repaint_requested.exchange(false)) frames_wanted = std::max(frames_wanted, 1);
            if (host.frame_deadline && glfwGetTime() >= *host.frame_deadline) {
                // Cleared before the frame is drawn, so that the drawing code can schedule the
                // next one, as an animation does.
                host.frame_deadline.reset();
                frames_wanted = std::max(frames_wanted, 1);
            }
            if (frames_wanted == 0 || glfwWindowShouldClose(host.main->glfw)) continue;
            --frames_wanted;

            host.rebuild_fonts_if_needed();
            // Reached only on turns that draw. Clearing the marks on an idle turn would make the
            // extra windows look abandoned.
            for (auto& window : host.extras) window->shown = false;
            ++host.frames;
            host.begin_frame(*host.main);
            frame(host);
            host.end_frame(*host.main);
            // Windows not shown this frame are gone.
            for (auto it = host.extras.begin(); it != host.extras.end();) {
                if ((*it)->shown) {
                    ++it;
                    continue;
                }
                // Waits until the main frame has ended, as destroying a window switches the
                // current contexts, which a frame in progress relies on.
                destroy(**it);
                it = host.extras.erase(it);
                frames_wanted = std::max(frames_wanted, 1);
            }
            if (report) report->finish_frame();
        }
        {
            std::lock_guard lock(loop_mutex);
            loop_running = false;
        }
        for (auto& window : host.extras) destroy(*window);
        host.extras.clear();
        destroy(*host.main);
        // Has to come while the host still exists, because the focused callback given to the drag
        // layer holds a reference to it.
        osbridge::dragout::disconnect();
        for (GLFWcursor* cursor : host.cursors)
            if (cursor != nullptr) glfwDestroyCursor(cursor);
        active_host = nullptr;
        set_ui_report(nullptr);
    }
    glfwTerminate();
    return {};
}

}  // namespace vitrine::host
