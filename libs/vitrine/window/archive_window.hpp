// One archive window: a native window of its own showing the disk or an open archive, with its
// workers' channels, its dialogs and the jobs it started. The main window is id 0.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "arkiv/shrink/journal.hpp"
#include "codecs/channel.hpp"
#include "conveyor/job.hpp"
#include "vitrine/add_dialog/add_dialog.hpp"
#include "vitrine/dialogs/confirm.hpp"
#include "vitrine/dialogs/notice.hpp"
#include "vitrine/dialogs/window_dialogs.hpp"
#include "vitrine/extract/extract_dialog.hpp"
#include "vitrine/find/window.hpp"
#include "vitrine/jobs/follow_up.hpp"
#include "vitrine/jobs/prompts.hpp"
#include "vitrine/menu/window_menu.hpp"
#include "vitrine/preview/preview_state.hpp"
#include "vitrine/quickview/quick_view.hpp"
#include "vitrine/shrink/pending.hpp"
#include "vitrine/table/table_state.hpp"
#include "vitrine/thumbs/thumbs.hpp"
#include "vitrine/tree/model.hpp"
#include "vitrine/viewer/banners.hpp"
#include "vitrine/viewer/listing.hpp"
#include "vitrine/viewer/status_bar_model.hpp"
#include "vitrine/viewer/window_event.hpp"
#include "vitrine/widgets/secret_text.hpp"

namespace vitrine::host {
class Host;
}
namespace vitrine::app {
struct AppShared;
}

namespace vitrine::window {

using viewer::Loading;

using viewer::WatchedFile;

// Panel sizes in points: the bars' content heights as last measured, the side panels' widths as
// last dragged.
struct PanelSizes {
    float toolbar = 20, path_bar = 20, status_bar = 20;
    float sidebar = 220, preview = 300;
};

// What the steps before the panels found, for the panels and the layers above them.
struct FrameFacts {
    bool listing_shown = false;
    bool side_panels = false;
    std::vector<conveyor::JobSnapshot> jobs;
};

// The listing model (location, rows, selection, opening) is the window's own state.
struct ArchiveWindow : viewer::Listing {
    // Identity.
    uint64_t id = 0;
    bool task_only = false;
    bool closed = false;
    bool show_start_page = false;

    // Opening.
    std::optional<viewer::PendingOpen> pending_open;
    std::string unlock_message;
    bool unlock_dismissed = false;
    std::optional<double> shake_start;
    // The encrypted-contents banner's password field and its Remember box.
    widgets::SecretText unlock_password;
    bool unlock_remember = false;

    // Workers: every worker gets a clone of the sending end.
    codecs::Sender<viewer::WindowEvent> event_sender;
    codecs::Receiver<viewer::WindowEvent> events;
    thumbs::ThumbnailState thumbs;
    preview::PreviewState preview;
    tree::SidebarState sidebar;

    // Menus.
    std::vector<uint64_t> pending_menu_commands;
    menu::WindowMenu menu;
    // The actions the menus, the toolbar and the panels produced in this frame, in order.
    std::vector<viewer::Action> pending_actions;

    // The listing's table: the rename, the marquee, the scroll position.
    table::TableState table;

    // Status bar: the sums it shows, kept until the rows or the selection change; the tasks popup's
    // open state; a drives popup asked for by a command, opened by the bar in its next frame.
    viewer::ListingSums listing_sums;
    bool tasks_popup_open = false;
    bool drives_popup_requested = false;

    // The quick view, and the count of those opened (each gets the next number).
    std::optional<quickview::QuickView> quick_view;
    uint64_t quick_views_opened = 0;

    // Frame.
    bool drop_hover = false;
    bool own_drag_seen = false;
    std::string title;
    PanelSizes panels;

    // Jobs view.
    std::vector<std::string> task_messages;
    std::set<uint64_t> background_jobs;
    bool compact = false;
    std::optional<double> done_since;                 // input time the task window was first seen with every job done
    float requested_height = 0, requested_width = 0;  // the task window's inner size last asked for, points
    size_t active_jobs = 0;                           // of this frame's snapshots

    // Dialogs.
    std::optional<add_dialog::AddDialog> add_dialog;
    std::optional<extract::ExtractDialog> extract_sheet;
    std::optional<dialogs::PendingConfirm> confirm;  // the one confirmation showing
    std::deque<shrink::PendingShrink> shrink_queue;  // waiting for their space check, first in first out
    uint64_t shrink_checks = 0;                      // space checks started; the last is the one awaited
    std::optional<dialogs::Notice> notice;
    std::optional<find::FindWindow> find_window;
    dialogs::WindowDialogs open_dialogs;  // the password dialog, the organizer, the tool windows' flags
    std::deque<jobs::PendingPrompt> prompts;
    bool apply_to_all = false;  // the overwrite question's check box
    jobs::PromptPassword prompt_password;

    // Jobs.
    std::map<uint64_t, jobs::JobFollowUp> job_follow_ups;
    std::vector<WatchedFile> watched_files;
    // The staging folders of drags out that started; kept, a target may still copy from them.
    std::vector<std::filesystem::path> drag_folders;

    // Channels made, the thumbnail worker started, the working folder's rows built.
    static ArchiveWindow create(app::AppShared& shared, uint64_t id);

    // One frame of the window: the event pump, then the task layout or the panels and dialogs.
    void update(host::Host& host, app::AppShared& shared);
    // The steps before the panels: the pump, the settings error, dropped files, the title and the
    // window's jobs. None for a task-only window, which has drawn its task layout instead.
    std::optional<FrameFacts> prepare_frame(host::Host& host, app::AppShared& shared);
    // The menu bar, the six panels, the actions, the sheets and dialogs (the drawing layer).
    void draw_frame(host::Host& host, app::AppShared& shared, const FrameFacts& facts);
    // Takes a native menu event "{window id}:{command number}" when the window id is this window's;
    // queues the command when it is a number.
    bool take_menu_event(std::string_view item_id);

    // Idle: no task-only window, no archive open or being opened, no open waiting for a password.
    bool idle() const { return !task_only && path_stack.empty() && !loading && !pending_open; }
    // The outermost open archive, when there is one.
    const std::filesystem::path* outermost_archive() const {
        return path_stack.empty() ? nullptr : &path_stack.front().path;
    }
};

}  // namespace vitrine::window
