// Reserving room for a large vector that is then filled, such as the central directory of an
// archive of many entries, the entry list made from it, or the block buffers of a parallel encoder.
// On Linux the room is marked for transparent huge pages: filling 60 MiB then costs some thirty page
// faults instead of fifteen thousand, which otherwise take most of the time of listing such an
// archive.
#pragma once

#include <cstddef>
#include <cstdint>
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

// For buffers of a few MiB that are made, filled at once and handed on, such as decoded chunks
// queued for a reader or file pieces queued for a writer. From 2 MiB up the room is mapped in whole
// 2 MiB pages, aligned and marked for transparent huge pages: fresh memory faulted in 4 KiB pages
// can cost more than the decoding that fills it (on a virtual machine, a tenth of a second for 32
// MiB). Elements are left uninitialised when a vector grows, as each is written before it is read.
template <class T>
class FillAllocator {
public:
    using value_type = T;
    FillAllocator() noexcept = default;
    template <class U>
    FillAllocator(const FillAllocator<U>&) noexcept {}

    T* allocate(size_t count) {
        const size_t bytes = count * sizeof(T);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        if (bytes >= HUGE_PAGE) return static_cast<T*>(map_huge(round_up(bytes)));
#endif
        return static_cast<T*>(::operator new(bytes));
    }
    void deallocate(T* p, size_t count) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        if (count * sizeof(T) >= HUGE_PAGE) {
            (void)munmap(p, round_up(count * sizeof(T)));
            return;
        }
#endif
        ::operator delete(p);
        (void)count;
    }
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

private:
    static constexpr size_t HUGE_PAGE = size_t(2) << 20;
    static size_t round_up(size_t bytes) { return (bytes + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1); }
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Maps one huge page more than asked and gives back the unaligned ends.
    static void* map_huge(size_t bytes) {
        void* mapped = mmap(nullptr, bytes + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) throw std::bad_alloc();
        const auto begin = reinterpret_cast<uintptr_t>(mapped);
        const uintptr_t aligned = (begin + HUGE_PAGE - 1) & ~uintptr_t(HUGE_PAGE - 1);
        if (aligned > begin) (void)munmap(mapped, aligned - begin);
        if (const uintptr_t tail = begin + HUGE_PAGE - aligned; tail > 0)
            (void)munmap(reinterpret_cast<void*>(aligned + bytes), tail);
        (void)madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
        return reinterpret_cast<void*>(aligned);
    }
#endif
};

// A byte buffer filled as soon as it is made; see FillAllocator.
using FillBuffer = std::vector<uint8_t, FillAllocator<uint8_t>>;

}  // namespace codecs
