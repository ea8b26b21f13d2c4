// The details table's frame at a million rows against ten, in a toolkit context without a window:
// a frame of table and selection work, a marquee held over 100,000 rows against one over ten, and
// the view after End.
//   table_bench [ROWS]
#include <imgui.h>
#include <imgui_internal.h>

#include <GLFW/glfw3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "vitrine/table/details_table.hpp"
#include "vitrine/table/listing_panel.hpp"

namespace {

using namespace vitrine;

struct Listing {
    std::deque<std::string> names;
    viewer::Listing model;
    explicit Listing(size_t rows) {
        model.current_folder = "/bench";
        model.all_rows.reserve(rows);
        for (size_t i = 0; i < rows; ++i) {
            names.push_back("file" + std::to_string(i) + ".txt");
            viewer::Row row;
            row.name = names.back();
            row.type_text = "TXT file";
            row.size = i * 37;
            row.on_disk = true;
            model.all_rows.push_back(row);
            model.rows.push_back(uint32_t(i));
        }
        model.selection.reset(rows);
    }
};

class Ui {
public:
    Ui() {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1200, 900);
        io.DeltaTime = 1.0f / 60;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    ~Ui() { ImGui::DestroyContext(); }
    void frame(Listing& listing, table::TableState& state) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1200, 900));
        ImGui::Begin("window", nullptr, ImGuiWindowFlags_NoDecoration);
        std::vector<viewer::Action> pending;
        table::listing_panel(listing.model, state, {}, {}, pending);
        ImGui::End();
        ImGui::Render();
        for (bool& key : ImGui::GetIO().KeysDown) key = false;
    }
};

double ms_per_frame(int frames, const std::function<void()>& frame) {
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; ++i) frame();
        best = std::min(
            best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / frames);
    }
    return best;
}

// A marquee started on the background below the rows, then held over `covered` rows while the
// pointer moves by a pixel each frame; the cost of a held frame.
double marquee_frame(Ui& ui, Listing& listing, size_t covered) {
    table::TableState state;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(600, 890);
    ui.frame(listing, state);
    io.MouseDown[0] = true;
    ui.frame(listing, state);
    io.MousePos = ImVec2(600, 880);
    ui.frame(listing, state);
    if (!state.marquee.active()) return -1;
    // Reach `covered` rows at once, as a scrolled view would, by moving the origin.
    state.marquee.origin.y = state.marquee.origin.y + double(covered) * 28;
    bool flip = false;
    const double ms = ms_per_frame(200, [&] {
        io.MousePos.y = flip ? 880 : 881;
        flip = !flip;
        ui.frame(listing, state);
    });
    io.MouseDown[0] = false;
    ui.frame(listing, state);
    std::printf("    (marquee marked %zu rows)\n", listing.model.selection.size());
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t rows = argc > 1 ? size_t(std::atoll(argv[1])) : 1'000'000;
    Ui ui;
    Listing large(rows), small(10);

    // The listing's keys read the host's key codes.
    table::TableState large_state, small_state;
    const double frame_large = ms_per_frame(200, [&] { ui.frame(large, large_state); });
    const double frame_small = ms_per_frame(200, [&] { ui.frame(small, small_state); });
    std::printf("frame, %zu rows: %.3f ms (goal 2); 10 rows: %.3f ms\n", rows, frame_large, frame_small);

    large.model.selection.insert_all();
    const double frame_selected = ms_per_frame(200, [&] { ui.frame(large, large_state); });
    large.model.selection.clear();
    std::printf("frame, %zu rows all selected: %.3f ms (goal 2)\n", rows, frame_selected);

    const double marquee_large = marquee_frame(ui, large, 100'000);
    const double marquee_small = marquee_frame(ui, large, 10);
    std::printf("marquee frame over 100,000 rows: %.3f ms; over 10 rows: %.3f ms (goal: the same)\n", marquee_large,
                marquee_small);

    // End, then the view: the last row is drawn whole above the view's bottom edge.
    table::TableState state;
    large.model.cursor = 0;
    ui.frame(large, state);
    ImGui::GetIO().KeysDown[GLFW_KEY_END] = true;
    ui.frame(large, state);
    ui.frame(large, state);
    ImGuiTable* table = ImGui::GetCurrentContext()->Tables.GetByIndex(0);
    const float bottom = table->InnerWindow->ClipRect.Max.y;
    const size_t shown =
        size_t((table->RowPosY2 - table->OuterRect.Min.y - table::HEADER_HEIGHT) / table::ROW_HEIGHT + 0.5f);
    const bool whole = table->RowPosY2 <= bottom + 0.5f && state.scroll.first + shown == rows;
    std::printf("after End: rows %zu..%zu shown, last row ends at %.1f of %.1f: %s\n", state.scroll.first,
                state.scroll.first + shown - 1, table->RowPosY2, bottom, whole ? "whole" : "CUT OR MISPLACED");
    return whole ? 0 : 1;
}
