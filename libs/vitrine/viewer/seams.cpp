#include "vitrine/viewer/seams.hpp"

#include <chrono>
#include <thread>
#include <utility>

#include "arkiv/archive.hpp"
#include "arkiv/naming.hpp"
#include "vitrine/app/shared.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/window/archive_window.hpp"

namespace vitrine::viewer {

namespace {

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string display_name(const std::filesystem::path& path) { return conveyor::display_name(path); }

}  // namespace

void navigate_to(window::ArchiveWindow& window, app::AppShared& shared, const std::filesystem::path& folder) {
    window.current_dir = folder;
    window.path_stack.clear();
    rebuild_rows(window, shared);
}

// The rows come with the listing model.
void rebuild_rows(window::ArchiveWindow&, app::AppShared&) {}

void clear_listing_cache(window::ArchiveWindow&) {}

void open_or_resume(window::ArchiveWindow& window, app::AppShared& shared, const std::filesystem::path& archive) {
    open_entry_externally(window, shared, archive, display_name(archive), LoadKind::FromDisk);
}

void open_entry_externally(window::ArchiveWindow& window, app::AppShared&, const std::filesystem::path& archive,
                           std::string name, LoadKind kind) {
    uint64_t ticket = ++window.open_generation;
    window.loading = window::Loading{name, ticket, now_seconds()};
    std::thread([sender = window.event_sender, archive, name, kind, ticket]() mutable {
        auto result = std::make_unique<LoadResult>();
        result->ticket = ticket;
        result->request = OpenRequest{.archive = archive, .display_name = name, .kind = kind};
        auto opened = arkiv::open(archive, arkiv::OpContext::create());
        if (opened) result->outcome = ArchiveLevel{.name = name, .path = archive};
        else result->outcome = opened.error();
        if (sender.send(Loaded{std::move(result)})) host::request_repaint();
    }).detach();
}

void add_files_to_open_archive(window::ArchiveWindow&, app::AppShared&, std::vector<std::filesystem::path>) {}

void extract_selected_here(window::ArchiveWindow& window, app::AppShared& shared,
                           std::vector<std::filesystem::path> archives, ExtractMode mode) {
    for (std::filesystem::path& archive : archives) {
        conveyor::ExtractJob job;
        job.request.destination = archive.parent_path();
        if (mode == ExtractMode::ToFolder) job.request.destination /= arkiv::naming::archive_stem(archive);
        job.archive = std::move(archive);
        jobs::submit_job(window, shared, std::move(job), {});
    }
}

void start_shrink_extract(window::ArchiveWindow&, app::AppShared&, std::vector<std::filesystem::path>, ExtractMode) {}

}  // namespace vitrine::viewer
