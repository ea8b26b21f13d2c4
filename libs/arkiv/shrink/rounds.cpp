// The rounds of a shrink-extract: extract as many batches from the top of the archive as the free
// space allows, make them durable, record them in the journal, and only then cut the archive below
// them. When every batch is out, the archive is removed and the folders and links are made.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "arkiv/backend/common/beneath.hpp"
#include "arkiv/backend/common/paths.hpp"
#include "arkiv/backend/common/sink.hpp"
#include "arkiv/shrink/engine.hpp"
#include "arkiv/shrink/fault.hpp"
#include "arkiv/shrink/flush.hpp"
#include "codecs/try.hpp"

namespace arkiv::shrink {

#ifdef ZARNIK_SHRINK_FAULTS
void fault_point(const char* point) {
    static std::atomic<long> reached{0};
    const char* spec = std::getenv("ZARNIK_SHRINK_FAULT");
    if (!spec) return;
    const char* colon = std::strchr(spec, ':');
    size_t name_len = colon ? size_t(colon - spec) : std::strlen(spec);
    if (name_len != std::strlen(point) || std::strncmp(spec, point, name_len) != 0) return;
    long wanted = colon ? std::atol(colon + 1) : 1;
    if (++reached == wanted) ::_exit(77);
}
#endif

}  // namespace arkiv::shrink

namespace arkiv::shrink::engine {
namespace fs = std::filesystem;
namespace common = backend::common;
using journal::Journal;

namespace {

constexpr uint64_t ROUND_CAP = 2147483648ull;
constexpr size_t ROUND_BATCHES = 512;

// The caller's progress seen through one round: done counts from the bytes of earlier rounds.
class OffsetProgress final : public Progress {
public:
    OffsetProgress(std::shared_ptr<Progress> caller, uint64_t base) : caller_(std::move(caller)), base_(base) {}
    void set_total(uint64_t) override {}
    void set_done(uint64_t n) override { caller_->set_done(base_ + n); }
    void set_entry(std::string_view name) override { caller_->set_entry(name); }

private:
    std::shared_ptr<Progress> caller_;
    uint64_t base_;
};

void flush_folder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)full_flush(fd);
    ::close(fd);
}

// Every folder from each file's folder up to the destination, each flushed once.
void flush_round_folders(const ExtractRequest& request, std::span<const Entry> entries, const std::vector<uint32_t>& files) {
    std::set<fs::path> folders;
    const fs::path dest = request.destination.lexically_normal();
    for (uint32_t i : files) {
        std::string rel = common::relative_output_path(request, entries[i].name);
        if (rel.empty()) continue;
        auto out = common::join_entry_path(request.destination, rel);
        if (!out) continue;
        for (fs::path p = out->lexically_normal().parent_path(); ; p = p.parent_path()) {
            folders.insert(p);
            if (p == dest || !p.has_relative_path() || p.parent_path() == p) break;
        }
    }
    folders.insert(dest);
    for (const auto& f : folders) flush_folder(f);
}

// Writes back, while a round is still being extracted, what it has extracted so far, so that the flush
// making the round durable finds little left to write and the disk works alongside the extraction.
// Only a head start: it ignores failures, and uses its own descriptor so that it cannot take a failure
// away from the round's flush, whose descriptor was opened earlier.
class EarlyWriteback {
public:
    explicit EarlyWriteback(const fs::path& destination) {
        if constexpr (has_filesystem_flush) {
            fd_ = ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd_ >= 0) worker_ = std::thread([this] { run(); });
        }
    }
    ~EarlyWriteback() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        if (worker_.joinable()) worker_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    EarlyWriteback(const EarlyWriteback&) = delete;
    EarlyWriteback& operator=(const EarlyWriteback&) = delete;

private:
    void run() {
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stop_; })) {
            lock.unlock();
            if constexpr (has_filesystem_flush) (void)flush_filesystem(fd_);
            lock.lock();
        }
    }

    int fd_ = -1;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread worker_;
};

// Makes a round's files and their folders durable. The file-system flush goes through a descriptor
// opened before the round's extraction began, so a write-back failure of any of its files is reported
// to it. Where the system has no file-system-wide flush the sink already flushed each file through its
// own descriptor.
class RoundFlush {
public:
    static Result<RoundFlush> open(const fs::path& destination) {
        RoundFlush f;
        if constexpr (has_filesystem_flush) {
            f.fd_ = ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (f.fd_ < 0) return fail(Error::io(codecs::io::IoError::from_errno(errno)));
        }
        return f;
    }
    RoundFlush(RoundFlush&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    RoundFlush& operator=(RoundFlush&&) = delete;
    ~RoundFlush() {
        if (fd_ >= 0) ::close(fd_);
    }

    Result<void> finish(const ExtractRequest& request, std::span<const Entry> entries, const std::vector<uint32_t>& files) {
        if constexpr (has_filesystem_flush) {
            if (auto flushed = flush_filesystem(fd_); !flushed) return fail(Error::io(flushed.error()));
        }
        flush_round_folders(request, entries, files);
        return {};
    }

private:
    RoundFlush() = default;
    int fd_ = -1;
};

uint64_t file_bytes(std::span<const Entry> entries, const std::vector<uint32_t>& files) {
    uint64_t n = 0;
    for (uint32_t i : files) n += entries[i].size.value_or(0);
    return n;
}

// The limits of the whole run: what earlier rounds used is taken off each round's allowance.
void apply_run_limits(ExtractRequest& r, const ExtractRequest& caller, const ExtractSummary& so_far) {
    if (caller.max_unpacked_size) r.max_unpacked_size = *caller.max_unpacked_size - std::min(*caller.max_unpacked_size, so_far.bytes);
    uint64_t counted = so_far.files + so_far.folders;
    if (caller.max_entries) r.max_entries = *caller.max_entries - std::min(*caller.max_entries, counted);
}

}  // namespace

Result<void> make_folder_durably(const fs::path& folder) {
    std::vector<fs::path> made;
    for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
        std::error_code ec;
        if (fs::exists(p, ec)) break;
        made.push_back(p);
        if (p.parent_path() == p) break;
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(Error::io(codecs::io::IoError::from_errno(ec.value())));
    for (const auto& p : made) {
        flush_folder(p);
        journal::sync_parent(p);
    }
    return {};
}

Result<ExtractSummary> round(Journal& j, storage::Storage& storage, std::unique_ptr<ShrinkBackend> backend,
                             const ShrinkRequest& req, const OpContext& session, ExtractSummary summary) {
    std::vector<Entry> entries(backend->reader().entries().begin(), backend->reader().entries().end());
    ZK_TRY(todo, batches(*backend, j.committed));
    ExtractRequest request = prepare_request(j, req);
    uint64_t total = 0;
    for (const auto& b : todo)
        for (uint32_t i : b.indices)
            if (i < entries.size() && entries[i].kind == EntryKind::File) total += entries[i].size.value_or(0);
    session.progress->set_total(total);
    uint64_t done_bytes = 0;
    uint64_t archive_length = 0;
    for (const auto& p : j.parts) archive_length += p.len;

    for (size_t next = 0; next < todo.size();) {
        ZK_CHECK(session.checkpoint());
        ZK_TRY(free, req.free_space_of ? req.free_space_of(j.output) : free_space(j.output));
        uint64_t available = free > req.keep_free ? free - req.keep_free : 0;
        uint64_t cap = std::min(available, ROUND_CAP);
        size_t end = next + 1;
        uint64_t need = batch_need(entries, todo[next]);
        while (end < todo.size() && end - next < ROUND_BATCHES) {
            uint64_t more = batch_need(entries, todo[end]);
            if (need + more > cap) break;
            need += more;
            ++end;
        }
        if (need > available)
            return fail(Error::backend(fmt::format(
                "Not enough free space to continue: the next part needs {} and {} is available after the {} kept free. "
                "Free up space and retry; Shrink-extract continues where it stopped.",
                size_text(need), size_text(available), size_text(req.keep_free))));
        // Never read bytes that an earlier round cut away: they would come back as zeros.
        uint64_t limit = j.cut.value_or(archive_length);
        for (size_t k = next; k < end; ++k)
            if (todo[k].end > limit && !todo[k].indices.empty())
                return fail(Error::corrupt("an entry's data lies in the part of the archive already cut away"));

        std::span<const Batch> this_round(todo.data() + next, end - next);
        std::vector<uint32_t> files = round_files(entries, this_round);
        std::sort(files.begin(), files.end());
        if (!files.empty()) {
            ExtractRequest copy = request;
            apply_run_limits(copy, req, summary);
            copy.selection = files;
            OpContext rc;
            rc.memory_limit = session.memory_limit;
            rc.threads = session.threads;
            rc.prompter = session.prompter;
            rc.control = session.control;
            rc.progress = std::make_shared<OffsetProgress>(session.progress, done_bytes);
            ZK_TRY(flush, RoundFlush::open(request.destination));
            std::optional<EarlyWriteback> early(std::in_place, request.destination);
            ZK_TRY(got, backend->reader().extract(copy, rc));
            early.reset();
            if (!got.failures.empty())
                return fail(Error::backend(fmt::format("Stopped at {}: {}. Everything not extracted yet is still in the archive.",
                                                       got.failures[0].entry, got.failures[0].message)));
            merge_summary(summary, std::move(got));
            fault_point("extracted");
            ZK_CHECK(flush.finish(request, entries, files));
            fault_point("flushed");
            done_bytes += file_bytes(entries, files);
        }
        const Batch& lowest = todo[end - 1];
        j.committed = lowest.start;
        j.cut = j.cut ? std::min(*j.cut, lowest.cut) : lowest.cut;
        ZK_CHECK(journal::serialize(j));
        fault_point("journaled");
        if (auto t = storage.truncate(*j.cut); !t) return fail(Error::io(t.error()));
        if (j.kind == journal::JournalKind::Rar && end < todo.size()) {
            backend.reset();
            ZK_TRY(tail, journal::load_tail(j));
            ZK_TRY(again, reopen(j, std::move(tail), session));
            backend = std::move(again);
        }
        next = end;
    }
    backend.reset();
    j.done = true;
    ZK_CHECK(journal::serialize(j));
    return finish(j, storage, req, session, std::move(summary));
}

Result<ExtractSummary> finish(Journal& j, storage::Storage& storage, const ShrinkRequest& req, const OpContext& session,
                              ExtractSummary summary) {
    if (auto t = storage.truncate(0); !t) return fail(Error::io(t.error()));
    storage.close();
    fault_point("cleanup");
    ExtractRequest request = prepare_request(j, req);
    ZK_CHECK(make_folder_durably(request.destination));
    auto sink = common::ExtractSink::create(request, session, 0);
    for (const auto& link : j.links) {
        Entry e;
        e.name = link.path;
        e.kind = EntryKind(uint8_t(link.kind) + 1);
        if (link.kind != journal::LinkKind::Dir) e.link_target = link.target;
        if (link.modified) e.modified = Timestamp{*link.modified, 0};
        if (link.kind == journal::LinkKind::Dir) {
            ZK_CHECK(sink.open_output(e));
            continue;
        }
        ZK_TRY(path, common::link_output_path(sink, e));
        if (!path) continue;
        if (link.kind == journal::LinkKind::Hard) {
            common::create_hardlink(sink, e.name, *path, link.target);
        } else {
            sink.root()->remove_file(*path);
            common::create_symlink(sink, e.name, *path, link.target);
        }
    }
    ExtractSummary made = sink.finish();
    // The journal goes next: a link that could not be made is told with its target, which is then
    // recorded nowhere else.
    for (auto& f : made.failures)
        for (const auto& link : j.links)
            if (link.kind != journal::LinkKind::Dir && link.path == f.entry) {
                f.message += fmt::format(" (link target: {})", link.target);
                break;
            }
    merge_summary(summary, std::move(made));
    // The saved index goes first: a clean-up stopped between the two removals leaves the journal,
    // marked done, and the next run repeats the clean-up, so neither file is left behind.
    std::error_code ec;
    fs::remove(j.tail_path(), ec);
    if (ec) return fail(Error::io(codecs::io::IoError::from_errno(ec.value())));
    fault_point("cleanup");
    fs::remove(j.journal_path(), ec);
    if (ec) return fail(Error::io(codecs::io::IoError::from_errno(ec.value())));
    journal::sync_parent(j.parts.front().path);
    return summary;
}

}  // namespace arkiv::shrink::engine
