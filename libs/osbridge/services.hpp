// Work that reaches the program from the desktop rather than its command line: the Services
// actions and the open-documents event. Every route ends in one callback, the ServiceHandler,
// with absolute paths and the action asked for.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "osbridge/error.hpp"

namespace osbridge::services {

enum class ServiceAction : uint8_t {
    Compress = 0,
    ExtractHere = 1,
    ExtractToFolder = 2,
    ShrinkExtractHere = 3,
    OpenWith = 4
};

// Called on the main thread with a non-empty list of absolute paths; gives success or the text to
// hand back to the desktop.
using ServiceHandler =
    std::function<std::expected<void, Error>(const std::vector<std::filesystem::path>& paths, ServiceAction action)>;

// The object the desktop's calls reach; it owns the handler.
class NativeReceiver {
public:
    explicit NativeReceiver(ServiceHandler handler) : handler_(std::move(handler)) {}
    // An empty list gives "No files were supplied" without calling the handler; a handler that
    // throws gives "Zarnik could not queue the request".
    std::expected<void, Error> dispatch(const std::vector<std::filesystem::path>& paths, ServiceAction action) const;

private:
    ServiceHandler handler_;
};

// The installed handlers; at most one set exists in the process at a time. Destroying it takes
// them down again, which must happen on the main thread (anywhere else it stops the program).
class LaunchHandlers {
public:
    // Fails with "macOS launch handlers require the main thread" off the main thread and with
    // "launch handlers already installed" while another set is installed.
    static std::expected<LaunchHandlers, Error> install(ServiceHandler handler);

    LaunchHandlers(LaunchHandlers&&) noexcept = default;
    LaunchHandlers& operator=(LaunchHandlers&&) = delete;
    LaunchHandlers(const LaunchHandlers&) = delete;
    ~LaunchHandlers();

    const NativeReceiver& receiver() const { return *receiver_; }

private:
    explicit LaunchHandlers(std::unique_ptr<NativeReceiver> receiver) : receiver_(std::move(receiver)) {}
    std::unique_ptr<NativeReceiver> receiver_;  // empty once moved from
};

// The absolute path a local file URL names ("file:///a%20b", "file://localhost/a"), percent escapes
// decoded and nothing else normalised. Other hosts, "%00", paths of 4096 bytes or more and relative
// paths are refused with the text the desktop is given.
std::expected<std::filesystem::path, Error> file_url_to_path(std::string_view url);

}  // namespace osbridge::services
