// What all archive windows share: the settings, the job queue and the job sets, the session's
// passwords and the requests for new windows. Only the main thread touches it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "arkiv/context.hpp"
#include "conveyor/conveyor.hpp"
#include "vitrine/drives/drive_list.hpp"
#include "vitrine/launch_request.hpp"
#include "vitrine/settings/model.hpp"

namespace vitrine::app {

// The session's default password; its text lives in zeroing storage.
struct DefaultPassword {
    arkiv::Password password;
    std::optional<std::filesystem::path> archive;  // the outermost archive open when it was set
    bool encrypt_names = false;
    bool zip_legacy = false;
    bool for_all_archives = false;
};

// Password texts are kept in zeroing storage, so they are overwritten over their whole capacity when
// released or replaced.
struct AppShared {
    settings::Settings settings;
    drives::DriveListState drives;
    // The job queue; its event channel is read here only, once per frame (App::update).
    std::shared_ptr<conveyor::Conveyor> jobs;
    std::vector<LaunchRequest> window_requests;
    std::optional<DefaultPassword> default_password;
    std::optional<std::string> settings_error;
    std::map<std::string, arkiv::Password> session_passwords;
    std::set<std::string> default_password_failed;
    std::map<uint64_t, uint64_t> job_windows;                       // job id -> the window that submitted it
    std::set<uint64_t> hidden_jobs;                                 // shown in no task list any more
    std::map<uint64_t, std::vector<conveyor::Event>> window_inbox;  // job events of this frame, by window
    uint64_t next_window_id = 1;
    uint64_t temp_counter = 1;
    bool has_extra_windows = false;

    // The window that owns a job: its submitter, else the main window.
    uint64_t job_owner(uint64_t job) const;
};

}  // namespace vitrine::app
