// The GUI's entry: opens the main window and runs until it closes.
#pragma once

#include <expected>
#include <memory>

#include "codecs/channel.hpp"
#include "conveyor/conveyor.hpp"
#include "vitrine/host/host.hpp"
#include "vitrine/launch_request.hpp"
#include "vitrine/settings/model.hpp"

namespace vitrine {

// The main window is the task-only window when the first request only submits jobs, else the
// normal window; the first request is handed to it. jobs is the only strong reference to the job
// queue, so the queue shuts down when the GUI returns; launches carries the requests of later
// launches and of the desktop, and closing it (when the GUI returns) tells their senders so.
std::expected<void, host::Error> run(settings::Settings settings, const LaunchRequest& first,
                                     std::shared_ptr<conveyor::Conveyor> jobs,
                                     codecs::Receiver<LaunchRequest> launches);

}  // namespace vitrine
