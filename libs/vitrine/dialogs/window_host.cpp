// The dialogs host in an archive window's frame: the window's side of each slot.
#include <algorithm>

#include "osbridge/dialogs.hpp"
#include "vitrine/about.hpp"
#include "vitrine/app/shared.hpp"
#include "vitrine/dialogs/host.hpp"
#include "vitrine/dialogs/settings_window.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/host/host.hpp"
#include "vitrine/passwords/system_keychain.hpp"
#include "vitrine/theme.hpp"
#include "vitrine/window/archive_window.hpp"
#include "vitrine/window/passwords.hpp"
#include "vitrine/window/slots.hpp"
#include "vitrine/window_jobs.hpp"
#include "vitrine/wizard.hpp"

namespace vitrine::dialogs {

namespace {

// The slots of the window's dialogs that other parts of the window own draw nothing until those
// parts fill them in here.
class ArchiveWindowSlots : public WindowSlots {
public:
    ArchiveWindowSlots(ArchiveWindow& window, host::Host& host, app::AppShared& shared)
        : window_(window), host_(host), shared_(shared) {}

    bool shows_archive() const override { return !window_.path_stack.empty(); }
    void retry_job(uint64_t job) override { vitrine::retry_job(window_, shared_, job); }
    std::optional<std::filesystem::path> outermost_archive() const override {
        const std::filesystem::path* archive = window_.outermost_archive();
        return archive ? std::optional(*archive) : std::nullopt;
    }
    void reload_previews() override {
        window::reset_preview(window_.preview);
        // Pictures that failed (an encrypted entry without its password, say) are asked for again.
        ++*window_.thumbs.generation;
        window_.thumbs.requested.clear();
        std::erase_if(window_.thumbs.cache, [](const auto& entry) { return entry.second.failed(); });
    }
    conveyor::Conveyor* job_queue() override { return shared_.jobs.get(); }
    std::optional<uint8_t> wizard_body(const WindowPalette& palette) override {
        std::optional<size_t> answer;
        wizard_window(wizard_colors(palette), answer);
        return answer ? std::optional(static_cast<uint8_t>(std::min<size_t>(*answer, 3))) : std::nullopt;
    }
    void carry_out_wizard(uint8_t choice) override {
        WizardPickers pickers{[] { return osbridge::dialogs::pick_files(std::nullopt); },
                              [] { return osbridge::dialogs::pick_file(std::nullopt); }};
        if (answer_wizard(window_, host_, shared_, choice, pickers) == WizardFollowUp::OpenArchiveDialog) {
            // The dispatcher ran earlier in this frame: the next frame opens the dialog.
            window_.pending_actions.push_back(viewer::Action::OpenArchiveDialog{});
            host::request_repaint();
        }
    }
    void about_body() override { about_window(host_); }
    bool settings_pages(const WindowPalette&) override {
        SettingsWindowState& state = settings_window_state();
        SettingsServices& services =
            system_settings_services([this](settings::Theme theme) { host_.set_dark(theme_is_dark(theme)); });
        bool changed = false;
        settings_window(state.tab, state.file_types, shared_.settings, changed, services);
        return changed;
    }

private:
    ArchiveWindow& window_;
    host::Host& host_;
    app::AppShared& shared_;
};

}  // namespace

void show(ArchiveWindow& window, host::Host& host, app::AppShared& shared) {
    ArchiveWindowSlots slots(window, host, shared);
    run_host(window.open_dialogs, window.notice, slots, shared, passwords::system_keychain());
}

}  // namespace vitrine::dialogs
