// Input as the frames see it. The toolkit reads which keys and buttons are down, where the pointer is
// and what was typed once a frame, so whatever arrives between two frames is handed over in its
// order, a frame at a time: a frame takes events until one would change again a key or button this
// frame already changed (a press and its release, a double click, a chord let go between two frames
// are all seen), or the pointer would move after a button changed (a click lands where it was made).
// On a slow machine, where several of a person's actions arrive between two frames, none is lost.
//
// Typed text can also wait for a text field: a key or click that asks a field to take the keyboard
// has it a frame or two later, and the letters and keys typed meanwhile belong to that field (Ctrl+A
// right after Ctrl+L selects the address, not the listing's rows). Plain state, without a window or
// the toolkit; the letters it held are wiped once they are handed over.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace vitrine::host {

struct InputEvent {
    enum class Kind : uint8_t { Key, Button, Character, Pointer };
    Kind kind = Kind::Key;
    int code = 0;  // the key, the button or the character's code point
    bool down = false;
    float x = 0, y = 0;  // where the pointer went

    static InputEvent key(int key, bool down) { return {Kind::Key, key, down}; }
    static InputEvent button(int button, bool down) { return {Kind::Button, button, down}; }
    static InputEvent character(uint32_t code_point) { return {Kind::Character, int(code_point)}; }
    static InputEvent pointer(float x, float y) { return {Kind::Pointer, 0, false, x, y}; }
};

class InputQueue {
public:
    InputQueue() = default;
    // Letters still waiting are wiped: they may be a password's.
    ~InputQueue();
    InputQueue(const InputQueue&) = delete;
    InputQueue& operator=(const InputQueue&) = delete;

    void push(const InputEvent& event) { events_.push_back(event); }
    // For a frame that asked a field to take the keyboard: the characters it was handed go back
    // before what is still queued, and characters and key presses wait, with what came after them,
    // until a text field has the keyboard or `until` (a time in seconds) passes, whichever comes
    // first. Asking again while a wait runs keeps its end, and a wait that ran out is not begun again
    // until a field has had the keyboard: a field that asks on every frame and never gets it would
    // otherwise hold every key for as long as it shows.
    void hold_typing(std::span<const uint32_t> handed_back, double until);

    // The events the next frame takes, in order. `field_has_keyboard`: a text field held the
    // keyboard in the last frame.
    std::vector<InputEvent> take_frame(bool field_has_keyboard, double now);
    // Whether events wait for a later frame.
    bool pending() const { return !events_.empty(); }

private:
    std::deque<InputEvent> events_;
    std::optional<double> held_until_;
    bool wait_ran_out_ = false;
};

}  // namespace vitrine::host
