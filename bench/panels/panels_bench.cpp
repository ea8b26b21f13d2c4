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

#include "vitrine/table/listing_panel.hpp"
#include "vitrine/viewer/path_bar_draw.hpp"
#include "vitrine/viewer/services.hpp"
#include "vitrine/window/archive_window.hpp"

namespace {

using namespace vitrine;

struct NoWindow final : viewer::WindowServices {
    void show_error(std::string text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
    void show_info(std::string) override {}
    void confirm_archive_delete(viewer::DeleteFromArchive) override {}
    void confirm_disk_delete(viewer::DeleteFromDisk) override {}
    void submit_update(std::vector<arkiv::update::UpdateOp>) override {}
    void submit_extract(std::filesystem::path, arkiv::ExtractRequest, settings::FolderMode, bool) override {}
    void queue_shrink_extracts(std::vector<viewer::PendingShrink>) override {}
    bool can_shrink_extract(const std::filesystem::path&) override { return false; }
    std::optional<arkiv::Password> session_password_for(const std::filesystem::path&) override { return {}; }
    void prune_remembered_paths() override {}
    void listing_rebuilt() override {}
    void leave_start_page() override {}
    void clear_listing_cache() override {}
    void clear_pending_open() override {}
    void open_with_system(std::filesystem::path) override {}
};

}  // namespace

int main(int argc, char** argv) {
    const size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
    auto entries = std::make_shared<std::vector<arkiv::Entry>>(count);
    for (size_t i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "file%07zu.txt", i);
        (*entries)[i].name = name;
        (*entries)[i].index = uint32_t(i);
        (*entries)[i].size = i;
    }
    window::ArchiveWindow window;
    viewer::ArchiveLevel level{.name = "big.zip", .path = "/big.zip"};
    level.folders = viewer::build_folder_map(*entries);
    level.entries = std::move(entries);
    window.path_stack.push_back(std::move(level));
    app::AppShared app;
    NoWindow services;
    viewer::rebuild_rows(window, app, services);

    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1200, 900);
    io.DeltaTime = 1.0f / 60;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    const WindowPalette& palette = window_palette(false);
    std::vector<viewer::ListingCommand> commands;
    auto frame = [&] {
        auto start = std::chrono::steady_clock::now();
        ImGui::NewFrame();
        ImGui::Begin("window");
        viewer::filter_box(palette[8], window);
        table::listing_panel(window, {}, commands);
        ImGui::End();
        ImGui::Render();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    window.focus_filter_request = true;
    frame();
    frame();
    const std::string typed = "file0999999";
    double slowest = 0;
    for (char c : typed) {
        io.AddInputCharacter(static_cast<unsigned char>(c));
        double ms = frame();
        slowest = std::max(slowest, ms);
        std::printf("filter \"%s\": %zu rows, %.1f ms\n", window.filter_text.c_str(), window.row_count(), ms);
    }
    std::printf("slowest frame %.1f ms (goal under 50 ms) over %zu rows\n", slowest, count);
    ImGui::DestroyContext();
    return slowest < 50 ? 0 : 1;
}
