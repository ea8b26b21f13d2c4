// The one entry through which a new archive is written: the refusals no writer gets past, the
// self-extracting build, and the choice of writer by the format's writer kind.
#pragma once

#include <filesystem>
#include <functional>
#include <span>

#include "arkiv/context.hpp"
#include "arkiv/create/inputs.hpp"
#include "arkiv/creation.hpp"
#include "arkiv/error.hpp"

namespace arkiv::create {

// A writer of one format: writes the items, in their order, to the destination.
using ArchiveWriter = std::function<Result<CreateSummary>(const std::filesystem::path& destination,
                                                          std::span<const InputItem> items,
                                                          const CreateOptions& options, const OpContext& ctx)>;

// Refuses, in this order and with Unsupported: a format that cannot be written ("creating
// archives"); lock on anything but a single-file RAR ("locking archives", "locking multi-volume
// archives"); a self-extractor for a format other than 7z and ZIP ("creating self-extracting
// archives") or with volumes ("creating self-extracting volumes"). Nothing is created before that.
// When the destination is an existing file and the format can be changed in place (ZIP, 7z, RAR,
// tar), and neither a self-extractor nor volumes are asked for, the items are added to it by
// update::update_archive under the options' update mode; otherwise a new archive replaces it.
Result<CreateSummary> create_archive(const std::filesystem::path& destination, std::span<const InputItem> items,
                                     const CreateOptions& options, const OpContext& ctx);

// Writes the archive of the options' format with the writer its writer kind names; a kind without a
// writer gives Unsupported "creating archives".
Result<CreateSummary> write_new(const std::filesystem::path& destination, std::span<const InputItem> items,
                                const CreateOptions& options, const OpContext& ctx);

}  // namespace arkiv::create
