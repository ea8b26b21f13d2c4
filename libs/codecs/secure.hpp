// Storage for secrets: every buffer is overwritten with zeros, spare capacity included, before it
// is freed. Passwords and the buffers key derivations build from them (UTF-16 copies) live here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace codecs {

// Called with each buffer after it is wiped and before it is freed; tests watch it.
using WipeObserver = void (*)(const void* data, size_t bytes);
void set_wipe_observer(WipeObserver observer);
void secure_wipe(void* data, size_t bytes);

template <class T>
struct ZeroingAllocator {
    using value_type = T;
    ZeroingAllocator() = default;
    template <class U>
    ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}
    T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
    void deallocate(T* p, size_t n) noexcept {
        secure_wipe(p, n * sizeof(T));
        ::operator delete(p);
    }
    template <class U>
    bool operator==(const ZeroingAllocator<U>&) const noexcept { return true; }
};

using SecureBytes = std::vector<uint8_t, ZeroingAllocator<uint8_t>>;
using SecureU16 = std::vector<char16_t, ZeroingAllocator<char16_t>>;

inline SecureBytes secure_bytes(std::string_view text) { return SecureBytes(text.begin(), text.end()); }

}  // namespace codecs
