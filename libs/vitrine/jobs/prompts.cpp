/*
 * Builds the user's answers to the questions of running jobs and delivers them. overwrite_choice
 * and unlock make the two kinds of answer, and entry_is_newer compares times for an overwrite
 * question. answer_front_prompt takes the oldest prompt off the window's queue and sends the
 * answer through the reply that the prompt itself carries.
 */
#include "vitrine/jobs/prompts.hpp"

#include <utility>

#include "vitrine/app/shared.hpp"
#include "vitrine/window/archive_window.hpp"

namespace vitrine::jobs {

arkiv::OverwriteChoice overwrite_choice(OverwriteButton button, bool apply_to_all) {
    using arkiv::OverwriteChoice;
    switch (button) {
        case OverwriteButton::Overwrite:
            return apply_to_all ? OverwriteChoice::OverwriteAll : OverwriteChoice::Overwrite;
        case OverwriteButton::Skip: return apply_to_all ? OverwriteChoice::SkipAll : OverwriteChoice::Skip;
        case OverwriteButton::Rename: return apply_to_all ? OverwriteChoice::RenameAll : OverwriteChoice::Rename;
        case OverwriteButton::Cancel: return OverwriteChoice::Cancel;
    }
    return OverwriteChoice::Cancel;
}

bool entry_is_newer(const arkiv::OverwriteRequest& request) {
    const std::optional<arkiv::Timestamp>& entry = request.entry.modified;
    const std::optional<arkiv::Timestamp>& existing = request.existing_modified;
    // With either time missing there is nothing to compare, so the entry does not count as newer.
    if (!entry || !existing) return false;
    // Nanoseconds decide only when the seconds tie: 10 s 5 ns is newer than 10 s 3 ns. Equal times
    // are not newer.
    if (entry->seconds != existing->seconds) return entry->seconds > existing->seconds;
    return entry->nanoseconds > existing->nanoseconds;
}

PasswordAnswer unlock(PromptPassword& field) {
    PasswordAnswer answer{field.text.password(), field.remember};
    field.text.clear();
    return answer;
}

void answer_front_prompt(window::ArchiveWindow& window, app::AppShared& shared, PromptAnswer answer) {
    if (window.prompts.empty()) return;
    // Moved out before the pop, which destroys the queue's element; the reply must outlive it.
    PendingPrompt front = std::move(window.prompts.front());
    window.prompts.pop_front();
    window.apply_to_all = false;
    if (auto* question = std::get_if<conveyor::OverwritePrompt>(&front.prompt)) {
        if (auto* choice = std::get_if<arkiv::OverwriteChoice>(&answer)) question->reply.send(*choice);
        return;
    }
    auto& question = std::get<conveyor::PasswordPrompt>(front.prompt);
    auto* given = std::get_if<PasswordAnswer>(&answer);
    if (given == nullptr) return;
    // The session's copy is made before the send below moves the password away.
    if (given->password && given->remember)
        shared.session_passwords.insert_or_assign(question.archive, *given->password);
    question.reply.send(std::move(given->password));
}

}  // namespace vitrine::jobs
