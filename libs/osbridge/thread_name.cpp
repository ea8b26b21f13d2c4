/*
 * Sets the calling thread's name through pthreads, from a NUL-terminated copy because a view
 * guarantees no terminator.
 */
#include "osbridge/thread_name.hpp"

#include <pthread.h>

#include <string>

namespace osbridge {

void name_this_thread(std::string_view name) {
#ifdef __APPLE__
    pthread_setname_np(std::string(name).c_str());
#else
    pthread_setname_np(pthread_self(), std::string(name.substr(0, 15)).c_str());
#endif
}

}  // namespace osbridge
