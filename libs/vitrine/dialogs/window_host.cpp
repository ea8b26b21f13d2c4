// The dialogs host in an archive window's frame: the window's side of each slot.
#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "osbridge/dialogs.hpp"
#include "vitrine/about.hpp"
#include "vitrine/app/shared.hpp"
#include "vitrine/dialogs/confirm.hpp"
#include "vitrine/dialogs/find_window.hpp"
#include "vitrine/dialogs/host.hpp"
#include "vitrine/dialogs/info_window.hpp"
#include "vitrine/dialogs/repair.hpp"
#include "vitrine/dialogs/settings_window.hpp"
#include "vitrine/find/search.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/host/host.hpp"
#include "vitrine/jobs/follow_up.hpp"
#include "vitrine/passwords/system_keychain.hpp"
#include "vitrine/quickview/show.hpp"
#include "vitrine/session_passwords.hpp"
#include "vitrine/shrink/flow.hpp"
#include "vitrine/theme.hpp"
#include "vitrine/viewer/dispatch.hpp"
#include "vitrine/viewer/extract_jobs.hpp"
#include "vitrine/viewer/seams.hpp"
#include "vitrine/widgets/report.hpp"
#include "vitrine/window/dispatch_target.hpp"
#include "vitrine/window/archive_window.hpp"
#include "vitrine/window/passwords.hpp"
#include "vitrine/window/slots.hpp"
#include "vitrine/window_jobs.hpp"
#include "vitrine/wizard.hpp"

namespace vitrine::dialogs {

namespace {

namespace fs = std::filesystem;

// The archive window as the find window's actions reach it.
class FindSeamsOfWindow final : public find::FindSeams {
public:
    // Keeps references only. The object is built on the stack for one action of the find window
    // and must not outlive that call.
    FindSeamsOfWindow(ArchiveWindow& window, host::Host& host, app::AppShared& shared)
        : window_(window), host_(host), shared_(shared) {}

    // Copies the innermost level's path, folder and password out of the window, with the depth of
    // the path stack; none when innermost() gives no level.
    std::optional<Level> innermost_level() const override {
        const viewer::ArchiveLevel* level = window_.innermost();
        if (!level) return std::nullopt;
        return Level{level->path, level->current_folder, level->password, window_.path_stack.size()};
    }
    fs::path current_folder() const override { return window_.current_folder; }
    std::vector<osbridge::volumes::Volume> drives() const override { return window_.find_window->drives; }
    std::optional<arkiv::Password> session_password_for(const fs::path& archive) const override {
        // The vitrine:: is needed: inside the class the bare name finds this member, which takes
        // one argument, and the call would not compile.
        return vitrine::session_password_for(shared_, archive);
    }
    std::optional<arkiv::Password> default_password() const override {
        if (!shared_.default_password) return std::nullopt;
        return shared_.default_password->password;
    }
    void start_search(find::FindQuery query, codecs::Sender<find::FindMessage> sender,
                      find::CancelFlag cancel) override {
        // The thread owns its query, sender and cancel flag, moved into it, because it is detached
        // and may run on after the find window is gone. GuiHandle::current() is evaluated here, on
        // the calling thread, not on the new one. Results come back as messages that find_window
        // drains.
        std::thread(find::search_thread, std::move(query), std::move(sender), std::move(cancel),
                    find::GuiHandle::current())
            .detach();
    }
    std::optional<fs::path> pick_folder(const fs::path& start) override {
        // An empty start becomes no start at all, so the picker is not handed an empty path.
        return osbridge::dialogs::pick_folder(start.empty() ? std::nullopt : std::optional(start));
    }
    void show_disk_folder(const fs::path& folder, std::string select) override {
        // The name to select is stored before the move, here and in the two functions below, so it
        // is in place when the new listing is built.
        window_.select_after_rebuild = std::move(select);
        viewer::navigate_to(window_, shared_, folder);
    }
    void show_archive_folder(std::string folder, std::string select) override {
        window_.select_after_rebuild = std::move(select);
        viewer::go_to_crumb(window_, shared_,
                            viewer::CrumbTarget{viewer::CrumbTarget::InArchive{0, std::move(folder)}});
    }
    void open_archive_at(const fs::path& archive, std::optional<arkiv::Password> password, std::string folder,
                         std::string select) override {
        window_.select_after_rebuild = std::move(select);
        viewer::open_archive_at(window_, shared_, archive, std::move(password), std::move(folder));
    }
    void set_clipboard(std::string text) override { host_.set_clipboard(text); }

private:
    ArchiveWindow& window_;
    host::Host& host_;
    app::AppShared& shared_;
};

// The slots of the window's dialogs that other parts of the window own draw nothing until those
// parts fill them in here.
class ArchiveWindowSlots : public WindowSlots {
public:
    ArchiveWindowSlots(ArchiveWindow& window, host::Host& host, app::AppShared& shared)
        : window_(window), host_(host), shared_(shared) {}

    void start_next_check() override {
        // A window leaves an archive a shrink-extract of any window is cutting before anything else.
        shrink::leave_cut_archives(window_, shared_);
        shrink::start_next_check(window_, shared_);
    }
    bool has_confirmation() const override { return window_.confirm.has_value(); }
    void confirmation(const WindowPalette&, bool topmost) override {
        // Dereferences confirm unchecked: call only while has_confirmation() is true. The drawn
        // answer is applied in the same frame.
        apply_confirm_answer(window_, shared_, draw_confirmation(*window_.confirm, topmost));
    }
    std::vector<std::filesystem::path> archives_for_command() const override {
        window::DispatchTarget target(window_, shared_);
        return vitrine::archives_for_command(target);
    }
    uint8_t repair_body(const WindowPalette& palette, const std::string& file_name, uint8_t format,
                        bool recovery_record) override {
        return repair_window(file_name, format, recovery_record, palette);
    }
    void submit_repair(const std::filesystem::path& archive, const std::filesystem::path& output) override {
        // The job carries the session password for this archive, looked up now, when the job is
        // submitted, not when it runs.
        conveyor::RepairJob job{archive, output, session_password_for(shared_, archive)};
        jobs::submit_job(window_, shared_, std::move(job), jobs::JobFollowUp{.open_folder = output});
    }
    void submit_recovery(const std::filesystem::path& archive, const std::filesystem::path& folder) override {
        arkiv::ExtractRequest request;
        request.destination = folder;
        request.path_mode = arkiv::ExtractPathMode::full();
        request.keep_broken = true;
        request.restore_times = true;
        request.restore_attributes = true;
        // Clashing names are settled by renaming, so files already in the folder are not replaced.
        request.overwrite = arkiv::OverwritePolicy::Rename;
        viewer::submit_extract(window_, shared_, archive, std::move(request), conveyor::FolderMode::Never, true);
    }
    bool shows_archive() const override { return !window_.path_stack.empty(); }
    void archive_information_body(const WindowPalette& palette) override {
        if (const viewer::ArchiveLevel* level = window_.innermost()) info_window_content(palette, *level);
    }
    void quick_view(const WindowPalette&) override {
        if (!window_.quick_view) return;
        quickview::QuickView& view = *window_.quick_view;
        // Pages are taken in before the window is drawn, so a picture that has arrived can show in
        // this frame. The callback uploads it as a texture under the name it is given.
        quickview::receive_pages(view, [this](const std::string& name, const thumbs::Picture& picture) {
            return host_.set_texture(name, picture.width, picture.height, picture.rgba);
        });
        // Window managers cannot draw the icon font's glyphs, so the native title is the name alone.
        host::WindowOptions options{.title = view.name, .app_id = "com.velmora.zarnik", .width = 820, .height = 560,
                                    .min_width = 360, .min_height = 240};
        // The id carries the archive window's id: window 3 shows quickview3, and the quick views
        // of different windows stay apart.
        bool closed = host_.show_window(fmt::format("quickview{}", window_.id), options, [&] {
            widgets::ReportScope scope("quickview");
            quickview::show(view);
        });
        // Reset comes last: view refers into this optional, and the closure above has finished
        // with it by now.
        if (closed) window_.quick_view.reset();
    }
    bool has_find_window() const override { return window_.find_window.has_value(); }
    void find_window(const WindowPalette& palette) override {
        find::FindWindow& state = *window_.find_window;
        // Drained before searching is read: a message that ends the search can stop the polling in
        // this same frame.
        find::drain_messages(state);
        // The channel has no waker of its own: while a search runs the window looks again in 120 ms.
        if (state.searching) host::request_repaint_after(0.12);
        std::string folder = find::display_text(window_.current_folder);
        std::vector<find::SearchIn> choices = find::search_in_choices(shows_archive(), state.drives);
        auto action = find_window_body(state, FindWindowFacts{choices, state.drives, folder}, palette);
        if (!action) return;
        // Asks for another frame at once, so the effect of the action shows without waiting for
        // input.
        host::request_repaint_after(0);
        FindSeamsOfWindow seams(window_, host_, shared_);
        find::carry_out(state, *action, seams);
    }
    // Hands over the optional itself, so the callee can empty it and has_find_window() then turns
    // false.
    void close_find_window() override { find::close_find_window(window_.find_window); }
    void retry_job(uint64_t job) override { vitrine::retry_job(window_, shared_, job); }
    std::optional<std::filesystem::path> outermost_archive() const override {
        const std::filesystem::path* archive = window_.outermost_archive();
        return archive ? std::optional(*archive) : std::nullopt;
    }
    void reload_previews() override {
        window::reset_preview(window_.preview);
        // Pictures that failed (an encrypted entry without its password, say) are asked for again.
        ++*window_.thumbs.generation;
        // Forgets which pictures were asked for, so they can be requested again under the new
        // generation.
        window_.thumbs.requested.clear();
        window_.thumbs.cache.drop_failures();
    }
    // A borrowed pointer: the queue stays owned by shared_, and the result is null when shared_
    // holds none.
    conveyor::Conveyor* job_queue() override { return shared_.jobs.get(); }
    std::optional<uint8_t> wizard_body(const WindowPalette& palette) override {
        std::optional<size_t> answer;
        wizard_window(wizard_colors(palette), answer);
        // The index is capped at 3 before the narrowing cast: 7 gives 3, and 256 gives 3 rather
        // than wrapping to 0. While there is no answer the result is none.
        return answer ? std::optional(static_cast<uint8_t>(std::min<size_t>(*answer, 3))) : std::nullopt;
    }
    void carry_out_wizard(uint8_t choice) override {
        // The pickers are passed as functions, so a system dialog opens only when answer_wizard
        // calls one for the choice.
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
        // The callback captures this, and the slots object lives only for one call of show(),
        // while the services are static. Handing in a fresh callback before the pages run keeps
        // them from calling one whose object is gone.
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

// Runs the dialogs of one window for one frame. The slots hold references to the window, host and
// shared state and are rebuilt on each call, so nothing stored in them carries over; what must
// last belongs in the window or the shared state.
void show(ArchiveWindow& window, host::Host& host, app::AppShared& shared) {
    ArchiveWindowSlots slots(window, host, shared);
    run_host(window.open_dialogs, window.notice, slots, shared, passwords::system_keychain());
}

}  // namespace vitrine::dialogs
