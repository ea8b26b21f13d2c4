// A window stand-in for the listing model's tests: records what the model asks of the window, and a
// worker port whose events can be awaited.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vitrine/app/app.hpp"
#include "vitrine/viewer/listing.hpp"
#include "vitrine/viewer/open.hpp"
#include "vitrine/viewer/services.hpp"

namespace viewer_test {

namespace fs = std::filesystem;
using namespace vitrine;

// Apart from the two lookups nothing here acts on a request, so tests can name paths that don't
// exist, such as /archives/test.zip. Requests with arguments are kept in the order they came, the
// others are only counted. `not_shrinkable` and `passwords` work the other way round: a test fills
// them to choose the answers the model gets.
struct FakeServices : viewer::WindowServices {
    std::vector<std::string> errors, infos;
    std::vector<viewer::DeleteFromArchive> archive_deletes;
    std::vector<viewer::DeleteFromDisk> disk_deletes;
    std::vector<std::vector<arkiv::update::UpdateOp>> updates;
    struct Extract {
        fs::path archive;
        arkiv::ExtractRequest request;
        settings::FolderMode folder;
        bool open_after;
    };
    std::vector<Extract> extracts;
    std::vector<std::vector<viewer::PendingShrink>> shrink_queues;
    // Archives `can_shrink_extract` refuses. Left empty, every archive can be shrunk.
    std::set<fs::path> not_shrinkable;
    // Password text by archive path. The lookup needs the very same path, and a path not in here
    // has no session password.
    std::map<fs::path, std::string> passwords;
    std::vector<fs::path> opened_with_system;
    int prunes = 0, rebuilds = 0, start_page_left = 0, pending_cleared = 0, caches_cleared = 0;

    void show_error(std::string text) override { errors.push_back(std::move(text)); }
    void show_info(std::string text) override { infos.push_back(std::move(text)); }
    void confirm_archive_delete(viewer::DeleteFromArchive r) override { archive_deletes.push_back(std::move(r)); }
    void confirm_disk_delete(viewer::DeleteFromDisk r) override { disk_deletes.push_back(std::move(r)); }
    void submit_update(std::vector<arkiv::update::UpdateOp> ops) override { updates.push_back(std::move(ops)); }
    void submit_extract(fs::path archive, arkiv::ExtractRequest request, settings::FolderMode folder,
                        bool open_after) override {
        extracts.push_back({std::move(archive), std::move(request), folder, open_after});
    }
    void queue_shrink_extracts(std::vector<viewer::PendingShrink> r) override { shrink_queues.push_back(std::move(r)); }
    bool can_shrink_extract(const fs::path& archive) override { return !not_shrinkable.contains(archive); }
    std::optional<arkiv::Password> session_password_for(const fs::path& archive) override {
        // `find` rather than `operator[]`, which would add an empty password for every archive
        // asked about.
        auto found = passwords.find(archive);
        if (found == passwords.end()) return std::nullopt;
        return arkiv::Password(found->second);
    }
    void prune_remembered_paths() override { ++prunes; }
    void listing_rebuilt() override { ++rebuilds; }
    void leave_start_page() override { ++start_page_left; }
    void clear_listing_cache() override { ++caches_cleared; }
    void clear_pending_open() override { ++pending_cleared; }
    void open_with_system(fs::path file) override { opened_with_system.push_back(std::move(file)); }
};

// Collects the workers' events; `next` waits for one (up to 30 s).
class EventQueue {
public:
    // The port keeps a pointer to this queue, so the queue has to outlive whoever holds the port.
    // Posting reports true for every event, and the second callable has nothing to do because the
    // condition variable already wakes the reader.
    viewer::WorkerPort port() {
        return {[this](viewer::WindowEvent event) {
                    std::lock_guard lock(mutex_);
                    events_.push_back(std::move(event));
                    ready_.notify_all();
                    return true;
                },
                [] {}};
    }
    std::optional<viewer::WindowEvent> next() {
        std::unique_lock lock(mutex_);
        // The predicate makes an event queued before the call return at once and keeps a spurious
        // wake-up from reading an empty queue. A timeout gives nullopt, so a test fails instead of
        // hanging.
        if (!ready_.wait_for(lock, std::chrono::seconds(30), [&] { return !events_.empty(); })) return std::nullopt;
        viewer::WindowEvent event = std::move(events_.front());
        events_.pop_front();
        return event;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<viewer::WindowEvent> events_;
};

// The name is kept exactly as given, slashes and backslashes included. The tests normally pass the
// entry's position in its list as the index.
inline arkiv::Entry entry(std::string name, uint32_t index, std::optional<uint64_t> size = std::nullopt,
                          arkiv::EntryKind kind = arkiv::EntryKind::File) {
    arkiv::Entry e;
    e.name = std::move(name);
    e.index = index;
    e.size = size;
    e.kind = kind;
    return e;
}

// The entries as one open ZIP level, listed at its root.
inline void open_entries(viewer::Listing& listing, app::AppShared& app, FakeServices& services,
                         std::vector<arkiv::Entry> entries, arkiv::Format format = arkiv::Format::Zip) {
    viewer::ArchiveLevel level;
    level.name = "test.zip";
    level.path = "/archives/test.zip";
    level.info.format = format;
    // Has to come before the next statement, which moves the entries away and would leave nothing
    // to build folders from.
    level.folders = viewer::build_folder_map(entries);
    level.entries = std::make_shared<const std::vector<arkiv::Entry>>(std::move(entries));
    // Goes on top of whatever is already open, and the rebuild afterwards makes the rows those of
    // this new level.
    listing.path_stack.push_back(std::move(level));
    viewer::rebuild_rows(listing, app, services);
}

// The names in display order, after filter and sort. They are copied, so the result stays usable
// when the rows are rebuilt.
inline std::vector<std::string> shown_names(const viewer::Listing& listing) {
    std::vector<std::string> names;
    for (size_t i = 0; i < listing.row_count(); ++i) names.emplace_back(listing.row(i).name);
    return names;
}

}  // namespace viewer_test
