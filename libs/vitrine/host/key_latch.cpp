#include "vitrine/host/key_latch.hpp"

namespace vitrine::host {

void KeyLatch::press(size_t key, std::span<bool, KEYS> down) {
    down[key] = true;
    pressed_since_frame_.set(key);
    // Pressed again before a release held back for it took effect: the key is down now.
    held_back_.reset(key);
    due_.reset(key);
}

void KeyLatch::release(size_t key, std::span<bool, KEYS> down) {
    // Not only the key pressed since the frame: Ctrl let go right after the W it held must still be
    // down when the frame sees the W.
    if (pressed_since_frame_.any()) held_back_.set(key);
    else down[key] = false;
}

bool KeyLatch::before_frame(std::span<bool, KEYS> down) {
    for (size_t key = 0; key < KEYS; ++key)
        if (due_.test(key)) down[key] = false;
    due_ = held_back_;
    held_back_.reset();
    pressed_since_frame_.reset();
    return due_.any();
}

}  // namespace vitrine::host
