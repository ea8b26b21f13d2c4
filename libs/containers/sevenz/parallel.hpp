// How the 7z facility runs work on threads it does not own: the caller hands in its pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace containers::sevenz {

// Runs body over pieces covering [0, count) on at most `threads` threads and returns when all are done.
using ParallelRun = std::function<void(uint32_t threads, size_t count, const std::function<void(size_t, size_t)>& body)>;

}  // namespace containers::sevenz
