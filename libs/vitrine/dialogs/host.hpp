// The dialogs host: once per frame and window it draws every modal dialog and tool window the window
// has open, in a fixed order (later ones above earlier ones), and carries out what they answer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "conveyor/conveyor.hpp"
#include "vitrine/app/shared.hpp"
#include "vitrine/dialogs/notice.hpp"
#include "vitrine/dialogs/window_dialogs.hpp"
#include "vitrine/palette.hpp"
#include "vitrine/passwords/keychain.hpp"

namespace vitrine::dialogs {

// What the host reaches of the rest of the window: the dialogs other parts of it own, and the
// window's facts and actions its answers need. Each drawing slot is called in its step, only while its
// dialog is open; the default slots draw nothing.
class WindowSlots {
public:
    virtual ~WindowSlots() = default;

    // Step 2: starts the next queued shrink-extract space check when no confirmation shows.
    virtual void start_next_check() {}
    // Step 3: the confirmation, when one shows; drawn as a modal, `topmost` when nothing lies above it.
    virtual bool has_confirmation() const { return false; }
    virtual void confirmation(const WindowPalette&, bool /*topmost*/) {}
    // Step 4: the find window's body, while it is open, and its closing.
    virtual bool has_find_window() const { return false; }
    virtual void find_window(const WindowPalette&) {}
    virtual void close_find_window() {}
    // Step 5: the quick view, with its own window and messages.
    virtual void quick_view(const WindowPalette&) {}
    // Step 8: the wizard's body; its choice (0 create, 1 extract, 2 test, 3 and above browse).
    virtual std::optional<uint8_t> wizard_body(const WindowPalette&) { return std::nullopt; }
    virtual void carry_out_wizard(uint8_t /*choice*/) {}
    // Step 9: the archives the command applies to, the repair window's body (0 repair, 1 recover
    // files, 2 none) and the two jobs it starts.
    virtual std::vector<std::filesystem::path> archives_for_command() const { return {}; }
    virtual uint8_t repair_body(const WindowPalette&, const std::string& /*file_name*/, uint8_t /*format*/,
                                bool /*recovery_record*/) {
        return 2;
    }
    virtual void submit_repair(const std::filesystem::path& /*archive*/, const std::filesystem::path& /*output*/) {}
    virtual void submit_recovery(const std::filesystem::path& /*archive*/, const std::filesystem::path& /*folder*/) {}
    // Step 10: whether the window shows an archive, and the information of its innermost level.
    virtual bool shows_archive() const { return false; }
    virtual void archive_information_body(const WindowPalette&) {}
    // Step 11: the settings pages; true when a setting changed in this frame.
    virtual bool settings_pages(const WindowPalette&) { return false; }
    // Step 12: the About window's body.
    virtual void about_body() {}

    // Runs a failed job again (the notice's Retry).
    virtual void retry_job(uint64_t /*job*/) {}
    // The archive the window shows at the outermost level; none while it shows a folder.
    virtual std::optional<std::filesystem::path> outermost_archive() const { return std::nullopt; }
    // Drops the window's previews and thumbnails so that they are made again (a new default password).
    virtual void reload_previews() {}
    // The job queue the settings' jobs table goes to; none when there is none.
    virtual conveyor::Conveyor* job_queue() { return nullptr; }
    // Hands a changed jobs table to the job queue (before the settings are saved).
    virtual void apply_job_settings(const conveyor::JobSettings& jobs) {
        if (conveyor::Conveyor* queue = job_queue()) queue->apply_settings(jobs);
    }
};

// Where a repair of the archive writes ("{stem}_repaired.{extension}" beside it) and where the
// recovered files go ("{stem}_recovered" beside it).
struct RepairTargets {
    std::filesystem::path repaired, recovered;
};
RepairTargets repair_targets(const std::filesystem::path& archive);

// The toolkit's ids of the hosted modals.
inline constexpr const char* PASSWORD_DIALOG_ID = "password_dialog";
inline constexpr const char* ORGANIZER_ID = "organizer";
inline constexpr const char* ORGANIZER_FORM_ID = "organizer_form";
inline constexpr const char* NOTICE_ID = "notice";

// The host's steps for one window, over its dialog states, its notice and its slots.
void run_host(WindowDialogs& dialogs, std::optional<Notice>& notice, WindowSlots& slots, app::AppShared& shared,
              passwords::Keychain& keychain);

}  // namespace vitrine::dialogs
