// The portable half of the keychain: the ids of saved passwords.
#include "osbridge/keychain.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include <fmt/format.h>

namespace osbridge::keychain {

std::string new_password_id() {
    // The smallest number the next id may carry: ids made within one clock tick still differ.
    static std::atomic<uint64_t> next_floor{0};
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    uint64_t now = since_epoch.count() < 0
                       ? 0
                       : uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
    uint64_t floor = next_floor.load();
    uint64_t number = 0;
    do {
        number = std::max(now, floor);
    } while (!next_floor.compare_exchange_weak(floor, number + 1));
    return fmt::format("pw-{}-{}", number, ::getpid());
}

}  // namespace osbridge::keychain
