// What the shell's suites run a window against: a host that records what it is asked, a headless
// toolkit frame, and the real job queue whose jobs run a scripted body instead of archive work.
#pragma once

#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "conveyor/conveyor.hpp"
#include "vitrine/app/app.hpp"
#include "vitrine/host/host.hpp"

namespace shell_test {

struct FakeHost final : vitrine::host::Host {
    std::vector<std::string> shown, titles, textures, released;
    std::set<std::string> close_requests;  // keys whose native window asks to close at its next showing
    std::vector<double> repaints;
    int main_raised = 0, raised = 0;
    double time = 100.0;
    vitrine::host::Drops drops;
    uint64_t next_texture = 1;
    std::optional<bool> dark;
    std::optional<std::string> clipboard;
    std::vector<WindowCommand> commands;
    bool has_focus = true;
    std::vector<std::pair<float, float>> sizes;  // inner sizes asked for, points
    std::optional<float> work_area = 1000;
    std::pair<int, int> position{0, 0};

    bool show_window(std::string_view key, const vitrine::host::WindowOptions&,
                     const std::function<void()>& draw) override {
        shown.emplace_back(key);
        draw();
        return close_requests.erase(std::string(key)) > 0;
    }
    void set_title(const std::string& title) override { titles.push_back(title); }
    void set_dark(bool value) override { dark = value; }
    uint64_t frame_count() const override { return 0; }
    void save_screenshot(std::filesystem::path) override {}
    void raise_main_window() override { ++main_raised; }
    void raise_window() override { ++raised; }
    double input_time() const override { return time; }
    void repaint_after(double seconds) override { repaints.push_back(seconds); }
    vitrine::host::Drops take_drops() override { return std::exchange(drops, {}); }
    uint64_t set_texture(const std::string& name, uint32_t, uint32_t, std::span<const uint8_t>) override {
        textures.push_back(name);
        return next_texture++;
    }
    void release_texture(const std::string& name) override { released.push_back(name); }
    void set_clipboard(const std::string& text) override { clipboard = text; }
    void window_command(WindowCommand command) override { commands.push_back(command); }
    bool focused() const override { return has_focus; }
    void set_inner_size(float width, float height) override { sizes.emplace_back(width, height); }
    std::optional<float> work_area_height() const override { return work_area; }
    std::pair<int, int> window_position() const override { return position; }
    void set_window_position(int x, int y) override { position = {x, y}; }
};

// A toolkit context with the built-in font, in a frame for as long as the object lives.
class HeadlessFrame {
public:
    HeadlessFrame() {
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1120, 720);
        io.DeltaTime = 1.0f / 60;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        ImGui::NewFrame();
    }
    ~HeadlessFrame() {
        ImGui::EndFrame();
        ImGui::DestroyContext(context_);
    }
    // Ends this frame and starts the next.
    void next() {
        ImGui::EndFrame();
        ImGui::NewFrame();
    }

private:
    ImGuiContext* context_ = nullptr;
};

// The job body every job of the queue runs: by default it waits until the job is cancelled. Specs
// are recorded as the jobs start.
class ScriptedJobs {
public:
    using Body = std::function<conveyor::JobOutcome(const conveyor::JobSpec&, const arkiv::OpContext&)>;

    std::shared_ptr<conveyor::Conveyor> make() {
        conveyor::Hooks hooks;
        hooks.execute = [this](conveyor::JobSpec spec, const arkiv::OpContext& ctx) {
            Body run;
            {
                std::lock_guard lock(mutex_);
                specs_.push_back(spec);
                run = body_;
                changed_.notify_all();
            }
            if (run) return run(spec, ctx);
            while (!ctx.control->is_cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return conveyor::JobOutcome{conveyor::outcome::Cancelled{}};
        };
        conveyor::JobSettings settings;
        settings.max_parallel = 8;
        return std::make_shared<conveyor::Conveyor>(settings, std::move(hooks));
    }
    void set_body(Body body) {
        std::lock_guard lock(mutex_);
        body_ = std::move(body);
    }
    // The specs of the first `count` jobs that started, waiting up to 10 s for them.
    std::vector<conveyor::JobSpec> started(size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return specs_.size() >= count; });
        return specs_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<conveyor::JobSpec> specs_;
    Body body_;
};

// Waits up to 10 s for the condition, checking every 2 ms.
inline bool eventually(const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// An application over a fake host and scripted jobs, with the launch channel's sending end.
struct Shell {
    ScriptedJobs jobs;
    FakeHost host;
    codecs::Sender<vitrine::LaunchRequest> launches;
    std::unique_ptr<vitrine::app::App> app;

    explicit Shell(vitrine::LaunchRequest first = vitrine::LaunchActivate{},
                   vitrine::settings::Settings settings = {}) {
        auto [sender, receiver] = codecs::unbounded_channel<vitrine::LaunchRequest>();
        launches = std::move(sender);
        app = std::make_unique<vitrine::app::App>(host, std::move(settings), first, jobs.make(), std::move(receiver));
    }
    vitrine::app::AppShared& shared() { return app->shared; }
    vitrine::window::ArchiveWindow& main() { return app->main; }
};

}  // namespace shell_test
