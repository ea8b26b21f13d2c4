// The adapter that shows an opened legacy-format archive as an arkiv::Backend: the converted listing,
// single entries (small ones decoded in memory, others streamed by a producer thread), and extraction
// and testing through the extraction sink with the password questions, pause and cancel of the
// operation's context.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "arkiv/backend.hpp"
#include "arkiv/backend/common/sink.hpp"
#include "arkiv/detection.hpp"
#include "arkiv/source.hpp"
#include "relic/archive.hpp"

namespace arkiv::backend::relic {

// Entries of a known size up to this are decoded in memory; larger or unsized ones stream.
inline constexpr uint64_t IN_MEMORY_LIMIT = 0x2000000;
// How long a streaming producer may sit in one write to its full pipe, while another operation waits
// for the archive, before that operation gives up with "archive busy": the pipe's reader is then
// most likely held, unread, by the very thread that waits.
inline constexpr std::chrono::milliseconds BUSY_AFTER{2000};

// The legacy archive behind its mutex, shared by the backend and its producer threads.
struct SharedArchive {
    explicit SharedArchive(std::unique_ptr<::relic::Archive> a) : archive(std::move(a)) {}

    // Takes the mutex; Backend "archive busy" once a producer holding it has been stuck in one pipe
    // write for BUSY_AFTER.
    Result<std::unique_lock<std::timed_mutex>> lock();
    // Runs the archive's extract_batch into sink with the mutex held. The outer error: the mutex
    // could not be taken, or the library failed unexpectedly (out of memory: LimitExceeded "codec
    // memory"; an exception: Backend "entry decoder panicked").
    Result<::relic::Result<void>> extract_batch(std::span<const size_t> indices, ::relic::PasswordBytes password,
                                                ::relic::BatchSink& sink);

    std::timed_mutex mutex;
    std::unique_ptr<::relic::Archive> archive;
    // Steady-clock nanoseconds at which the holder's current pipe write began; 0 outside one.
    std::atomic<int64_t> pipe_write_since{0};
};

// The operation's pause and cancel as the legacy library's progress.
class ContextProgress final : public ::relic::Progress {
public:
    explicit ContextProgress(const OpContext& ctx) : ctx_(ctx) {}
    bool keep_going() override { return bool(ctx_.checkpoint()); }
    bool advance(uint64_t) override { return bool(ctx_.checkpoint()); }

private:
    const OpContext& ctx_;
};

class RelicBackend final : public Backend {
public:
    RelicBackend(std::unique_ptr<::relic::Archive> archive, std::string path, Format format,
                 std::optional<Format> inner, uint32_t volume_count, uint64_t packed_size);

    const ArchiveInfo& info() const override { return info_; }
    std::span<const Entry> entries() const override { return entries_; }
    Result<EntryStream> open_entry(uint32_t index, const OpContext& ctx) override;
    Result<ExtractSummary> extract(const ExtractRequest& request, const OpContext& ctx) override;
    Result<TestSummary> test(const std::optional<std::vector<uint32_t>>& selection, const OpContext& ctx) override;

private:
    Result<void> run_batches(const std::optional<std::vector<uint32_t>>& selection, common::Extraction& extraction,
                             const OpContext& ctx);

    ArchiveInfo info_;
    std::vector<Entry> entries_;
    std::string path_;
    // Zeroed whenever it is replaced or dropped.
    std::optional<Password> password_;
    std::shared_ptr<SharedArchive> archive_;
};

// The backend over an opened legacy archive; cannot fail. A packed size of 0 takes the legacy
// physical size.
std::unique_ptr<RelicBackend> open(std::unique_ptr<::relic::Archive> archive, std::string path, Format format,
                                   std::optional<Format> inner, uint32_t volume_count, uint64_t packed_size);

// Opens the source's reader behind a 64 KiB buffer as the legacy kind of d.format's reader and wraps
// the result; a legacy failure is converted with Error::from_relic.
Result<std::unique_ptr<Backend>> open(const ArchiveSource& source, const Detection& d, const OpContext& ctx);

// The name of an entry stored without one: the archive's file name without its last extension,
// "data" when the path has no final name.
std::string default_entry_name(const std::filesystem::path& archive_path);

}  // namespace arkiv::backend::relic
