// The work after an add dialog's create job has finished: the archive's modification time and
// showing it in its folder, on a short-lived thread. Deleting the sources is the create job's own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "arkiv/model.hpp"
#include "vitrine/jobs/follow_up.hpp"

namespace vitrine::add_dialog {

// The newest-file walk looks at most at one path fewer than this.
inline constexpr uint64_t LATEST_FILE_BUDGET = 200'000;

// The file system as the newest-file walk sees it; tests give their own.
class FileWalker {
public:
    struct Examined {
        bool folder = false;
        arkiv::Timestamp modified;
    };
    virtual ~FileWalker() = default;
    // The item itself, a link not followed; none when it cannot be examined.
    virtual std::optional<Examined> examine(const std::filesystem::path& path) = 0;
    // A folder's entries; none when it cannot be listed.
    virtual std::optional<std::vector<std::filesystem::path>> list(const std::filesystem::path& folder) = 0;
};

FileWalker& system_walker();

// The newest modification time of any file or link under the sources (links count with their own
// time); none when the walk finds no such item.
std::optional<arkiv::Timestamp> latest_time(const std::vector<std::filesystem::path>& sources, FileWalker& walker);

struct AfterCreateHooks {
    FileWalker* walker = nullptr;
    std::function<void(const std::filesystem::path&)> reveal;  // failures are the hook's to ignore
};

// The worker's body: sets the chosen time on every written file (the output alone when the job named
// none), reveals the first one when asked, then asks for a frame.
void after_create_worker(jobs::AfterCreate record, const AfterCreateHooks& hooks);

}  // namespace vitrine::add_dialog
