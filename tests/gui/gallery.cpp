// A test program of the GUI host: one screen of every text style, icon and shared widget, and the
// hooks the GUI tests drive it by; --wake-after-ms N asks for a frame from another thread N ms
// after the first frame. Keys: F12 saves a screenshot of the focused window, T switches the
// theme, N opens an extra native window. Each frame prints "frame N MS" (milliseconds since start).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "vitrine/drawing.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/host/host.hpp"
#include "vitrine/icons/glyphs.hpp"
#include "vitrine/palette.hpp"
#include "vitrine/widgets/widgets.hpp"

namespace {

// GLFW key codes, which the host hands to the toolkit unchanged.
constexpr int key_f12 = 301, key_n = 78, key_t = 84;

// Code points run from 0xE036 to 0xEE48, within Unicode's private use area, so each fits the
// three-byte form that utf8() writes.
constexpr char32_t icons[] = {
    0xE036, 0xE03E, 0xE046, 0xE05C, 0xE06E, 0xE08E, 0xE094, 0xE0A2, 0xE0D0, 0xE0EA, 0xE136, 0xE13A, 0xE13C,
    0xE17A, 0xE184, 0xE19A, 0xE1A0, 0xE1CA, 0xE1D0, 0xE20C, 0xE220, 0xE224, 0xE230, 0xE236, 0xE23A, 0xE256,
    0xE258, 0xE25A, 0xE272, 0xE29E, 0xE2A0, 0xE2B8, 0xE2C2, 0xE2C4, 0xE2CE, 0xE2D6, 0xE2F0, 0xE308, 0xE30A,
    0xE30C, 0xE30E, 0xE310, 0xE32A, 0xE390, 0xE39E, 0xE3B4, 0xE3D0, 0xE3D4, 0xE40C, 0xE434, 0xE464, 0xE466,
    0xE46A, 0xE4A6, 0xE4E0, 0xE4E2, 0xE4F6, 0xE4F8, 0xE564, 0xE5D4, 0xE5DA, 0xE5DE, 0xE628, 0xE63A, 0xE66C,
    0xE67C, 0xE6B6, 0xE702, 0xE704, 0xE710, 0xE7A0, 0xE8F8, 0xE914, 0xE956, 0xE958, 0xE9C4, 0xEA20, 0xEA22,
    0xEA24, 0xEADC, 0xEAF8, 0xEB1E, 0xEB20, 0xEB22, 0xEB2A, 0xEC24, 0xEDDE, 0xEDF6, 0xEE48,
};

// Handles only U+0800 to U+FFFF, the range that takes three UTF-8 bytes. For 0xE036 the pieces are
// 0xE, 0x00 and 0x36, which give EE 80 B6. A smaller or larger code point in the icon list would
// need another branch here.
std::string utf8(char32_t c) {
    return {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
            static_cast<char>(0x80 | (c & 0x3F))};
}

using Clock = std::chrono::steady_clock;
// Set during static initialization, before main runs, and the common zero point of the frame times
// and of woken_at_ns; the two can be subtracted only because both count from it.
const Clock::time_point started = Clock::now();
// The default argument is evaluated anew at each call, so a call without one gives the present
// time.
double ms_since_start(Clock::time_point t = Clock::now()) {
    return std::chrono::duration<double, std::milli>(t - started).count();
}

// State kept between frames and shared by the main and the extra window. The waker thread touches
// only the two atomics; the plain members belong to the frame callback.
struct Gallery {
    std::filesystem::path shots = ".";
    bool dark = true;
    bool extra_open = false;
    uint8_t segment = 0;
    // Nanoseconds from started to the wake request; -1 means that none has been made.
    std::atomic<int64_t> woken_at_ns{-1};
    // Starts the waker's delay, so that the time taken to open the window is not counted in it.
    std::atomic<bool> first_frame_drawn{false};
    bool wake_reported = false;

    // Icons 0, 30 and 60 begin a row, since they alone skip SameLine. The font is a parameter
    // because the same code points are drawn in two icon styles.
    void icon_grid(ImFont* font) {
        ImGui::PushFont(font);
        for (size_t i = 0; i < std::size(icons); ++i) {
            if (i % 30 != 0) ImGui::SameLine();
            ImGui::TextUnformatted(utf8(icons[i]).c_str());
        }
        ImGui::PopFont();
    }

    // Draws into whichever window is current; name only tells the screenshots of the two windows
    // apart. Palette and theme are read once at the top, so a theme switch at the end does not mix
    // colours within this pass.
    void screen(vitrine::host::Host& host, const char* name) {
        const vitrine::FontSet& fonts = vitrine::host::fonts();
        const vitrine::WindowPalette& palette = vitrine::window_palette(vitrine::host::dark());
        const char* theme = vitrine::host::dark() ? "dark" : "light";
        const std::pair<vitrine::TextStyle, const char*> styles[] = {
            {vitrine::TextStyle::Small, "Small 11.5: the quick brown fox \xE2\x80\x94 1,234 \xE2\x80\xA2"},
            {vitrine::TextStyle::Body, "Body 13.5: the quick brown fox jumps over the lazy dog \xE2\x80\xA6"},
            {vitrine::TextStyle::Button, "Button 13.5: OK  Cancel  Extract"},
            {vitrine::TextStyle::Heading, "Heading 18: Archive gallery"},
            {vitrine::TextStyle::Monospace, "Monospace 12.5: 0000  50 4B 03 04  PK.."},
        };
        for (auto [style, text] : styles) {
            ImGui::PushFont(fonts[style]);
            ImGui::TextUnformatted(text);
            ImGui::PopFont();
        }
        ImGui::Separator();
        icon_grid(fonts[vitrine::TextStyle::Body]);
        icon_grid(fonts.icon_fill);
        ImGui::Separator();
        for (const char* item : {"photos", "data.zip", "Report.docx", "sheet.xlsx", "deck.pptx", "paper.pdf",
                                 "photo.png", "song.mp3", "clip.mp4", "main.rs", "notes.md", "README"}) {
            // Only "photos" is passed as a folder; the other names get their glyph as files.
            auto glyph = vitrine::icons::glyph_for_name(item, std::strcmp(item, "photos") == 0, palette);
            ImGui::TextColored(glyph.color.vec(), "%s", glyph.text.c_str());
            ImGui::SameLine();
            ImGui::TextUnformatted(item);
            ImGui::SameLine(0, 18);
        }
        // The loop leaves a SameLine pending after its last item; this ends the row.
        ImGui::NewLine();
        ImGui::Separator();
        vitrine::badge("3 errors", palette[16]);
        ImGui::SameLine();
        vitrine::badge("done", palette[14]);
        ImGui::SameLine();
        vitrine::badge("", palette[13]);
        float scale = vitrine::host::ui_scale();
        ImVec2 at = ImGui::GetCursorScreenPos();
        ImDrawList& painter = *ImGui::GetWindowDrawList();
        for (int i = 0; i < 3; ++i) {
            // Centres lie 20, 64 and 108 units from the left, before scaling.
            ImVec2 centre(at.x + (20 + 44 * i) * scale, at.y + 20 * scale);
            // A fixed time keeps the indeterminate ring still, so that the screen stays idle.
            vitrine::progress_ring(painter, i < 2, palette[12], palette[4], centre, 14 * scale, i == 0 ? 0.35f : 1.0f,
                                   0.25);
        }
        // Drawing through the draw list does not move the layout cursor, so the space is reserved
        // by hand. The last ring ends at 108 + 14 = 122 across and 20 + 14 = 34 down, inside 150
        // by 40.
        ImGui::Dummy(ImVec2(150 * scale, 40 * scale));
        vitrine::widgets::accent_button("OK");
        ImGui::SameLine();
        vitrine::widgets::accent_button("Unlock");
        const vitrine::widgets::SegmentOption options[] = {{0, "System"}, {1, "Light"}, {2, "Dark"}};
        bool changed = false;
        vitrine::widgets::segmented_choice(options, segment, {palette[9], palette[2], palette[7], palette[8]}, changed);
        if (changed) std::printf("segment %d\n", segment);

        // The false turns off key repeat, so holding the key gives one screenshot. The name has no
        // counter: a second one of the same window and theme gets the same path, such as
        // gallery-dark.png.
        if (ImGui::IsKeyPressed(key_f12, false)) {
            std::filesystem::path path = shots / (std::string(name) + "-" + theme + ".png");
            host.save_screenshot(path);
            std::printf("screenshot %s\n", path.c_str());
        }
        if (ImGui::IsKeyPressed(key_t, false)) {
            dark = !dark;
            host.set_dark(dark);
        }
    }

    // The host's window has no margins; the gallery keeps the style's.
    template <class Body>
    static void padded(Body body) {
        // A child without a border gets no padding unless this flag asks for it. EndChild must
        // follow whatever BeginChild returns.
        ImGui::BeginChild("##gallery", ImVec2(0, 0), false, ImGuiWindowFlags_AlwaysUseWindowPadding);
        body();
        ImGui::EndChild();
    }

    void frame(vitrine::host::Host& host) {
        std::printf("frame %llu %.3f\n", static_cast<unsigned long long>(host.frame_count()), ms_since_start());
        int64_t woken = woken_at_ns.load();
        if (woken >= 0 && !wake_reported) {
            wake_reported = true;
            // With a wake at 1,500,000,000 ns and this frame at 1508.2 ms, it prints 8.200.
            std::printf("woken-frame-after-ms %.3f\n", (ms_since_start() - woken / 1e6));
        }
        padded([&] { screen(host, "gallery"); });
        first_frame_drawn.store(true);
        if (ImGui::IsKeyPressed(key_n, false) && !extra_open) {
            extra_open = true;
            std::printf("extra opened\n");
        }
        // Tested after the key, so the window is shown in the same frame that opened it, then
        // again in each frame until show_window returns true.
        if (extra_open) {
            vitrine::host::WindowOptions options{.title = "Zarnik",
                                                 .app_id = "com.velmora.zarnik",
                                                 .width = 1040,
                                                 .height = 680,
                                                 .min_width = 680,
                                                 .min_height = 420};
            if (host.show_window("zarnik-window1", options, [&] { padded([&] { screen(host, "extra"); }); })) {
                extra_open = false;
                std::printf("extra closed\n");
            }
        }
        // Output to a pipe is buffered in blocks; without the flush a program reading it would
        // wait for these lines.
        std::fflush(stdout);
    }
};

}  // namespace

int main(int argc, char** argv) {
    Gallery gallery;
    // Negative means no waker thread; 0 is a valid delay.
    int wake_after_ms = -1;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--light") gallery.dark = false;
        if (arg == "--shots" && i + 1 < argc) gallery.shots = argv[++i];
        if (arg == "--wake-after-ms" && i + 1 < argc) wake_after_ms = std::stoi(argv[++i]);
    }
    std::thread waker;
    if (wake_after_ms >= 0)
        waker = std::thread([&] {
            while (!gallery.first_frame_drawn.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(wake_after_ms));
            // Stored before the repaint is requested, so the frame that answers the request finds
            // the time already set.
            gallery.woken_at_ns.store(
                std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started).count());
            vitrine::host::request_repaint();
        });
    vitrine::host::RunOptions options{.main = {.title = "Zarnik",
                                               .app_id = "com.velmora.zarnik",
                                               .width = 1120,
                                               .height = 720,
                                               .min_width = 680,
                                               .min_height = 420},
                                      .dark = gallery.dark};
    auto result = vitrine::host::run(options, [&](vitrine::host::Host& host) { gallery.frame(host); });
    // The thread holds gallery by reference and must end before it is destroyed; destroying a
    // joinable std::thread would also terminate the program.
    if (waker.joinable()) waker.join();
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().message.c_str());
        return 1;
    }
    return 0;
}
