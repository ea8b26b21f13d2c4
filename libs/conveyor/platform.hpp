// The little the queue asks of the platform for its threads.
#pragma once

namespace conveyor::platform {

// Names the calling thread (at most 15 characters show on Linux).
void name_this_thread(const char* name);
// Background priority for the calling thread: on macOS the Darwin background class (CPU and I/O
// throttled together); elsewhere nice 19 and the idle I/O class. Failures leave the thread as it is.
void lower_thread_priority();

}  // namespace conveyor::platform
