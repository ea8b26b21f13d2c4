// A test program of the dialogs host: a window whose frame runs the host over dialog states of its
// own, with the program's settings file and the system keychain. It starts with the password
// dialog open; Ctrl+P opens it again, F12 saves a screenshot (to --shots FOLDER, named by the
// theme and a counter), T switches the theme. Each frame prints "frame N".
#include <cstdio>
#include <filesystem>
#include <string>

#include "osbridge/paths.hpp"
#include "vitrine/app/shared.hpp"
#include "vitrine/dialogs/host.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/host/host.hpp"
#include "vitrine/passwords/system_keychain.hpp"
#include "vitrine/settings/file.hpp"
#include "vitrine/widgets/dialog_widgets.hpp"

namespace {

// GLFW key codes, which the host hands to the toolkit unchanged.
constexpr int key_f12 = 301, key_p = 80, key_t = 84;

struct Demo {
    std::filesystem::path shots = ".";
    bool dark = true;
    int shot = 0;
    uint64_t frames = 0;
    vitrine::app::AppShared shared;
    vitrine::dialogs::WindowDialogs dialogs;
    std::optional<vitrine::dialogs::Notice> notice;
    vitrine::dialogs::WindowSlots slots;

    void frame(vitrine::host::Host& host) {
        std::printf("frame %llu\n", static_cast<unsigned long long>(++frames));
        std::fflush(stdout);
        ImGuiIO& io = ImGui::GetIO();
        if (frames == 1 || (io.KeyCtrl && ImGui::IsKeyPressed(key_p, false)))
            dialogs.password_dialog = vitrine::passwords::open_password_dialog(shared);
        bool typing = io.WantTextInput;
        if (!typing && ImGui::IsKeyPressed(key_t, false)) {
            dark = !dark;
            host.set_dark(dark);
        }
        vitrine::widgets::sized_text("Dialogs", 18, vitrine::widgets::current_palette()[7]);
        vitrine::dialogs::run_host(dialogs, notice, slots, shared, vitrine::passwords::system_keychain());
        if (ImGui::IsKeyPressed(key_f12, false)) {
            auto path = shots / ("dialogs-" + std::string(vitrine::host::dark() ? "dark-" : "light-") +
                                 std::to_string(++shot) + ".png");
            host.save_screenshot(path);
            std::printf("shot %s\n", path.c_str());
            std::fflush(stdout);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    Demo demo;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--light") demo.dark = false;
        if (arg == "--shots" && i + 1 < argc) demo.shots = argv[++i];
    }
    demo.shared.settings = vitrine::settings::load_or_defaults(osbridge::paths::settings_file());
    vitrine::host::RunOptions options{.main = {.title = "Zarnik",
                                               .app_id = "com.velmora.zarnik",
                                               .width = 1120,
                                               .height = 720,
                                               .min_width = 680,
                                               .min_height = 420},
                                      .dark = demo.dark};
    auto result = vitrine::host::run(options, [&](vitrine::host::Host& host) { demo.frame(host); });
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().message.c_str());
        return 1;
    }
    return 0;
}
