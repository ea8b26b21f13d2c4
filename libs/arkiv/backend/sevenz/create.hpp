// Writing new 7z archives: input items become entries; entries matching the store masks are stored
// first, the others compressed into solid blocks or one block each (small ones in parallel), and
// entries without data (folders, empty files) come last.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "arkiv/create/counting.hpp"
#include "arkiv/create/inputs.hpp"
#include "arkiv/creation.hpp"
#include "arkiv/error.hpp"
#include "containers/sevenz/writer.hpp"

namespace arkiv::backend::sevenz {

struct EntryRecord {
    containers::sevenz::NewEntry entry;
    // A file to read, the bytes of a symbolic link's target, or nothing.
    std::variant<std::monostate, std::filesystem::path, std::shared_ptr<const std::vector<uint8_t>>> source;
    uint64_t source_size = 0;

    bool has_source() const { return !std::holds_alternative<std::monostate>(source); }
};

// Io when the item's metadata or link target cannot be read.
Result<EntryRecord> entry_record(const create::InputItem& item);
// The records in the items' order; the first failure ends the work.
Result<std::vector<EntryRecord>> prepare_entries(std::span<const create::InputItem> items);

// Adds every record to the writer (blocks and entries); does not finish the archive.
Result<void> write_entries(containers::sevenz::Writer& writer, std::vector<EntryRecord> records,
                           const CreateOptions& options, const OpContext& ctx, const create::ReadCounting& progress);

// The 7z writer of archive creation.
Result<CreateSummary> write_new_archive(const std::filesystem::path& destination, std::span<const create::InputItem> items,
                             const CreateOptions& options, const OpContext& ctx);

}  // namespace arkiv::backend::sevenz
