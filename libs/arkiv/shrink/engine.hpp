// Shrink-extract: extracting an archive while cutting it down behind each round of extracted files,
// so that the archive and its contents never need room on the disk together. Killed at any instant,
// a run loses no byte: the journal beside the archive says where to resume.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "arkiv/context.hpp"
#include "arkiv/shrink/journal.hpp"
#include "arkiv/shrink/layout.hpp"
#include "arkiv/shrink/storage.hpp"

namespace arkiv::shrink {

struct SpacePlan {
    uint64_t total = 0;    // every batch's need
    uint64_t peak = 0;     // the most room the run takes on the destination at any moment
    uint64_t largest = 0;  // the largest need of one batch
};

}  // namespace arkiv::shrink

namespace arkiv::shrink::engine {

using FreeSpaceFn = std::function<Result<uint64_t>(const std::filesystem::path&)>;

struct ShrinkRequest : ExtractRequest {
    uint64_t keep_free = 1073741824;  // left free on the destination's file system
    // How free space is measured; free_space when empty (tests give a small disk here).
    FreeSpaceFn free_space_of;
};

// The room a file takes on the destination: its size rounded up to 4096; 0 for anything else.
uint64_t entry_need(const Entry& entry);
uint64_t batch_need(std::span<const Entry> entries, const Batch& batch);
// A byte count as the messages write it: "999 bytes", "1.0 KB", "1.5 MB" ... "5000.0 TB".
std::string size_text(uint64_t bytes);

// The batches still to do (start below limit, all without one), highest in the archive first.
Result<std::vector<Batch>> batches(ShrinkBackend& backend, std::optional<uint64_t> limit);
// Descending by start point, then by cut point; stable.
void sort_batches(std::vector<Batch>& batches);
SpacePlan space_plan(std::span<const Entry> entries, const std::vector<Batch>& sorted, uint64_t archive_length,
                     uint64_t tail_length, bool same_volume);
bool same_volume(const std::filesystem::path& a, const std::filesystem::path& b);
// f_bavail x f_frsize of the path's nearest existing ancestor.
Result<uint64_t> free_space(const std::filesystem::path& path);
ExtractRequest prepare_request(const journal::Journal& journal, const ExtractRequest& caller);
void merge_summary(ExtractSummary& into, ExtractSummary&& from);
// The file entries of the batches, batch by batch.
std::vector<uint32_t> round_files(std::span<const Entry> entries, std::span<const Batch> batches);

// Asks the caller's prompter once and offers the answer first for every later entry and round.
class RememberingPrompter final : public Prompter {
public:
    explicit RememberingPrompter(std::shared_ptr<Prompter> caller) : caller_(std::move(caller)) {}
    std::optional<Password> password(const PasswordRequest& request) override;
    OverwriteChoice overwrite(const OverwriteRequest& request) override { return caller_->overwrite(request); }

private:
    std::shared_ptr<Prompter> caller_;
    std::mutex mutex_;
    std::optional<Password> remembered_;
};

OpContext session_context(const OpContext& ctx);

struct OpenedArchive {
    std::vector<std::filesystem::path> part_paths;
    std::vector<uint64_t> part_lengths;
    Layout layout;
    ArchiveRecord record;
    std::unique_ptr<ShrinkBackend> backend;
    journal::JournalKind kind = journal::JournalKind::Zip;
};

Result<OpenedArchive> open(const std::filesystem::path& path, const OpContext& ctx);
// The reader over what is left of a partly cut archive.
Result<std::unique_ptr<ShrinkBackend>> reopen(const journal::Journal& journal, std::vector<uint8_t> tail,
                                              const OpContext& ctx);

// Creates the folder and its missing parents, flushing each new folder and the one holding it, so
// that no folder the journal names can vanish in a crash.
Result<void> make_folder_durably(const std::filesystem::path& folder);

// A new shrink-extract, or the resumption of the one whose journal lies beside the archive.
Result<ExtractSummary> run(const std::filesystem::path& archive, const ShrinkRequest& request, const OpContext& ctx);

// Every remaining round, then the clean-up.
Result<ExtractSummary> round(journal::Journal& journal, storage::Storage& storage, std::unique_ptr<ShrinkBackend> backend,
                             const ShrinkRequest& request, const OpContext& session, ExtractSummary summary);
// The clean-up alone: the archive removed, folders and links made, the journal and saved index removed.
Result<ExtractSummary> finish(journal::Journal& journal, storage::Storage& storage, const ShrinkRequest& request,
                              const OpContext& session, ExtractSummary summary);

}  // namespace arkiv::shrink::engine
