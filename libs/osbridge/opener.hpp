// Handing files and folders to the desktop: opening them with their default application and
// showing them in the file manager. Neither waits on the caller's thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace osbridge {

// Opens a path or URL with its default application on a helper thread; `done` is called there
// with the outcome (the failure's text).
void open_with_default_app(std::string target, std::function<void(std::expected<void, std::string>)> done);

// Shows the item selected in the file manager, without waiting.
void reveal_in_finder(std::filesystem::path path);

}  // namespace osbridge
