/*
 * Turns one call from the desktop into launch requests and puts them on the GUI's launch channel.
 * The handler maps the action and paths to a list, sends that list in order, then notifies the job
 * queue. Notifying comes last, so the requests are already on the channel by then.
 */
#include "service_handler.hpp"

namespace zarnik {

using osbridge::services::ServiceAction;

std::vector<LaunchRequest> service_requests(const std::vector<std::filesystem::path>& paths, ServiceAction action) {
    // A call without paths sends nothing, yet the handler still notifies the queue and reports
    // success.
    if (paths.empty()) return {};
    switch (action) {
        case ServiceAction::Compress:
            return {LaunchAdd{.paths = paths, .output = std::nullopt, .dialog = true, .format = std::nullopt}};
        case ServiceAction::ExtractHere:
            return {LaunchExtract{.paths = paths, .shrink = false, .mode = LaunchExtractMode::Here}};
        case ServiceAction::ExtractToFolder:
            return {LaunchExtract{.paths = paths, .shrink = false, .mode = LaunchExtractMode::ToFolder}};
        case ServiceAction::ShrinkExtractHere:
            return {LaunchExtract{.paths = paths, .shrink = true, .mode = LaunchExtractMode::Here}};
        // Leaves the switch for the loop below, so three paths give three separate requests.
        case ServiceAction::OpenWith: break;
    }
    std::vector<LaunchRequest> requests;
    for (const auto& path : paths) requests.emplace_back(LaunchOpen{path});
    return requests;
}

osbridge::services::ServiceHandler service_handler(codecs::Sender<LaunchRequest> launches,
                                                   std::weak_ptr<conveyor::Conveyor> jobs) {
    // Shared, so that copies of the handler do not count as further senders.
    struct Links {
        codecs::Sender<LaunchRequest> launches;
        std::weak_ptr<conveyor::Conveyor> jobs;
    };
    auto links = std::make_shared<Links>(Links{std::move(launches), std::move(jobs)});
    return [links](const std::vector<std::filesystem::path>& paths,
                   ServiceAction action) -> std::expected<void, osbridge::Error> {
        // The temporary list lives until the loop ends, so its elements can be moved out. A failed
        // send returns before the queue is notified; requests sent earlier are not taken back.
        for (LaunchRequest& request : service_requests(paths, action))
            if (!links->launches.send(std::move(request)))
                return std::unexpected(osbridge::Error::text("Zarnik is shutting down"));
        if (auto jobs = links->jobs.lock()) jobs->notify();
        return {};
    };
}

}  // namespace zarnik
