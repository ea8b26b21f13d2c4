// Linux: the colour-scheme preference through the freedesktop settings portal, fonts through fontconfig.
#include "osbridge/appearance.hpp"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>

extern char** environ;

namespace osbridge::appearance {

namespace {

// The standard output of a program run with fixed arguments (no shell), or none when it cannot run
// or fails.
std::optional<std::string> program_output(const char* const* argv) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string output;
    if (spawned == 0) {
        std::array<char, 256> buffer;
        for (;;) {
            ssize_t got = read(fds[0], buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0 || output.size() > 4096) break;
            output.append(buffer.data(), static_cast<size_t>(got));
        }
    }
    close(fds[0]);
    if (spawned != 0) return std::nullopt;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return output;
}

std::optional<std::filesystem::path> font_file(FcConfig* config, const char* pattern_text) {
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(pattern_text));
    if (pattern == nullptr) return std::nullopt;
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    std::optional<std::filesystem::path> path;
    FcChar8* file = nullptr;
    if (match != nullptr && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch)
        path = std::filesystem::path(reinterpret_cast<const char*>(file));
    if (match != nullptr) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return path;
}

// fontconfig answers every query with its closest font; a fallback only counts when it is the
// family asked for.
std::optional<std::filesystem::path> exact_family(FcConfig* config, const char* family) {
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family));
    if (pattern == nullptr) return std::nullopt;
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_STYLE, nullptr);
    FcFontSet* fonts = FcFontList(config, pattern, objects);
    std::optional<std::filesystem::path> path;
    for (int i = 0; fonts != nullptr && i < fonts->nfont && !path; ++i) {
        FcChar8* style = nullptr;
        FcChar8* file = nullptr;
        if (FcPatternGetString(fonts->fonts[i], FC_STYLE, 0, &style) != FcResultMatch) continue;
        // The upright face of ordinary weight: "Book" in some families (DejaVu), "Regular" in most.
        std::string_view style_name(reinterpret_cast<const char*>(style));
        if (style_name != "Regular" && style_name != "Book") continue;
        if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) == FcResultMatch)
            path = std::filesystem::path(reinterpret_cast<const char*>(file));
    }
    if (fonts != nullptr) FcFontSetDestroy(fonts);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return path;
}

}  // namespace

std::optional<bool> system_prefers_dark() {
    // The freedesktop settings portal over the session bus; without a session bus there is no
    // desktop to ask (and asking would start one).
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus == nullptr || *bus == '\0') return std::nullopt;
    static constexpr const char* argv[] = {"gdbus", "call", "--session", "--timeout", "1",
                                           "--dest", "org.freedesktop.portal.Desktop",
                                           "--object-path", "/org/freedesktop/portal/desktop",
                                           "--method", "org.freedesktop.portal.Settings.Read",
                                           "org.freedesktop.appearance", "color-scheme", nullptr};
    auto answer = program_output(argv);
    if (!answer) return std::nullopt;
    // "(<<uint32 1>>,)": 1 prefers dark, 2 prefers light, 0 states no preference.
    size_t at = answer->find("uint32 ");
    if (at == std::string::npos || at + 7 >= answer->size()) return std::nullopt;
    char scheme = (*answer)[at + 7];
    if (scheme == '1') return true;
    if (scheme == '2') return false;
    return std::nullopt;
}

SystemFonts system_fonts() {
    SystemFonts fonts;
    // A configuration of our own, released after the queries, rather than fontconfig's process-wide one.
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (config == nullptr) return fonts;
    fonts.proportional = font_file(config, "sans-serif:style=Regular");
    fonts.monospace = font_file(config, "monospace:style=Regular");
    for (const char* family : {"Noto Sans Symbols2", "DejaVu Sans"})
        if (auto path = exact_family(config, family)) fonts.fallbacks.push_back(*path);
    FcConfigDestroy(config);
    return fonts;
}

}  // namespace osbridge::appearance
