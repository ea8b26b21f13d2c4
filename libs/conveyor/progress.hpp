// The progress sink and the prompter inside every job's operation context. They are called from the
// thread that runs the operation and from its pool threads, and reach the GUI only through the job's
// view, the change callback and Prompt events.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "arkiv/context.hpp"
#include "conveyor/job.hpp"
#include "conveyor/shared.hpp"

namespace conveyor {

// The speed is recomputed at most this often; the GUI is woken for progress at most this often.
inline constexpr std::chrono::milliseconds SPEED_INTERVAL{250};
inline constexpr std::chrono::milliseconds NOTIFY_INTERVAL{33};
// How often a waiting question looks at the job's control.
inline constexpr std::chrono::milliseconds ANSWER_POLL{100};

class JobProgress final : public arkiv::Progress {
public:
    JobProgress(std::shared_ptr<Job> job, std::shared_ptr<Shared> shared)
        : job_(std::move(job)), shared_(std::move(shared)) {}
    void set_total(uint64_t bytes) override;
    // The speed follows the rate between samples at least 250 ms apart, smoothed 0.3 new to 0.7 old.
    void set_done(uint64_t bytes) override;
    void set_entry(std::string_view name) override;

private:
    void throttled_notify();
    std::shared_ptr<Job> job_;
    std::shared_ptr<Shared> shared_;
};

class JobPrompter final : public arkiv::Prompter {
public:
    JobPrompter(std::optional<arkiv::Password> preset, std::shared_ptr<Job> job, std::shared_ptr<Shared> shared)
        : preset_(std::move(preset)), job_(std::move(job)), shared_(std::move(shared)) {}
    // The first attempt gets the preset password without asking; later ones ask.
    std::optional<arkiv::Password> password(const arkiv::PasswordRequest& request) override;
    // An answer for all files (OverwriteAll, SkipAll, RenameAll) is kept and given to every later
    // question of the job without asking. No answer cancels.
    arkiv::OverwriteChoice overwrite(const arkiv::OverwriteRequest& request) override;

private:
    // Sends the prompt, shows WaitingForAnswer and waits for the reply, giving up when the reply
    // channel is dropped or the job is cancelled.
    template <class Answer, class MakePrompt>
    std::optional<Answer> ask(MakePrompt make_prompt);

    std::optional<arkiv::Password> preset_;
    std::shared_ptr<Job> job_;
    std::shared_ptr<Shared> shared_;
    std::mutex remembered_mutex_;
    std::optional<arkiv::OverwriteChoice> remembered_;
};

}  // namespace conveyor
