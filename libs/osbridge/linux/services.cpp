// Linux: the desktop hands files over through the command line (the desktop entry's actions), so
// installing only keeps the handler, with the same rules of one installation on the main thread.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "osbridge/services.hpp"

namespace osbridge::services {

namespace {

std::atomic<bool> installed{false};

bool on_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

}  // namespace

std::expected<LaunchHandlers, Error> LaunchHandlers::install(ServiceHandler handler) {
    if (!on_main_thread()) return std::unexpected(Error::text("macOS launch handlers require the main thread"));
    if (installed.exchange(true)) return std::unexpected(Error::text("launch handlers already installed"));
    return LaunchHandlers(std::make_unique<NativeReceiver>(std::move(handler)));
}

LaunchHandlers::~LaunchHandlers() {
    if (!receiver_) return;
    if (!on_main_thread()) {
        std::fputs("main-thread launch handler guard\n", stderr);
        std::abort();
    }
    installed.store(false);
    // The receiver goes last: it releases the handler with its launch-channel end.
    receiver_.reset();
}

}  // namespace osbridge::services
