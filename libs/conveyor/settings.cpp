#include "conveyor/settings.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>

namespace conveyor {

uint64_t permits(const JobSettings& settings) {
    if (settings.sequential || settings.max_parallel == 0) return 1;
    return std::min(settings.max_parallel, MAX_PERMITS);
}

uint32_t job_threads(const JobSettings& settings, long processors) {
    if (settings.threads_per_job) return *settings.threads_per_job;
    uint64_t cpus = processors > 0 ? uint64_t(processors) : 4;
    return uint32_t(std::max<uint64_t>(1, cpus / permits(settings)));
}

long online_processor_count() {
    // A process confined to some processors (taskset, a container's cpuset) should not plan for all.
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (::sched_getaffinity(0, sizeof mask, &mask) == 0) {
        int count = CPU_COUNT(&mask);
        if (count > 0) return count;
    }
    return ::sysconf(_SC_NPROCESSORS_ONLN);
}

}  // namespace conveyor
