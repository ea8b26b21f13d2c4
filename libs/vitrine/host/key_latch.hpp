// Keys as the frames see them. The toolkit reads which keys are down once a frame, so a key pressed
// and let go between two frames would never be seen: while a press since the last frame is unseen,
// every release waits until the next frame has run with its key down, and a chord let go between two
// frames is seen whole. Plain state over the toolkit's key array, without a window.
#pragma once

#include <bitset>
#include <cstddef>
#include <span>

namespace vitrine::host {

class KeyLatch {
public:
    static constexpr size_t KEYS = 512;

    void press(size_t key, std::span<bool, KEYS> down);
    void release(size_t key, std::span<bool, KEYS> down);
    // Before a frame: the releases held back for the last frame take effect now, and those of keys
    // pressed since wait for this one. True when some wait, so that one more frame lets them go.
    bool before_frame(std::span<bool, KEYS> down);

private:
    std::bitset<KEYS> pressed_since_frame_, held_back_, due_;
};

}  // namespace vitrine::host
