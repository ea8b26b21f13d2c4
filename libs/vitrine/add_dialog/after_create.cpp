/*
 * Finishes a created archive by stamping its files with a chosen modification time and then, if
 * asked, revealing the first one. after_create_worker() picks the time, calling latest_time() when
 * the newest source decides it. That walk sees the file system only through a FileWalker, so it
 * can run on made-up trees. Items that cannot be read or opened are skipped without a report.
 */
#include "vitrine/add_dialog/after_create.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "vitrine/host/context.hpp"
#include "vitrine/settings/profile.hpp"

namespace vitrine::add_dialog {

namespace {

namespace fs = std::filesystem;

class SystemWalker : public FileWalker {
public:
    std::optional<Examined> examine(const fs::path& path) override {
        struct stat facts {};
        // lstat() reports a link as itself, so a link to a folder is not entered and cannot lead
        // the walk into a loop.
        if (::lstat(path.c_str(), &facts) != 0) return std::nullopt;
        return Examined{S_ISDIR(facts.st_mode), {int64_t(facts.st_mtim.tv_sec), uint32_t(facts.st_mtim.tv_nsec)}};
    }
    std::optional<std::vector<fs::path>> list(const fs::path& folder) override {
        // The error_code form turns an unreadable folder into none instead of an exception.
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec) return std::nullopt;
        std::vector<fs::path> entries;
        // An entry that cannot be read ends nothing: the walk goes on with the others.
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            entries.push_back(it->path());
        }
        return entries;
    }
};

// Only the modification time changes; the file is neither created nor truncated, and one that cannot
// be opened is left alone.
void set_modified_time(const fs::path& file, arkiv::Timestamp time) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return;
    // The first entry is the access time, which UTIME_OMIT leaves as it is; the second is the
    // modification time.
    struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(time.seconds), long(time.nanoseconds)}};
    (void)::futimens(fd, times);
    ::close(fd);
}

}  // namespace

// The walker holds no state, so one shared instance serves every caller.
FileWalker& system_walker() {
    static SystemWalker walker;
    return walker;
}

// Uses its own stack instead of recursion, so deep trees cannot exhaust the call stack. Folders
// are opened but their own times do not count.
std::optional<arkiv::Timestamp> latest_time(const std::vector<fs::path>& sources, FileWalker& walker) {
    std::vector<fs::path> stack(sources.begin(), sources.end());
    std::optional<arkiv::Timestamp> latest;
    uint64_t budget = LATEST_FILE_BUDGET;
    while (!stack.empty()) {
        // Counts down before looking: a budget of 200000 allows 199999 paths, then the walk stops
        // and returns the newest time found so far.
        if (--budget == 0) break;
        fs::path path = std::move(stack.back());
        stack.pop_back();
        auto examined = walker.examine(path);
        if (!examined) continue;
        if (examined->folder) {
            if (auto entries = walker.list(path))
                for (fs::path& entry : *entries) stack.push_back(std::move(entry));
            continue;
        }
        if (!latest || examined->modified > *latest) latest = examined->modified;
    }
    return latest;
}

// Takes the record by value, so the thread works on its own copy. hooks.walker must be set when
// the time is LatestFile; an empty reveal hook is allowed.
void after_create_worker(jobs::AfterCreate record, const AfterCreateHooks& hooks) {
    std::vector<fs::path> files = record.written.empty() ? std::vector<fs::path>{record.output} : record.written;
    std::optional<arkiv::Timestamp> time;
    switch (settings::ArchiveTime(record.archive_time)) {
        case settings::ArchiveTime::Current: break;
        // May be none, in which case the files keep the time they were written.
        case settings::ArchiveTime::Original: time = record.previous_time; break;
        case settings::ArchiveTime::LatestFile: time = latest_time(record.sources, *hooks.walker); break;
    }
    if (time)
        for (const fs::path& file : files) set_modified_time(file, *time);
    if (settings::WhenDone(record.when_done) == settings::WhenDone::OpenFolder && !files.empty() && hooks.reveal)
        hooks.reveal(files.front());
    host::request_repaint();
}

}  // namespace vitrine::add_dialog
