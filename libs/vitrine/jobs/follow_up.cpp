/*
 * Starts work on behalf of a window. Jobs go to the shared queue through submit_job, which records
 * under the new job's id both the window it belongs to and what should follow it; submit_update
 * builds an update job from the open archive and takes the same path. The steps after a creation
 * bypass the queue and run on a thread of their own.
 */
#include "vitrine/jobs/follow_up.hpp"

#include <string>
#include <thread>
#include <utility>

#include "osbridge/desktop.hpp"
#include "vitrine/add_dialog/after_create.hpp"
#include "vitrine/app/shared.hpp"
#include "vitrine/window/archive_window.hpp"
#include "vitrine/window/passwords.hpp"

namespace vitrine::jobs {

namespace {

// Each job type needs a branch here: without one the lambda returns nothing for that type, and
// std::visit does not compile because its return types differ.
std::string job_title(const conveyor::JobSpec& spec) {
    return std::visit(
        [](const auto& job) {
            using J = std::decay_t<decltype(job)>;
            if constexpr (std::is_same_v<J, conveyor::ExtractJob>)
                return "Extracting " + conveyor::display_name(job.archive);
            if constexpr (std::is_same_v<J, conveyor::ShrinkExtractJob>)
                return "Shrink-extracting " + conveyor::display_name(job.archive);
            if constexpr (std::is_same_v<J, conveyor::CreateJob>)
                return "Creating " + conveyor::display_name(job.output);
            if constexpr (std::is_same_v<J, conveyor::TestJob>) return "Testing " + conveyor::display_name(job.archive);
            if constexpr (std::is_same_v<J, conveyor::UpdateJob>)
                return "Updating " + conveyor::display_name(job.archive);
            if constexpr (std::is_same_v<J, conveyor::RepairJob>)
                return "Repairing " + conveyor::display_name(job.archive);
        },
        spec);
}

}  // namespace

uint64_t submit_job(window::ArchiveWindow& window, app::AppShared& shared, conveyor::JobSpec spec,
                    JobFollowUp follow_up) {
    // Built before the submit, which moves the spec away.
    std::string title = job_title(spec);
    uint64_t id = shared.jobs->submit(std::move(spec), std::move(title));
    shared.job_windows[id] = window.id;
    window.job_follow_ups.insert_or_assign(id, std::move(follow_up));
    return id;
}

void submit_update(window::ArchiveWindow& window, app::AppShared& shared,
                   std::vector<arkiv::update::UpdateOp> changes) {
    // With no archive open there is nothing to update, and the changes are dropped.
    if (window.path_stack.empty()) return;
    // The first level of the stack is the one updated and reloaded, however deep the window has
    // gone.
    const viewer::ArchiveLevel& outer = window.path_stack.front();
    conveyor::UpdateJob job;
    job.archive = outer.path;
    job.changes = std::move(changes);
    job.options.format = uint8_t(outer.info.format);
    job.options.level = 5;
    job.options.method = arkiv::Method::Automatic;
    job.options.solid = outer.info.format == arkiv::Format::SevenZip || outer.info.format == arkiv::Format::Rar;
    job.options.encrypt_names = outer.info.names_encrypted;
    job.options.password = window::password_or_session(outer.password, shared, outer.path);
    submit_job(window, shared, std::move(job), JobFollowUp{.reload_archive = outer.path});
}

void start_after_create(window::ArchiveWindow&, AfterCreate steps) {
    // The thread owns the steps and captures nothing of the window, so the window may close while
    // it runs. It is detached, so nothing waits for it; the lambda is mutable so that the steps
    // can be moved on to the worker.
    std::thread([steps = std::move(steps)]() mutable {
        add_dialog::AfterCreateHooks hooks{
            .walker = &add_dialog::system_walker(),
            .reveal = [](const std::filesystem::path& file) { (void)osbridge::reveal_in_finder(file); },
        };
        add_dialog::after_create_worker(std::move(steps), hooks);
    }).detach();
}

}  // namespace vitrine::jobs
