// Reserving room for a large vector that is then filled, such as the central directory of an
// archive of many entries, the entry list made from it, or the block buffers of a parallel encoder.
// On Linux the room is marked for transparent huge pages: filling 60 MiB then costs some thirty page
// faults instead of fifteen thousand, which otherwise take most of the time of listing such an
// archive.
#pragma once

#include <cstddef>
#include <cstdint>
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

}  // namespace codecs
