// Keys as the frames see them: presses and releases between frames, in the orders xdotool and quick
// typists produce them, against what each frame reads.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "vitrine/host/key_latch.hpp"

namespace {

using vitrine::host::KeyLatch;

constexpr size_t CTRL = 341, A = 65, C = 67;

// A script of events: "+k" press, "-k" release, "|" a frame, which records the keys it sees down
// (of Ctrl, A and C) as a string such as "ctrl+a".
std::vector<std::string> frames(const std::vector<std::string>& script) {
    KeyLatch latch;
    std::array<bool, KeyLatch::KEYS> down{};
    std::vector<std::string> seen;
    auto key = [](const std::string& name) { return name == "ctrl" ? CTRL : name == "a" ? A : C; };
    for (const std::string& step : script) {
        if (step == "|") {
            latch.before_frame(down);
            std::string keys;
            for (auto [code, name] : {std::pair{CTRL, "ctrl"}, {A, "a"}, {C, "c"}})
                if (down[code]) keys += (keys.empty() ? "" : "+") + std::string(name);
            seen.push_back(keys);
        } else if (step[0] == '+') {
            latch.press(key(step.substr(1)), down);
        } else {
            latch.release(key(step.substr(1)), down);
        }
    }
    return seen;
}

TEST(KeyLatch, EveryPressIsSeenWithTheKeysHeldWithIt) {
    struct Case {
        const char* name;
        std::vector<std::string> script;
        std::vector<std::string> seen;
    } cases[] = {
        {"a chord between two frames", {"+ctrl", "+a", "-a", "-ctrl", "|", "|"}, {"ctrl+a", ""}},
        {"held across frames", {"+ctrl", "|", "+a", "|", "-a", "|", "-ctrl", "|"}, {"ctrl", "ctrl+a", "ctrl", ""}},
        // The second chord's Ctrl is down again before the first's release has taken effect.
        {"two chords one after the other",
         {"+ctrl", "+a", "-a", "-ctrl", "|", "+ctrl", "+c", "-c", "-ctrl", "|", "|"},
         {"ctrl+a", "ctrl+c", ""}},
        {"pressed twice before a frame", {"+a", "-a", "+a", "|", "|"}, {"a", "a"}},
        {"a release alone", {"+a", "|", "-a", "|"}, {"a", ""}},
    };
    for (const Case& c : cases) EXPECT_EQ(frames(c.script), c.seen) << c.name;
}

}  // namespace
