// Writing a new ZIP archive from the gathered items: each entry's method, times, attributes and
// encryption, and the order of work (small files compressed in parallel batches, the rest streamed).
#pragma once

#include <filesystem>
#include <span>

#include "arkiv/context.hpp"
#include "arkiv/create/inputs.hpp"
#include "arkiv/creation.hpp"
#include "arkiv/error.hpp"
#include "containers/zip/writer.hpp"

namespace arkiv::backend::zip {

// Batches of the parallel mode: they hold at most this much input of files below the in-memory
// limit, and at most this many items.
inline constexpr uint64_t BATCH_BYTES = 134217728;
inline constexpr size_t BATCH_ITEMS = 4096;
inline constexpr uint64_t IN_MEMORY_LIMIT = 67108864;

struct ZipMethod {
    containers::zip::WriteMethod method = containers::zip::WriteMethod::Store;
    int level = 0;
};

// The entry method of the options: UnsupportedMethod "{} in zip" for Deflate64, Lzma and Rar5.
Result<ZipMethod> zip_method(const CreateOptions& options);

// [begin, end) item ranges in order: a batch takes items while the sizes of its files are under
// BATCH_BYTES and it holds fewer than BATCH_ITEMS; a file of IN_MEMORY_LIMIT or more is a batch of
// its own (streamed, never held in memory).
std::vector<std::pair<size_t, size_t>> cut_batches(std::span<const create::InputItem> items);

struct ItemsWritten {
    uint64_t entries = 0;  // files and links, not folders
    uint64_t bytes = 0;    // their recorded sizes
};

// Writes the items into the writer as creation does: method and store masks, the options'
// encryption, progress over the files' sizes, parallel batches or one item after another.
Result<ItemsWritten> write_items(containers::zip::ZipWriter& writer, std::span<const create::InputItem> items,
                                 const CreateOptions& options, const OpContext& ctx);
// The central directory and end records, the facility's errors mapped.
Result<void> finish_writer(containers::zip::ZipWriter& writer, std::span<const uint8_t> comment, const OpContext& ctx);

// Writer kind Zip.
Result<CreateSummary> write_zip(const std::filesystem::path& destination, std::span<const create::InputItem> items,
                                const CreateOptions& options, const OpContext& ctx);

}  // namespace arkiv::backend::zip
