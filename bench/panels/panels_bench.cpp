// Typing a filter over a listing of a million rows: each keystroke is one frame of the filter box
// and the listing, drawn headless; prints every frame's time and the slowest, and fails when one
// took 50 ms or more.
//   panels_bench [ROWS]
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "listing_entries.hpp"
#include "vitrine/table/listing_panel.hpp"
#include "vitrine/viewer/path_bar_draw.hpp"
#include "vitrine/window/archive_window.hpp"

// Fills an archive window with made-up entries, sets up ImGui without a window or renderer, and
// types a filter one character per frame. Each timed frame runs from NewFrame to Render, so it
// holds the filter box, whatever work the new text causes, and the drawing of the listing. The
// rows must be built before the first frame, and the filter box must hold the focus before the
// first character arrives. The exit code follows the slowest frame.
int main(int argc, char** argv) {
    using namespace vitrine;
    const size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
    std::vector<arkiv::Entry> entries;
    entries.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        char name[32];
        // Padding to seven digits makes the names alike in their first characters, and with the
        // default count the last one is file0999999.txt, which contains the whole typed text.
        std::snprintf(name, sizeof name, "file%07zu.txt", i);
        entries.push_back(testkit::named_entry(name, uint32_t(i)));
        entries.back().size = i;
    }
    window::ArchiveWindow window;
    testkit::push_entries(window, std::move(entries), "/big.zip");
    app::AppShared app;
    testkit::QuietServices services;
    services.print_errors = true;
    viewer::rebuild_rows(window, app, services);

    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1200, 900);
    io.DeltaTime = 1.0f / 60;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // ImGui needs a built font atlas before NewFrame, and no renderer backend is here to build it.
    // Asking for the pixels builds it, outside the timed frames.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    const WindowPalette& palette = window_palette(false);
    std::vector<viewer::Action> pending;
    auto frame = [&] {
        auto start = std::chrono::steady_clock::now();
        ImGui::NewFrame();
        ImGui::Begin("window");
        viewer::filter_box(palette[8], window);
        table::listing_panel(window, window.table, {}, {}, pending);
        pending.clear();
        ImGui::End();
        ImGui::Render();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    // The focus request has to be set before the box is drawn. Two frames whose times are ignored
    // let the focus settle, so the first typed character is not lost.
    window.focus_filter_request = true;
    frame();
    frame();
    const std::string typed = "file0999999";
    double slowest = 0;
    for (char c : typed) {
        // The character is queued before the frame that reads it, one per frame, so each time
        // belongs to one keystroke.
        io.AddInputCharacter(static_cast<unsigned char>(c));
        double ms = frame();
        slowest = std::max(slowest, ms);
        std::printf("filter \"%s\": %zu rows, %.1f ms\n", window.filter_text.c_str(), window.row_count(), ms);
    }
    std::printf("slowest frame %.1f ms (goal under 50 ms) over %zu rows\n", slowest, count);
    ImGui::DestroyContext();
    return slowest < 50 ? 0 : 1;
}
