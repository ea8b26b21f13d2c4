// The extraction sink every reader's extract and test run through.
//
// How a reader drives an extract:
//   auto run = Extraction::create(request, ctx, info.packed_size);   // destination already exists
//   auto wanted = expand_selection(request.selection, entries);
//   for each entry i with wanted[i], in archive order:
//       auto out = run.begin_entry(entry);              // error: stop and return it
//       if (!out->is_discard()) decode the entry's data into *out (a codecs::io::Writer);
//       run.complete_entry(entry, std::move(*out), failure_text_or_nullopt);   // error: stop
//   return run.finish();
// When the run stops inside an entry (cancel, a fatal decoder error), call out.discard() instead of
// complete_entry. Entries the reader refuses on its own, or that fail before an output exists (a
// password given up on), go to record_failure. Outputs may be written on worker threads; every
// Extraction call happens on the coordinating thread.
//
// A test run is the same walk over Extraction::create_test(ctx): outputs are Count (or Discard for
// folders), nothing touches the disk, and test_summary() gives the result.
//
// The single-stream reader and shrink-extract use the lower pieces directly: ExtractSink::create,
// open_output, finish_file, link_output_path and finish, with the path operations of paths.hpp.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "arkiv/backend/common/output.hpp"
#include "arkiv/backend/common/paths.hpp"
#include "arkiv/context.hpp"
#include "arkiv/error.hpp"
#include "arkiv/model.hpp"

namespace arkiv::backend::common {

class Beneath;

// One flag per entry of the list: whether the run handles it. No selection: all. A selected folder
// also selects every entry stored under it; indices past the end are ignored.
std::vector<bool> expand_selection(const std::optional<std::vector<uint32_t>>& selection,
                                   std::span<const Entry> entries);

// The destination side of one extract run. The request and the context belong to the caller and
// must outlive the sink.
class ExtractSink {
public:
    // packed_size: the archive's packed size for the ratio limit, 0 when there is none.
    static ExtractSink create(const ExtractRequest& request, const OpContext& ctx, uint64_t packed_size);

    ExtractSink(ExtractSink&&) noexcept;
    ExtractSink& operator=(ExtractSink&&) noexcept;
    ~ExtractSink();

    // A folder entry: creates the folder and gives none. A file entry: applies the limits and the
    // output path and opens the file. None also when the entry is skipped or its failure recorded.
    // Errors (the run stops): Cancelled, LimitExceeded.
    Result<std::optional<OutputFile>> open_output(const Entry& entry);
    // Records a file's result: a failure removes the file (unless keep_broken) and is listed; a
    // success restores its time and permissions and counts it. open_fd, when not -1, is the file's
    // own descriptor, still open: time and permissions are then set through it, with no new walk
    // to the path.
    void finish_file(const Entry& entry, const std::filesystem::path& path, std::optional<std::string> failure,
                     int open_fd = -1);
    // Applies the remembered folder times (deepest first) and gives the summary.
    ExtractSummary finish();

    void record_failure(std::string entry_name, std::string message);
    void count_skipped() { ++summary_.skipped; }
    void count_file() { ++summary_.files; }

    // Set once the real bytes written passed max_unpacked_size.
    bool limit_hit() const { return budget_.hit(); }
    const ExtractSummary& summary() const { return summary_; }
    const ExtractRequest& request() const { return *request_; }
    const OpContext& context() const { return *ctx_; }
    // Ask, Overwrite, Skip, Rename or Newer; the prompt's "all" answers change it for the rest of
    // the run.
    OverwritePolicy policy() const { return policy_; }
    void set_policy(OverwritePolicy p) { policy_ = p; }
    const WriteBudget& budget() const { return budget_; }
    // The destination, opened once; every path is resolved beneath it without following links.
    const std::shared_ptr<const Beneath>& root() const { return root_; }

    // The limit checks before an entry's output path is chosen (folders are not counted).
    Result<void> check_limits(const Entry& entry);

private:
    ExtractSink(const ExtractRequest& request, const OpContext& ctx, uint64_t packed_size);
    struct FolderTime {
        std::filesystem::path path;
        Timestamp time;
    };

    const ExtractRequest* request_;
    const OpContext* ctx_;
    ExtractSummary summary_;
    std::vector<FolderTime> folder_times_;
    WriteBudget budget_;
    uint64_t declared_total_ = 0;
    uint64_t entry_count_ = 0;
    uint64_t packed_size_ = 0;
    OverwritePolicy policy_;
    std::shared_ptr<const Beneath> root_;
    std::optional<mode_t> creation_mask_;  // the umask; none when it cannot be read
};

// The output path of a link entry after the limits and skip_links, with its parent folders made;
// none when the entry is not written.
Result<std::optional<std::filesystem::path>> link_output_path(ExtractSink& sink, const Entry& entry);

// One extract or test run.
class Extraction {
public:
    // An extract run with its sink. The caller has created request.destination already.
    static Extraction create(const ExtractRequest& request, const OpContext& ctx, uint64_t packed_size);
    // A test run: no sink; entries are decoded into counters.
    static Extraction create_test(const OpContext& ctx);

    Extraction(Extraction&&) noexcept;
    Extraction& operator=(Extraction&&) noexcept;
    ~Extraction();

    // Called once per handled entry, in archive order. Errors stop the run (Cancelled,
    // LimitExceeded). Links with a target are created here and give Discard.
    Result<EntryOutput> begin_entry(const Entry& entry);
    // Called after the entry's data, or at once when there is none. failure: the display text of the
    // decoding error, absent on success. Fails (the run stops) with LimitExceeded "unpacked size"
    // once the written bytes passed the limit, or with the checkpoint's Cancelled.
    Result<void> complete_entry(const Entry& entry, EntryOutput output, std::optional<std::string> failure);
    // A failure that did not come through an output: an entry the reader refuses, a password given
    // up on.
    void record_failure(std::string entry_name, std::string message);
    // The extract run's summary; a test run gives an empty one.
    ExtractSummary finish();

    bool is_test() const { return !sink_; }
    // Absent in a test run.
    ExtractSink* sink() { return sink_ ? &*sink_ : nullptr; }
    bool limit_hit() const { return sink_ && sink_->limit_hit(); }
    const OpContext& context() const { return *ctx_; }
    const ProgressHandles& progress() const { return handles_; }

    // Test run results.
    TestSummary test_summary() const { return {test_failures_, tested_entries_, tested_bytes_}; }

private:
    Extraction(const OpContext& ctx, std::optional<ExtractSink> sink);

    std::vector<Failure> test_failures_;
    uint64_t tested_entries_ = 0;
    uint64_t tested_bytes_ = 0;
    std::optional<ExtractSink> sink_;
    const OpContext* ctx_;
    ProgressHandles handles_;
};

}  // namespace arkiv::backend::common
