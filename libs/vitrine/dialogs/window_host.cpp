// The dialogs host in an archive window's frame: the window's side of each slot.
#include "vitrine/app/shared.hpp"
#include "vitrine/dialogs/host.hpp"
#include "vitrine/passwords/system_keychain.hpp"
#include "vitrine/window/archive_window.hpp"
#include "vitrine/window/passwords.hpp"
#include "vitrine/window/slots.hpp"
#include "vitrine/window_jobs.hpp"

namespace vitrine::dialogs {

namespace {

// The slots of the window's dialogs that other parts of the window own draw nothing until those
// parts fill them in here.
class ArchiveWindowSlots : public WindowSlots {
public:
    ArchiveWindowSlots(ArchiveWindow& window, app::AppShared& shared) : window_(window), shared_(shared) {}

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

private:
    ArchiveWindow& window_;
    app::AppShared& shared_;
};

}  // namespace

void show(ArchiveWindow& window, host::Host&, app::AppShared& shared) {
    ArchiveWindowSlots slots(window, shared);
    run_host(window.open_dialogs, window.notice, slots, shared, passwords::system_keychain());
}

}  // namespace vitrine::dialogs
