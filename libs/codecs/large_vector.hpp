// Reserving room for a large vector that is then filled, such as the central directory of an
// archive of many entries, the entry list made from it, or the block buffers of a parallel encoder.
// On Linux the room is marked for transparent huge pages: filling 60 MiB then costs some thirty page
// faults instead of fifteen thousand, which otherwise take most of the time of listing such an
// archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace codecs {

#if defined(__linux__)
namespace detail {
// madvise over the whole 2 MiB pages inside [p, p + bytes); only a hint, whatever the kernel says.
inline void advise_whole_huge_pages(void* p, size_t bytes, int advice) {
    constexpr uintptr_t HUGE_PAGE = uintptr_t(2) << 20;
    const auto begin = reinterpret_cast<uintptr_t>(p);
    const uintptr_t end = begin + bytes;
    const uintptr_t first = (begin + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1), last = end & ~(HUGE_PAGE - 1);
    if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, advice);
}
}  // namespace detail
#endif

// Marks the whole 2 MiB pages inside [p, p + bytes) for transparent huge pages, for memory about to
// be filled. Only a hint: where the kernel declines, the room stays in ordinary pages.
inline void advise_huge_pages([[maybe_unused]] void* p, [[maybe_unused]] size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    detail::advise_whole_huge_pages(p, bytes, MADV_HUGEPAGE);
#endif
}

// Gives the whole pages inside [p, p + bytes) back to the system, for memory already read and never
// read again, such as the decoded output a reader has handed on; touching them again reads zeros.
// Only whole 2 MiB pages are given back, so that huge pages are not split.
inline void release_pages([[maybe_unused]] void* p, [[maybe_unused]] size_t bytes) {
#if defined(__linux__)
    detail::advise_whole_huge_pages(p, bytes, MADV_DONTNEED);
#endif
}

template <class T>
void reserve_large(std::vector<T>& v, size_t count) {
    v.reserve(count);
    advise_huge_pages(v.data(), v.capacity() * sizeof(T));
}

// Room for memory that is filled as soon as it is made: decoded chunks queued for a reader, file
// pieces queued for a writer, a decoder's dictionary and output buffers. From 2 MiB up it is taken
// in whole 2 MiB pages, aligned and marked for transparent huge pages: fresh memory faulted in 4 KiB
// pages can cost more than the work that fills it (on a virtual machine, a tenth of a second for
// 32 MiB). Freed with std::free; null when the system has no room.
inline void* allocate_for_filling(size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr size_t HUGE_PAGE = size_t(2) << 20;
    if (bytes >= HUGE_PAGE) {
        if (bytes > SIZE_MAX - HUGE_PAGE) return nullptr;
        const size_t whole = (bytes + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
        void* p = std::aligned_alloc(HUGE_PAGE, whole);
        if (p) (void)madvise(p, whole, MADV_HUGEPAGE);
        return p;
    }
#endif
    return std::malloc(bytes ? bytes : 1);
}

struct FreeFilled {
    void operator()(void* p) const noexcept { std::free(p); }
};
// Bytes from allocate_for_filling that give themselves back; null when the system has no room.
using FilledBytes = std::unique_ptr<uint8_t[], FreeFilled>;
inline FilledBytes allocate_filled_bytes(size_t bytes) {
    return FilledBytes(static_cast<uint8_t*>(allocate_for_filling(bytes)));
}

// A standard allocator over allocate_for_filling. Elements are left uninitialised when a vector
// grows, as each is written before it is read.
template <class T>
class FillAllocator {
public:
    using value_type = T;
    FillAllocator() noexcept = default;
    template <class U>
    FillAllocator(const FillAllocator<U>&) noexcept {}

    T* allocate(size_t count) {
        if (void* p = allocate_for_filling(count * sizeof(T))) return static_cast<T*>(p);
        throw std::bad_alloc();
    }
    void deallocate(T* p, size_t) noexcept { std::free(p); }
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <class U>
    friend bool operator==(const FillAllocator&, const FillAllocator<U>&) noexcept {
        return true;
    }
};

// A byte buffer filled as soon as it is made; see FillAllocator.
using FillBuffer = std::vector<uint8_t, FillAllocator<uint8_t>>;

}  // namespace codecs
