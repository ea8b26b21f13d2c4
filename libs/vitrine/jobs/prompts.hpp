// The questions of running jobs, answered one at a time in the order they came: what the password
// field keeps between frames, what an answer is, and delivering it to the waiting job.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "arkiv/context.hpp"
#include "arkiv/model.hpp"
#include "vitrine/widgets/secret_text.hpp"

namespace vitrine::window {
struct ArchiveWindow;
}
namespace vitrine::app {
struct AppShared;
}

namespace vitrine::jobs {

// The password field of the job prompts: what was typed (zeroing storage) and the remember flag,
// kept across questions; the toolkit id of the field, so its copy of the text can be wiped.
struct PromptPassword {
    widgets::SecretText text;
    bool remember = false;
    uint32_t field_id = 0;
};

struct PasswordAnswer {
    std::optional<arkiv::Password> password;  // none: the user gave up
    bool remember = false;
};
using PromptAnswer = std::variant<arkiv::OverwriteChoice, PasswordAnswer>;

enum class OverwriteButton : uint8_t { Overwrite, Skip, Rename, Cancel };
// The choice a button sends: its "all" form when Apply to all is checked (Cancel has none).
arkiv::OverwriteChoice overwrite_choice(OverwriteButton button, bool apply_to_all);

// Whether the entry being written carries a later time than the file on disk.
bool entry_is_newer(const arkiv::OverwriteRequest& request);

// Unlock: the typed text becomes the password (the field is emptied), with the remember flag.
PasswordAnswer unlock(PromptPassword& field);

// Takes the front question off the window's queue and sends the answer to its job: Apply to all is
// cleared, a password to remember goes into the session under the question's archive label. A job
// that no longer listens loses the answer silently (a password is wiped as it is dropped). An
// answer of the other kind than the question is dropped the same way.
void answer_front_prompt(window::ArchiveWindow& window, app::AppShared& shared, PromptAnswer answer);

}  // namespace vitrine::jobs
