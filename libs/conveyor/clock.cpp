/*
 * Reads the platform's monotonic clock and joins both parts into nanoseconds: 2 s and 5 ns give
 * 2000000005.
 */
#include "conveyor/clock.hpp"

#include <time.h>

namespace conveyor {

Instant monotonic_now() {
    timespec ts{};
#ifdef __APPLE__
    ::clock_gettime(CLOCK_UPTIME_RAW, &ts);
#else
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
#endif
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace conveyor
