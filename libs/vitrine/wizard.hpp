// The wizard: the four main tasks offered to someone who does not know where to start, and what
// each choice leads to.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vitrine/palette.hpp"

namespace vitrine::host {
class Host;
}
namespace vitrine::window {
struct ArchiveWindow;
}
namespace vitrine::app {
struct AppShared;
}

namespace vitrine {

// The title the dialogs host gives the wizard's window: the magic-wand glyph (U+E6B6), two spaces.
inline constexpr std::string_view wizard_title = "\xee\x9a\xb6  Wizard";

struct WizardChoice {
    std::string_view glyph;  // one icon-font character, UTF-8
    std::string_view title;
    std::string_view subtitle;
    size_t palette_entry;
};

// Create, extract, test, browse: in the order they are shown; an answer is an index into it.
std::span<const WizardChoice> wizard_choices();
// The choices' colours in the given palette.
std::array<Color, 4> wizard_colors(const WindowPalette& palette);

// Draws the wizard's content; `answer` is set to the index of the choice clicked in this frame.
void wizard_window(const std::array<Color, 4>& colors, std::optional<size_t>& answer);

// The system's file pickers as the wizard uses them: several files, or one; empty or none when
// cancelled. The dialogs host passes the native ones; tests pass their own.
struct WizardPickers {
    std::function<std::vector<std::filesystem::path>()> pick_files;
    std::function<std::optional<std::filesystem::path>()> pick_file;
};

// What is left for the caller to do after an answer: browsing is an action of the window.
enum class WizardFollowUp { None, OpenArchiveDialog };

// The wizard closes whatever happens; then create asks for files and replaces the add dialog with
// one for them, extract asks for one archive and opens the extract sheet for it, test asks for one
// and submits a test job for it, browse is left to the open-archive dialog.
WizardFollowUp answer_wizard(window::ArchiveWindow& window, host::Host& host, app::AppShared& shared, size_t choice,
                             const WizardPickers& pickers);

}  // namespace vitrine
