/*
 * Names the calling thread and lowers its priority, with separate branches for macOS and other
 * systems because their calls differ.
 */
#include "conveyor/platform.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace conveyor::platform {

void name_this_thread(const char* name) {
#ifdef __APPLE__
    pthread_setname_np(name);
#else
    pthread_setname_np(pthread_self(), name);
#endif
}

void lower_thread_priority() {
#ifdef __APPLE__
    ::setpriority(PRIO_DARWIN_THREAD, 0, PRIO_DARWIN_BG);
#else
    auto tid = pid_t(::syscall(SYS_gettid));
    ::setpriority(PRIO_PROCESS, id_t(tid), 19);  // per thread on Linux
    // The class sits above the low 13 bits, so the value passed is 3 << 13 = 24576.
    constexpr int IOPRIO_CLASS_IDLE = 3, IOPRIO_CLASS_SHIFT = 13, IOPRIO_WHO_PROCESS = 1;
    ::syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, tid, IOPRIO_CLASS_IDLE << IOPRIO_CLASS_SHIFT);
#endif
}

}  // namespace conveyor::platform
