// Tar archives, plain or inside a compressed stream: the listing, where each entry's data lies, and
// extraction by seeking (plain) or in one sequential pass (compressed, or sparse entries).
//
// A compressed stream is decoded at open only up to its first listed member; the rest of the listing
// is made when the entries are first asked for. An extraction or test of the whole archive before
// that lists while it extracts, so the stream is decoded once, with the same sink calls, failures
// and order as a listing followed by an extraction.
#pragma once

#include <filesystem>
#include <memory>
#include <atomic>
#include <mutex>
#include <variant>
#include <vector>

#include "arkiv/backend.hpp"
#include "arkiv/backend/stream/chain.hpp"
#include "arkiv/source.hpp"

namespace arkiv::backend::common {
class Extraction;
class EntryOutput;
}

namespace arkiv::backend::tar {
class RecordReader;
}

namespace arkiv::backend::tar {

// A plain tar file (or volume set), or the reopenable decoded stream of a compressed one.
using TarSource = std::variant<ArchiveSource, stream::StreamSource>;

struct EntryLocation {
    uint64_t ordinal = 0;  // among all records the walk yields, listed or not
    uint64_t data_offset = 0;
    bool sparse = false;
    uint64_t header_offset = 0;  // the member's first header block, extension headers included
};

// A reader from the first byte of the tar data, and whether it can seek. ahead: a compressed
// stream is decoded ahead of the reader on a thread of its own (StreamSource::open_ahead).
Result<std::unique_ptr<codecs::io::Reader>> open_stream(const TarSource& source, bool& seekable, bool ahead = false);
// How copying an entry's data into its output ended.
struct CopyOutcome {
    enum Kind : uint8_t { End, ReadError, WriteError } kind = End;
    codecs::io::IoError error;
};
// Copies all of reader into output through a buffer sized from the entry (4 KiB..1 MiB).
CopyOutcome copy_data(codecs::io::Reader& reader, codecs::io::Writer& output, std::optional<uint64_t> size);
// Completes the entry by how its copy ended: a cancelled run discards the output and stops; a write
// error is the entry's failure; a read error is too, and then stops the run (the stream cannot be
// trusted past it).
Result<void> finish_entry(common::Extraction& run, const Entry& entry, common::EntryOutput output,
                          const CopyOutcome& outcome);
// Out of memory: LimitExceeded "codec memory"; invalid data: Corrupt; else Io.
Error map_error(const codecs::io::IoError& e);

class TarBackend final : public Backend {
public:
    static Result<std::unique_ptr<TarBackend>> create(TarSource source, const std::filesystem::path& path, Format format,
                                                      const OpContext& ctx);
    const ArchiveInfo& info() const override;
    // The facts known at open; the counts are filled once the listing is made.
    const ArchiveInfo& header_info() const override { return info_; }
    ArchiveInfo& info() { return info_; }
    std::span<const Entry> entries() const override;
    Result<EntryStream> open_entry(uint32_t index, const OpContext& ctx) override;
    Result<ExtractSummary> extract(const ExtractRequest& request, const OpContext& ctx) override;
    Result<TestSummary> test(const std::optional<std::vector<uint32_t>>& selection, const OpContext& ctx) override;

    // Where each listed entry's headers and data lie.
    const std::vector<EntryLocation>& locations() const;
    const TarSource& source() const { return source_; }
    bool compressed() const { return std::holds_alternative<stream::StreamSource>(source_); }

private:
    // The records walked, listed or not, and how the walk ended.
    struct Walk {
        std::optional<codecs::io::IoError> error;
        uint64_t records = 0;
        bool stopped_early = false;  // first_only, and a listed member was found
    };
    TarBackend(TarSource source) : source_(std::move(source)) {}
    // Lists the records into entries_ and locations_; first_only stops after the first listed one.
    // Fails when the stream cannot be opened or the Control stops the walk.
    Result<Walk> walk_listing(const OpContext& ctx, bool first_only) const;
    // Makes the listing deferred at open, once; its failures are kept as damage.
    void ensure_listed() const;
    bool listing_pending() const;
    // Lists and extracts (or tests) every entry in one walk of the stream.
    Result<void> extract_in_one_pass(common::Extraction& run);
    Result<void> extract_entries(const std::optional<std::vector<uint32_t>>& selection, common::Extraction& run);
    Result<void> extract_walk(const std::optional<std::vector<uint32_t>>& selection, common::Extraction& run);
    // After the last member's data the rest of a compressed stream is read, since its trailer alone
    // may show that the data was damaged: the last member then fails with the stream's error. Earlier
    // members are complete when their data is (a run that stops there decodes no further).
    void check_stream_end(RecordReader& records, size_t index, const Control& control, CopyOutcome& outcome) const;
    // The sequential walk with the files written on writer threads.
    Result<void> extract_behind(RecordReader& records, const std::vector<bool>& wanted, size_t last,
                                common::Extraction& run, uint32_t writers);

    TarSource source_;
    // Filled at open, or by the deferred listing or a whole-archive pass, under listing_once_.
    mutable ArchiveInfo info_;
    mutable std::vector<Entry> entries_;
    mutable std::vector<EntryLocation> locations_;
    mutable std::optional<Error> damage_;  // the stream broke after the listed members
    bool deferred_ = false;  // the open listed only the first member
    mutable std::once_flag listing_once_;
    mutable std::atomic<bool> listed_{false};
};

}  // namespace arkiv::backend::tar
