/*
 * Connects a running operation to its job's view and to the queue's observers. Progress calls
 * update the view under its lock and then notify through a shared throttle, while questions go out
 * as events and block the calling thread until an answer, a dropped reply or a cancel.
 * Notifications and events are sent after the job's locks are released.
 */
#include "conveyor/progress.hpp"

namespace conveyor {

void JobProgress::set_total(uint64_t bytes) {
    {
        std::lock_guard view(job_->view_mutex);
        job_->view.total = bytes;
    }
    throttled_notify();
}

void JobProgress::set_done(uint64_t bytes) {
    Instant now = job_->clock();
    {
        std::lock_guard timing(job_->timing_mutex);
        std::lock_guard view(job_->view_mutex);
        auto& sample = job_->timing.speed_sample;
        // The first call only sets the base for measuring; the speed changes once SPEED_INTERVAL
        // has passed since the last sample.
        if (!sample) {
            sample.emplace(now, bytes);
        } else if (now >= sample->first && now - sample->first >= SPEED_INTERVAL) {
            double seconds = std::chrono::duration<double>(now - sample->first).count();
            // A count that went backwards gives rate 0 instead of an unsigned wrap. The new rate
            // weighs 0.3 against the old speed: 100 followed by a rate of 200 gives 130.
            double rate = bytes < sample->second ? 0.0 : double(bytes - sample->second) / seconds;
            double& speed = job_->view.speed;
            speed = speed > 0 ? 0.3 * rate + 0.7 * speed : rate;
            sample.emplace(now, bytes);
        }
        job_->view.done = bytes;
    }
    throttled_notify();
}

void JobProgress::set_entry(std::string_view name) {
    std::lock_guard view(job_->view_mutex);
    job_->view.current.assign(name);
}

void JobProgress::throttled_notify() {
    Instant now = job_->clock();
    {
        std::lock_guard timing(job_->timing_mutex);
        auto& last = job_->timing.last_notification;
        // A clock reading earlier than the last notification also counts as too soon.
        if (last && (now < *last || now - *last < NOTIFY_INTERVAL)) return;
        last = now;
    }
    shared_->notify();
}

template <class Answer, class MakePrompt>
std::optional<Answer> JobPrompter::ask(MakePrompt make_prompt) {
    auto [reply, answers] = codecs::oneshot_channel<Answer>();
    JobStatus before;
    {
        std::lock_guard view(job_->view_mutex);
        // The status changes before the event goes out, so an observer reacting to the prompt
        // already finds the job waiting.
        before = job_->view.status;
        job_->view.status = JobStatus::WaitingForAnswer;
    }
    shared_->emit(event::Prompt{job_->id, make_prompt(std::move(reply))});

    std::optional<Answer> answer;
    for (;;) {
        // The wait is cut into ANSWER_POLL slices so that a cancel is noticed even when nobody
        // replies.
        auto got = answers.recv_until(std::chrono::steady_clock::now() + ANSWER_POLL);
        if (got) {
            answer = std::move(*got);
            break;
        }
        if (got.error() == codecs::RecvError::Disconnected || job_->control->is_cancelled()) break;
    }

    bool paused = job_->control->state() == arkiv::Control::Paused;
    std::lock_guard view(job_->view_mutex);
    // Restores the status only if it is still the one set above, so a change made during the wait
    // is not overwritten. A job paused before the question but no longer paused now goes to
    // Running.
    if (job_->view.status == JobStatus::WaitingForAnswer) {
        if (paused)
            job_->view.status = JobStatus::Paused;
        else if (before == JobStatus::Paused || before == JobStatus::WaitingForAnswer)
            job_->view.status = JobStatus::Running;
        else
            job_->view.status = before;
    }
    return answer;
}

std::optional<arkiv::Password> JobPrompter::password(const arkiv::PasswordRequest& request) {
    // The preset serves only the first attempt; later attempts ask, as repeating it would bring
    // the same password again.
    if (request.attempt == 0 && preset_) return preset_;
    auto answer = ask<std::optional<arkiv::Password>>([&](codecs::Sender<std::optional<arkiv::Password>> reply) {
        return JobPrompt(PasswordPrompt{request.archive, request.entry, request.attempt, std::move(reply)});
    });
    // No reply at all and a reply without a password both end up as an absent password.
    if (!answer) return std::nullopt;
    return std::move(*answer);
}

arkiv::OverwriteChoice JobPrompter::overwrite(const arkiv::OverwriteRequest& request) {
    {
        std::lock_guard lock(remembered_mutex_);
        if (remembered_) return *remembered_;
    }
    auto answer = ask<arkiv::OverwriteChoice>([&](codecs::Sender<arkiv::OverwriteChoice> reply) {
        return JobPrompt(OverwritePrompt{request, std::move(reply)});
    });
    if (!answer) return arkiv::OverwriteChoice::Cancel;
    auto choice = uint8_t(*answer);
    // Values 3 to 5 are the for-all forms of 0 to 2, so 4 is remembered and returned as 1, and
    // later calls return it without asking.
    if (choice >= 3 && choice <= 5) {
        auto for_all = arkiv::OverwriteChoice(choice - 3);
        std::lock_guard lock(remembered_mutex_);
        remembered_ = for_all;
        return for_all;
    }
    return *answer;
}

}  // namespace conveyor
