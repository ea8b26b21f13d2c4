// What a window must still do when one of its jobs ends, the questions of running jobs waiting for
// an answer, and the one way a window submits a job.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "arkiv/context.hpp"
#include "arkiv/model.hpp"
#include "arkiv/update/update.hpp"
#include "conveyor/event.hpp"
#include "conveyor/spec.hpp"

namespace vitrine::window {
struct ArchiveWindow;
}
namespace vitrine::app {
struct AppShared;
}

namespace vitrine::jobs {

// The work left after a create job, filled by the add dialog.
struct AfterCreate {
    std::filesystem::path output;
    std::vector<std::filesystem::path> sources;
    std::optional<arkiv::Password> password;
    // The output's modification time before the job; absent when there was no such file.
    std::optional<arkiv::Timestamp> previous_time;
    // What the finished job wrote (the archive, or its volumes); filled when it finishes.
    std::vector<std::filesystem::path> written;
    bool test_after = false;
    uint8_t archive_time = 0;
    uint8_t when_done = 0;
};

struct JobFollowUp {
    std::optional<std::filesystem::path> open_folder;
    std::optional<std::filesystem::path> reload_archive;
    std::optional<std::filesystem::path> shrink_archive;
    // The window showed the shrink-extracted archive when the job was submitted: it browses the
    // destination once the job has completed.
    bool was_showing_archive = false;
    std::optional<AfterCreate> after_create;
};

// A question of a running job; shown one at a time, first in first out.
struct PendingPrompt {
    uint64_t job = 0;
    conveyor::JobPrompt prompt;
};

// Gives the job its title, submits it, records the window as its owner and keeps the follow-up
// until the job's Finished event; the new job's id.
uint64_t submit_job(window::ArchiveWindow& window, app::AppShared& shared, conveyor::JobSpec spec,
                    JobFollowUp follow_up);
// An Update job of the window's outermost open archive that reopens it when done.
void submit_update(window::ArchiveWindow& window, app::AppShared& shared, std::vector<arkiv::update::UpdateOp> changes);
// The after-create work (the archive's time, revealing it) on its own thread; the create job itself
// deleted the sources.
void start_after_create(window::ArchiveWindow& window, AfterCreate steps);

}  // namespace vitrine::jobs
