// Writing new RAR archives: the inputs become RAR 5 entries (links as redirection records, identical
// files as file copies of the first), the options become the writing facility's settings, and the
// archive goes to a staged file or to a set of volumes that take their names at commit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "arkiv/context.hpp"
#include "arkiv/create/inputs.hpp"
#include "arkiv/create/sink.hpp"
#include "arkiv/creation.hpp"
#include "arkiv/error.hpp"
#include "containers/rar/rar5_writer.hpp"

namespace arkiv::backend::rar {

// What the creation entry hands the writer job.
struct WriterLimits {
    uint64_t memory_budget = 0;                // the context's memory limit, else 256 MiB
    uint64_t limit = 0;                        // the same byte limit
    std::optional<uint64_t> second_budget;     // only with a memory limit in the context
    std::filesystem::path spool_folder;        // the destination's parent folder, or "."
};

inline constexpr uint64_t DEFAULT_MEMORY_BUDGET = 256ull << 20;

uint32_t creation_threads(const CreateOptions& options, const OpContext& ctx);
WriterLimits writer_limits(const std::filesystem::path& destination, const OpContext& ctx);

// The method for a level (levels above 9 count as 9).
uint8_t method_for_level(uint8_t level);
// The dictionary clamped to 128 KiB .. 1 TiB and raised to a power of two.
uint64_t dictionary_for(uint64_t requested);
// The facility's archive settings for these options and inputs.
containers::rar::NewArchive archive_settings(const CreateOptions& options, std::span<const create::InputItem> items);

// Input index of a file stored as a copy -> input index of the earlier identical file. Only files of
// equal recorded size are read; unreadable files take no part. Fails only with Cancelled.
Result<std::map<size_t, size_t>> identical_files(std::span<const create::InputItem> items, const OpContext& ctx);

// The redirection record of a file copy (type 5) or a link, naming the target as stored.
Result<containers::rar::Redirection> file_copy_redirection(uint64_t type, const std::string& target);

struct WrittenArchive {
    std::vector<std::filesystem::path> paths;
    uint64_t size = 0;
    uint64_t skipped = 0;  // links left out: an empty or NUL-holding target
};

// The RAR writer job: writes the archive with `threads` pool threads within the limits.
Result<WrittenArchive> write_archive(const std::filesystem::path& destination, std::span<const create::InputItem> items,
                                     const CreateOptions& options, const WriterLimits& limits, uint32_t threads,
                                     const OpContext& ctx);

// The same job into one open file (no volumes), as an update writes it; gives the links left out.
// Hard-link items (kind 3) become links to the earlier file item of the same inode, else files.
Result<uint64_t> write_single(create::SeekWriter& out, std::span<const create::InputItem> items,
                              const CreateOptions& options, const WriterLimits& limits, uint32_t threads,
                              const OpContext& ctx);

// The creation entry of the format table's RAR writer.
Result<CreateSummary> create(const std::filesystem::path& destination, std::span<const create::InputItem> items,
                             const CreateOptions& options, const OpContext& ctx);

}  // namespace arkiv::backend::rar
