#include "codecs/secure.hpp"

#include <atomic>
#include <cstring>

namespace codecs {

namespace {
std::atomic<WipeObserver> wipe_observer{nullptr};
}

void set_wipe_observer(WipeObserver observer) { wipe_observer.store(observer); }

void secure_wipe(void* data, size_t bytes) {
    if (!data || bytes == 0) return;
    // explicit_bzero is not removed by the optimiser as a dead store.
    ::explicit_bzero(data, bytes);
    if (auto obs = wipe_observer.load()) obs(data, bytes);
}

}  // namespace codecs
