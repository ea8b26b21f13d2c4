// Writing tar archives, on their own or as the content of a compressed stream.
#pragma once

#include <filesystem>
#include <span>

#include "arkiv/context.hpp"
#include "arkiv/create/counting.hpp"
#include "arkiv/create/inputs.hpp"
#include "arkiv/creation.hpp"
#include "arkiv/error.hpp"
#include "codecs/io.hpp"

namespace arkiv::backend::tar {

// Every item as GNU tar records, then the two zero records that end the archive. A file's length is
// read from the opened file and exactly that many bytes are copied: a file that grew is cut there,
// one that shrank fails with Backend "{name} changed while compressing" (its header already
// promised the length).
Result<void> write_tar_stream(codecs::io::Writer& out, std::span<const create::InputItem> items, const OpContext& ctx,
                              const create::ReadCounting& counting);
// The same without the end records, and the end records alone.
Result<void> write_tar_items(codecs::io::Writer& out, std::span<const create::InputItem> items, const OpContext& ctx,
                             const create::ReadCounting& counting);
Result<void> write_tar_end(codecs::io::Writer& out, const OpContext& ctx);

// Writer kind Tar.
Result<CreateSummary> write_tar(const std::filesystem::path& destination, std::span<const create::InputItem> items,
                                const CreateOptions& options, const OpContext& ctx);

// Writer kind Stream: one file compressed, or with tar_wrap a tar of every item.
Result<CreateSummary> write_compressed_stream(const std::filesystem::path& destination,
                                              std::span<const create::InputItem> items, const CreateOptions& options,
                                              const OpContext& ctx);

}  // namespace arkiv::backend::tar
