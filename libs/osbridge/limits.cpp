/*
 * Raises the soft limit on open files, with the choice of value kept apart from the system calls.
 */
#include "osbridge/limits.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include <spdlog/spdlog.h>

namespace osbridge {

// Soft 256 and hard 4096 give 4096; soft 1024 with an unlimited hard limit gives 10240; soft 10240
// gives none.
std::optional<uint64_t> wanted_open_file_limit(uint64_t soft, uint64_t hard, bool hard_unlimited) {
    constexpr uint64_t cap = 10240;
    uint64_t wanted = hard_unlimited ? cap : std::min(hard, cap);
    if (wanted <= soft) return std::nullopt;
    return wanted;
}

void raise_open_file_limit() {
    struct rlimit lim {};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
    bool soft_unlimited = lim.rlim_cur == RLIM_INFINITY;
    if (soft_unlimited) return;
    auto wanted = wanted_open_file_limit(lim.rlim_cur, lim.rlim_max, lim.rlim_max == RLIM_INFINITY);
    if (!wanted) return;
    // Only the soft value changes; the hard limit is written back as it was read.
    lim.rlim_cur = rlim_t(*wanted);
    if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) {
        int err = errno;
        if (auto log = spdlog::get("osbridge"))
            log->warn("cannot raise open file limit: {} (os error {})", std::strerror(err), err);
    }
}

}  // namespace osbridge
