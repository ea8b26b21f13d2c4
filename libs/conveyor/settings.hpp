// The jobs settings and the rules that turn them into job slots and thread counts.
#pragma once

#include <cstdint>
#include <optional>

namespace conveyor {

struct JobSettings {
    uint64_t max_parallel = 2;               // the most jobs that run at once
    std::optional<uint32_t> threads_per_job;  // absent: automatic
    bool sequential = false;                  // one job at a time, whatever max_parallel says
    std::optional<uint64_t> memory_limit;     // bytes, handed to every job's operation
    bool low_priority = false;                // jobs run on their own background-priority thread
    bool operator==(const JobSettings&) const = default;
};

inline constexpr uint64_t MAX_PERMITS = 32;

// The number of job slots: 1 when sequential or max_parallel is 0, else max_parallel up to 32.
uint64_t permits(const JobSettings& settings);

// threads_per_job when set, else the processors divided among the slots, at least 1. processors is
// what sysconf reports; 0 or less stands for an unreadable count and is taken as 4.
uint32_t job_threads(const JobSettings& settings, long processors);

// The processors this process may run on: the count of its affinity mask, else the online count as
// sysconf gives it (-1 when neither can be read).
long online_processor_count();

}  // namespace conveyor
