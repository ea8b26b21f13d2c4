// Drawing the jobs of a window: the progress bar and row, the prompt frame with its two questions,
// the tasks popup and the job window's two views. Thin layers over the plain views and answers of
// view.hpp, prompts.hpp and tasks.hpp; every button, field and text is recorded for the UI report.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "conveyor/event.hpp"
#include "conveyor/job.hpp"
#include "vitrine/jobs/prompts.hpp"
#include "vitrine/jobs/view.hpp"
#include "vitrine/viewer/action.hpp"
#include "vitrine/palette.hpp"

namespace vitrine::window {
struct ArchiveWindow;
}
namespace vitrine::app {
struct AppShared;
}

namespace vitrine::jobs {

// The full available width, 8 points high: a determinate fill (at least 8 points once above 0) or a
// sliding segment, with its glow and, while it runs, a shine; frames every 33 ms while it moves.
void progress_bar(bool determinate, Color colour, Color track, bool animate, float fraction);

// A labelled button of the job rows: the glyph and the label in the colour, at least 104 x 32 points;
// a danger-coloured button gets a tint of its colour. True when clicked (never while disabled).
bool icon_button(const char* glyph, const char* label, Color colour, const WindowPalette& palette, bool enabled = true);

// The large row of one job; the button clicked in this frame.
std::optional<ProgressAction> progress_row(const JobView& view, const WindowPalette& palette, size_t waiting);

// The body of the window's progress panel, 440 points wide: the front question, then the job's row.
std::optional<ProgressAction> progress_panel(window::ArchiveWindow& window, app::AppShared& shared, const JobView* view,
                                             size_t waiting, const WindowPalette& palette);

// The front question of the window's queue in its frame; an answer given in this frame is delivered
// at once, and a password field that goes is wiped from the toolkit.
void show_prompt(window::ArchiveWindow& window, app::AppShared& shared, const WindowPalette& palette);
std::optional<arkiv::OverwriteChoice> overwrite_prompt(const arkiv::OverwriteRequest& question,
                                                       const WindowPalette& palette, bool& apply_to_all);
// shake: the header's offset in points (0 for a first asking).
std::optional<PasswordAnswer> password_prompt(const conveyor::PasswordPrompt& question, const WindowPalette& palette,
                                              float shake, PromptPassword& field);

// The tasks popup's body over the listed jobs; true when it should close (a job was brought back into
// the window).
bool tasks_popup(app::AppShared& shared, const std::vector<conveyor::JobSnapshot>& listed, const WindowPalette& palette,
                 std::vector<viewer::Action>& window_actions);

}  // namespace vitrine::jobs
