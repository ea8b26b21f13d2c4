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

// [begin, end) item ranges in order: a batch takes items while its budget (the sizes of its files
// below the in-memory limit) is under BATCH_BYTES and it holds fewer than BATCH_ITEMS.
std::vector<std::pair<size_t, size_t>> cut_batches(std::span<const create::InputItem> items);

// Writer kind Zip.
Result<CreateSummary> write_zip(const std::filesystem::path& destination, std::span<const create::InputItem> items,
                                const CreateOptions& options, const OpContext& ctx);

}  // namespace arkiv::backend::zip
