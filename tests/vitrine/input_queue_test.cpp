// Input as the frames see it: keys, buttons, pointer moves and typed letters arriving between frames
// in the orders xdotool, quick typists and slow machines produce, against what each frame takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vitrine/host/input_queue.hpp"

namespace {

using vitrine::host::InputEvent;
using vitrine::host::InputQueue;

constexpr int CTRL = 341, A = 65, C = 67;

// The script's steps: "+k"/"-k" a key (ctrl, a, c) or the button ("b") going down or up, "'x" the
// character x, "@n" the pointer moving to (n, n), "|" a frame, "hold" a frame that asks a field to
// take the keyboard (the letters it took wait for the field), "field" a frame after which a field
// has the keyboard. Each frame gives what it took, in order, such as "+ctrl +a".
std::vector<std::string> frames(const std::vector<std::string>& script) {
    InputQueue queue;
    std::vector<std::string> seen;
    bool field = false;
    double now = 0;
    auto code = [](const std::string& name) { return name == "ctrl" ? CTRL : name == "a" ? A : C; };
    auto named = [](int key) { return key == CTRL ? "ctrl" : key == A ? "a" : "c"; };
    for (const std::string& step : script) {
        if (step == "|" || step == "hold" || step == "field") {
            now += 0.1;
            std::string taken;
            std::vector<uint32_t> typed;
            for (const InputEvent& event : queue.take_frame(field, now)) {
                if (!taken.empty()) taken += ' ';
                switch (event.kind) {
                    case InputEvent::Kind::Key: taken += (event.down ? "+" : "-") + std::string(named(event.code)); break;
                    case InputEvent::Kind::Button: taken += event.down ? "+b" : "-b"; break;
                    case InputEvent::Kind::Character:
                        taken += "'" + std::string(1, char(event.code));
                        typed.push_back(uint32_t(event.code));
                        break;
                    case InputEvent::Kind::Pointer: taken += "@" + std::to_string(int(event.x)); break;
                }
            }
            if (step == "hold") queue.hold_typing(typed, now + 0.45);
            if (step == "field") field = true;
            seen.push_back(taken);
        } else if (step[0] == '\'') {
            queue.push(InputEvent::character(uint32_t(step[1])));
        } else if (step[0] == '@') {
            float at = std::stof(step.substr(1));
            queue.push(InputEvent::pointer(at, at));
        } else if (step.substr(1) == "b") {
            queue.push(InputEvent::button(0, step[0] == '+'));
        } else {
            queue.push(InputEvent::key(code(step.substr(1)), step[0] == '+'));
        }
    }
    return seen;
}

struct Case {
    const char* name;
    std::vector<std::string> script;
    std::vector<std::string> seen;
};

TEST(InputQueue, EveryChangeReachesAFrameInItsOrder) {
    const Case cases[] = {
        {"a chord between two frames", {"+ctrl", "+a", "-a", "-ctrl", "|", "|"}, {"+ctrl +a", "-a -ctrl"}},
        // xdotool lets go of the modifier first.
        {"Ctrl let go before its letter", {"+ctrl", "+a", "-ctrl", "-a", "|", "|"}, {"+ctrl +a", "-ctrl -a"}},
        {"held across frames", {"+ctrl", "|", "+a", "|", "-a", "|", "-ctrl", "|"}, {"+ctrl", "+a", "-a", "-ctrl"}},
        {"two chords one after the other",
         {"+ctrl", "+a", "-a", "-ctrl", "+ctrl", "+c", "-c", "-ctrl", "|", "|", "|", "|"},
         {"+ctrl +a", "-a -ctrl", "+ctrl +c", "-c -ctrl"}},
        {"pressed twice before a frame", {"+a", "-a", "+a", "|", "|", "|"}, {"+a", "-a", "+a"}},
        // A double click between two frames is two clicks, each where it was made.
        {"a double click", {"@5", "+b", "-b", "+b", "-b", "@9", "|", "|", "|", "|", "|"},
         {"@5 +b", "-b", "+b", "-b", "@9"}},
        // The letters go in before the key after them acts.
        {"typed text and Return", {"+a", "'a", "-a", "+c", "'c", "-c", "|", "|", "|"}, {"+a 'a", "-a +c 'c", "-c"}},
        {"nothing arrived", {"|"}, {""}},
    };
    for (const Case& c : cases) EXPECT_EQ(frames(c.script), c.seen) << c.name;
}

TEST(InputQueue, LettersTypedBeforeAFieldHasTheKeyboardWaitForIt) {
    const Case cases[] = {
        // Ctrl+C asks for a field, which is not yet active when "a" and "c" are typed.
        {"the field takes them once it has the keyboard",
         {"+ctrl", "+c", "-c", "-ctrl", "|", "+a", "'a", "-a", "hold", "+c", "'c", "-c", "field", "|", "|", "|"},
         {"+ctrl +c", "-c -ctrl +a 'a", "", "'a", "-a +c 'c", "-c"}},
        // No field comes: the letters go on as they would have.
        {"the wait ends", {"'a", "hold", "|", "|", "|", "|", "|", "|"}, {"'a", "", "", "", "", "'a", ""}},
        {"clicks before the letters go on", {"hold", "+b", "-b", "'a", "+c", "|", "|", "field", "|"},
         {"", "+b", "-b", "", "'a"}},
        // Ctrl+A right after the Ctrl+C that asked for the field selects in the field: the releases
        // go on, the presses wait for it.
        {"a chord waits for the field",
         {"+ctrl", "+c", "hold", "-c", "-ctrl", "+ctrl", "+a", "-a", "-ctrl", "'x", "|", "field", "|", "|"},
         {"+ctrl +c", "-c -ctrl", "", "+ctrl +a", "-a -ctrl 'x"}},
        // A field that asks on every frame, and never has the keyboard, holds the wait to its first end
        // and begins no other.
        {"asking again does not renew the wait",
         {"'a", "hold", "hold", "hold", "hold", "hold", "hold", "+c", "hold", "|"},
         {"'a", "", "", "", "", "'a", "+c", ""}},
    };
    for (const Case& c : cases) EXPECT_EQ(frames(c.script), c.seen) << c.name;
}

}  // namespace
