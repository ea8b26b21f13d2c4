// Whether the temporary folder is available, asked off the frame: a folder on a dead network mount
// can take minutes to answer a metadata query, and the page that shows it is drawn every frame.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "vitrine/dialogs/settings_pages.hpp"

namespace vitrine::dialogs {

class FolderProbe {
public:
    // `is_folder` runs on a thread of its own and may block; the default asks the file system
    // whether the path is an existing folder, any failure counting as no.
    explicit FolderProbe(std::function<bool(const std::filesystem::path&)> is_folder = {});

    // The last answer for the folder, kept for a second; while there is none for it, Checking. A
    // missing or older answer starts a query unless one for the same folder is still out; a query
    // for a folder no longer asked about is left to finish and its answer dropped. The answer's
    // arrival asks for a frame.
    FolderState state(const std::filesystem::path& folder, double now);

    static constexpr double FRESH_SECONDS = 1.0;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace vitrine::dialogs
