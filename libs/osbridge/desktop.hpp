// Handing files to the desktop: opening one with its default application, showing one in the file
// manager. Neither waits for what the desktop does with it.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "osbridge/error.hpp"

namespace osbridge {

// Opens an absolute path or a URL ("scheme:...") with its default application on a worker thread,
// which calls done with the result once the opener has finished. Anything else is refused.
void open_with_default_app(std::string target, std::function<void(std::expected<void, Error>)> done);

// Shows the item selected in a file manager window (the desktop's FileManager1 service), else
// opens its parent folder. Fails only when nothing can be started.
std::expected<void, Error> reveal_in_finder(const std::filesystem::path& path);

}  // namespace osbridge
