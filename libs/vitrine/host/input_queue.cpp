#include "vitrine/host/input_queue.hpp"

#include <algorithm>

#include "codecs/secure.hpp"

namespace vitrine::host {

InputQueue::~InputQueue() {
    for (InputEvent& event : events_) codecs::secure_wipe(&event, sizeof event);
}

void InputQueue::hold_typing(std::span<const uint32_t> handed_back, double until) {
    // No wait begins: the letters stay with the frame that took them, as they would with no field asked for.
    if (wait_ran_out_) return;
    for (auto it = handed_back.rbegin(); it != handed_back.rend(); ++it) events_.push_front(InputEvent::character(*it));
    if (!held_until_) held_until_ = until;
}

std::vector<InputEvent> InputQueue::take_frame(bool field_has_keyboard, double now) {
    if (field_has_keyboard) {
        held_until_.reset();
        wait_ran_out_ = false;
    } else if (held_until_ && now >= *held_until_) {
        held_until_.reset();
        wait_ran_out_ = true;
    }
    std::vector<InputEvent> taken;
    taken.reserve(events_.size());  // no copy of a letter left behind in a grown vector's old room
    std::vector<int> keys_changed, buttons_changed;
    bool typed = false, key_pressed = false;
    auto changed = [](const std::vector<int>& codes, int code) { return std::ranges::find(codes, code) != codes.end(); };
    while (!events_.empty()) {
        InputEvent& next = events_.front();
        bool later = false;
        switch (next.kind) {
            // A key after text waits: the field takes the text before the key acts on it. So does a
            // release after a press: Ctrl let go right after the L it held is still down when the
            // frame sees the L. A press waits for the field, as letters do; a release goes on, so
            // that no key stays down, and repeats, while the field is awaited.
            case InputEvent::Kind::Key:
                later = changed(keys_changed, next.code) || typed || (!next.down && key_pressed) ||
                        (next.down && held_until_.has_value());
                break;
            case InputEvent::Kind::Button: later = changed(buttons_changed, next.code); break;
            case InputEvent::Kind::Pointer: later = !buttons_changed.empty(); break;
            case InputEvent::Kind::Character: later = held_until_.has_value(); break;
        }
        if (later) break;
        if (next.kind == InputEvent::Kind::Key) {
            keys_changed.push_back(next.code);
            key_pressed = key_pressed || next.down;
        }
        if (next.kind == InputEvent::Kind::Button) buttons_changed.push_back(next.code);
        if (next.kind == InputEvent::Kind::Character) typed = true;
        taken.push_back(next);
        // A password's letters stay nowhere but in the field they went to.
        codecs::secure_wipe(&next, sizeof next);
        events_.pop_front();
    }
    return taken;
}

}  // namespace vitrine::host
