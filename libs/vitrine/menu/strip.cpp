// Linux: the menu bar drawn by the window itself, from the state the native bar built.
#ifndef __APPLE__

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <optional>
#include <string>

#include "osbridge/linux/menu_strip.hpp"
#include "vitrine/app/wakers.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/host/host.hpp"
#include "vitrine/menu/window_menu.hpp"
#include "vitrine/palette.hpp"
#include "vitrine/widgets/report.hpp"

namespace vitrine::menu {

namespace {

using osbridge::menubar::Accelerator;
using osbridge::menubar::StripBackend;
using osbridge::menubar::StripEntry;
using Kind = osbridge::menubar::Backend::Kind;
using widgets::ItemKind;

// The key code of the host's keyboard state for an accelerator's key.
std::optional<int> key_code(const std::string& key) {
    // A single character maps straight to its code where GLFW reuses ASCII: "A" gives 65, which is
    // GLFW_KEY_A, and "7" gives 55. Lower-case letters are not matched and yield nullopt, so an
    // accelerator's letter has to be stored in upper case.
    if (key.size() == 1) {
        char c = key[0];
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return c;
        switch (c) {
            case ',': return GLFW_KEY_COMMA;
            case '.': return GLFW_KEY_PERIOD;
            case '/': return GLFW_KEY_SLASH;
            case '\\': return GLFW_KEY_BACKSLASH;
            case ';': return GLFW_KEY_SEMICOLON;
            case '\'': return GLFW_KEY_APOSTROPHE;
            case '`': return GLFW_KEY_GRAVE_ACCENT;
            case '-': return GLFW_KEY_MINUS;
            case '=': return GLFW_KEY_EQUAL;
            case '[': return GLFW_KEY_LEFT_BRACKET;
            case ']': return GLFW_KEY_RIGHT_BRACKET;
            default: return std::nullopt;
        }
    }
    static constexpr std::pair<std::string_view, int> named[] = {
        {"Backspace", GLFW_KEY_BACKSPACE},
        {"Tab", GLFW_KEY_TAB},
        {"Enter", GLFW_KEY_ENTER},
        {"Escape", GLFW_KEY_ESCAPE},
        {"Space", GLFW_KEY_SPACE},
        {"Delete", GLFW_KEY_DELETE},
        {"Insert", GLFW_KEY_INSERT},
        {"Home", GLFW_KEY_HOME},
        {"End", GLFW_KEY_END},
        {"PageUp", GLFW_KEY_PAGE_UP},
        {"PageDown", GLFW_KEY_PAGE_DOWN},
        {"ArrowUp", GLFW_KEY_UP},
        {"ArrowDown", GLFW_KEY_DOWN},
        {"ArrowLeft", GLFW_KEY_LEFT},
        {"ArrowRight", GLFW_KEY_RIGHT},
    };
    // Names are compared exactly, including case. This runs before the function-key test so that
    // only names outside the table reach the number parsing.
    for (auto [name, code] : named)
        if (key == name) return code;
    // GLFW numbers its function keys consecutively, so "F5" becomes GLFW_KEY_F1 + 4. F0 and
    // anything above F24 yield nullopt. A plain "F" has length one and was already handled as a
    // letter.
    if (key.size() >= 2 && key[0] == 'F') {
        int number = std::stoi(key.substr(1));
        if (number >= 1 && number <= 24) return GLFW_KEY_F1 + number - 1;
    }
    return std::nullopt;
}

// Compares all four modifiers for equality, not just the required ones. An item on Ctrl+S
// therefore stays quiet while Ctrl+Shift+S is held, which leaves that combination to another item.
bool modifiers_held(const Accelerator& accelerator, const ImGuiIO& io) {
    using namespace osbridge::menubar;
    // CmdOrCtrl means the Control key on this platform, so either flag, or both, asks for the same
    // key.
    bool control = (accelerator.modifiers & (Control | CmdOrCtrl)) != 0;
    return io.KeyCtrl == control && io.KeyShift == ((accelerator.modifiers & Shift) != 0) &&
           io.KeyAlt == ((accelerator.modifiers & Alt) != 0) && io.KeySuper == ((accelerator.modifiers & Super) != 0);
}

// Predefined entries carry no command number. They act on the host at once, instead of going
// through the menu-event hook and the window's command table as items and checks do.
void perform_predefined(uint8_t kind, host::Host& host) {
    using Command = host::Host::WindowCommand;
    switch (kind) {
        case 0:
        case 2:
        case 3: break;  // Services, Hide Others and Show All are disabled here
        case 1: host.window_command(Command::MinimizeAll); break;
        case 4: host.window_command(Command::CloseMain); break;
        case 5: host.window_command(Command::Minimize); break;
        case 6: host.window_command(Command::ToggleMaximized); break;
        default: host.window_command(Command::RaiseAll); break;
    }
}

// Draws one menu level and calls itself for each open submenu. Only the strip's handles are
// followed, so the entries must stay unchanged until the call returns. Choosing an item merely
// posts its id, which leaves the menu intact during the walk.
void draw_entries(const StripBackend& strip, osbridge::menubar::Backend::Menu menu, host::Host& host) {
    const auto& entries = strip.menu(menu).entries;
    for (size_t i = 0; i < entries.size(); ++i) {
        const StripEntry& entry = strip.entry(entries[i]);
        // ImGui derives a widget's identity from its label, so the index keeps two entries with
        // the same title in one menu apart.
        ImGui::PushID(static_cast<int>(i));
        switch (entry.kind) {
            case Kind::Item: {
                // ImGui only displays the shortcut text and does not react to the key;
                // take_key_equivalent does that. The string is a local because its buffer has to
                // outlive the MenuItem call.
                std::string shortcut = entry.key ? osbridge::menubar::accelerator_text(*entry.key) : std::string();
                bool chosen =
                    ImGui::MenuItem(entry.title.c_str(), entry.key ? shortcut.c_str() : nullptr, false, entry.enabled);
                widgets::report_item(ItemKind::MenuItem, entry.title);
                if (chosen) app::menu_event_hook(entry.id);
                break;
            }
            case Kind::Check: {
                // The mark is passed by value, so a click does not flip it here. It changes once
                // the command has been applied and the bar is rebuilt from the settings.
                bool chosen = ImGui::MenuItem(entry.title.c_str(), nullptr, entry.checked, entry.enabled);
                widgets::report_item(ItemKind::Check, entry.title);
                if (chosen) app::menu_event_hook(entry.id);
                break;
            }
            case Kind::Submenu: {
                bool open = ImGui::BeginMenu(entry.title.c_str());
                widgets::report_item(ItemKind::Menu, entry.title);
                // EndMenu may be called only when BeginMenu returned true, so it belongs inside
                // this branch, after the children.
                if (open) {
                    widgets::ReportScope scope(entry.title);
                    draw_entries(strip, entry.submenu, host);
                    ImGui::EndMenu();
                }
                break;
            }
            case Kind::Predefined: {
                bool chosen = ImGui::MenuItem(entry.title.c_str(), nullptr, false, entry.enabled);
                widgets::report_item(ItemKind::MenuItem, entry.title);
                if (chosen && entry.enabled) perform_predefined(entry.predefined, host);
                break;
            }
            case Kind::Separator: ImGui::Separator(); break;
        }
        ImGui::PopID();
    }
}

}  // namespace

// Needs an ImGui window in progress, since position and width are taken from it. On return the
// layout cursor is below the strip, ready for the next panel.
float draw_menu_strip(osbridge::menubar::MenuBar& bar, host::Host& host) {
    // With a backend of another kind there is nothing to draw: the result is 0 and the cursor has
    // not been moved.
    const auto* strip = dynamic_cast<const StripBackend*>(&bar.backend());
    if (strip == nullptr) return 0;
    const WindowPalette& palette = window_palette(host::dark());
    // Edge to edge at the top of the window, above the toolbar and in its fill.
    ImVec2 origin = ImGui::GetWindowPos();
    ImVec2 restore = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(origin);
    float height = ImGui::GetFrameHeight();
    ImGui::PushStyleColor(ImGuiCol_MenuBarBg, palette[0].vec());
    ImGui::PushStyleColor(ImGuiCol_ChildBg, palette[0].vec());
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8 * host::ui_scale(), 0));
    if (ImGui::BeginChild(
            "##menu_strip", ImVec2(ImGui::GetWindowWidth(), height), false,
            ImGuiWindowFlags_MenuBar | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
        if (ImGui::BeginMenuBar()) {
            for (size_t i = 0; i < strip->top_menus().size(); ++i) {
                const auto& menu = strip->menu(strip->top_menus()[i]);
                ImGui::PushID(static_cast<int>(i));
                bool open = ImGui::BeginMenu(menu.title.c_str());
                widgets::report_item(ItemKind::Menu, menu.title);
                if (open) {
                    widgets::ReportScope scope(menu.title);
                    draw_entries(*strip, strip->top_menus()[i], host);
                    ImGui::EndMenu();
                }
                ImGui::PopID();
            }
            ImGui::EndMenuBar();
        }
    }
    // ImGui requires EndChild even when BeginChild returned false, unlike EndMenuBar and EndMenu,
    // which are called only after a successful begin.
    ImGui::EndChild();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(2);
    // Puts x back and moves y down only if it would overlap the strip. With the window at y 0 and
    // a strip 20 high, a cursor that was at 8 goes to 20, while one at 30 stays there.
    ImGui::SetCursorScreenPos(ImVec2(restore.x, std::max(restore.y, origin.y + height)));
    return height;
}

// Entries are tried in ascending number and the first match ends the search, so one call posts at
// most one command. If two enabled items share a key, the lower-numbered one wins.
bool take_key_equivalent(osbridge::menubar::MenuBar& bar) {
    const auto* strip = dynamic_cast<const StripBackend*>(&bar.backend());
    if (strip == nullptr) return false;
    ImGuiIO& io = ImGui::GetIO();
    // Walks every built entry; submenus' entries are entries of their own menus.
    for (osbridge::menubar::Backend::Entry e = 0;; ++e) {
        const StripEntry* entry = strip->entry_or_null(e);
        // Entry numbers run without a bound in the loop header; the first number that has no entry
        // is the end of the table and means no key matched.
        if (entry == nullptr) return false;
        if (entry->kind != Kind::Item || !entry->key || !entry->enabled) continue;
        auto code = key_code(entry->key->key);
        // The false argument turns off key repeat, so holding the key down does not run the
        // command again. The code is tested first because it is dereferenced right after.
        if (!code || !ImGui::IsKeyPressed(*code, false) || !modifiers_held(*entry->key, io)) continue;
        app::menu_event_hook(entry->id);
        // Both fields have to change: IsKeyPressed looks at the duration, where 0 means just
        // pressed and a negative value means up, while KeysDown answers whether the key is held.
        // Widgets drawn later in the frame then see neither.
        io.KeysDown[*code] = false;
        io.KeysDownDuration[*code] = -1.0f;
        return true;
    }
}

}  // namespace vitrine::menu

#endif
