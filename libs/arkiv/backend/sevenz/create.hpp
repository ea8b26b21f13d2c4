// Writing new 7z archives: input items become entries; entries matching the store masks are stored
// first, the others compressed into solid blocks or one block each (small ones in parallel), and
// entries without data (folders, empty files) come last.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "arkiv/create/counting.hpp"
#include "arkiv/create/inputs.hpp"
#include "arkiv/create/sink.hpp"
#include "arkiv/creation.hpp"
#include "arkiv/error.hpp"
#include "arkiv/update/spool.hpp"
#include "containers/sevenz/writer.hpp"

namespace arkiv::backend::sevenz {

// Data set aside in an update's spool: the entry's bytes are [offset, offset + size) of it.
struct SpoolSlice {
    std::shared_ptr<const update::Spool> spool;
    uint64_t offset = 0;
};

struct EntryRecord {
    containers::sevenz::NewEntry entry;
    // A file to read, the bytes of a symbolic link's target, a slice of a spool, or nothing.
    std::variant<std::monostate, std::filesystem::path, std::shared_ptr<const std::vector<uint8_t>>, SpoolSlice> source;
    uint64_t source_size = 0;

    bool has_source() const { return !std::holds_alternative<std::monostate>(source); }
};

// Io when the item's metadata or link target cannot be read.
Result<EntryRecord> entry_record(const create::InputItem& item);
// The records in the items' order; the first failure ends the work.
Result<std::vector<EntryRecord>> prepare_entries(std::span<const create::InputItem> items);

// Adds every record to the writer (blocks and entries); does not finish the archive. With a coder
// budget the coders running at once hold about that much at most (fewer threads, never none);
// without one they stay under the default memory ceiling.
Result<void> write_entries(containers::sevenz::Writer& writer, std::vector<EntryRecord> records,
                           const CreateOptions& options, const OpContext& ctx, const create::ReadCounting& progress,
                           std::optional<uint64_t> coder_budget = std::nullopt);

// The archive output over a seekable sink: the signature header goes to its start at the end.
class SeekArchiveOutput final : public containers::sevenz::ArchiveOutput {
public:
    explicit SeekArchiveOutput(create::SeekWriter& out) : out_(out) {}
    codecs::io::IoResult<void> write(std::span<const uint8_t> data) override { return out_.write(data); }
    codecs::io::IoResult<void> write_start(std::span<const uint8_t> signature_header) override;

private:
    create::SeekWriter& out_;
};

// The facility's errors as archive errors; I/O errors through the context (a cancel is Cancelled).
Error convert(const containers::sevenz::Error& e, const OpContext& ctx);

// The 7z writer of archive creation.
Result<CreateSummary> write_new_archive(const std::filesystem::path& destination, std::span<const create::InputItem> items,
                             const CreateOptions& options, const OpContext& ctx);

}  // namespace arkiv::backend::sevenz
