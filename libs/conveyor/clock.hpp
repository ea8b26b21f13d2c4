// The queue's notion of time: a monotonic clock that stands still while the machine sleeps, so a
// job's elapsed time and speed leave out the time the lid was closed. Tests inject their own.
#pragma once

#include <chrono>
#include <functional>

namespace conveyor {

// Time since an arbitrary start.
using Instant = std::chrono::nanoseconds;
using Clock = std::function<Instant()>;

Instant monotonic_now();

}  // namespace conveyor
