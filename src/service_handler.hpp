// The handler the desktop's Services and open-documents calls end in: it turns each call into
// launch requests on the GUI's launch channel and wakes the GUI.
#pragma once

#include <memory>
#include <vector>

#include "codecs/channel.hpp"
#include "conveyor/conveyor.hpp"
#include "launch_request.hpp"
#include "osbridge/services.hpp"

namespace zarnik {

// The requests one call asks for: one Add (with the dialog) or one Extract for all paths, or one
// Open per path; paths are taken as they are (they are absolute).
std::vector<LaunchRequest> service_requests(const std::vector<std::filesystem::path>& paths,
                                            osbridge::services::ServiceAction action);

// Sends the requests in order; when the GUI's receiving end is gone it stops with "Zarnik is
// shutting down". After the last send it wakes the GUI through the job queue while that exists.
osbridge::services::ServiceHandler service_handler(codecs::Sender<LaunchRequest> launches,
                                                   std::weak_ptr<conveyor::Conveyor> jobs);

}  // namespace zarnik
