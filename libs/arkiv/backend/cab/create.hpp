// Writing Microsoft Cabinet files: which items become cabinet files, their folders, names, dates and
// attributes, and the order of work around the cabinet writing facility.
#pragma once

#include <filesystem>
#include <span>

#include "arkiv/backend/cab/cabinet_writer.hpp"
#include "arkiv/context.hpp"
#include "arkiv/create/inputs.hpp"
#include "arkiv/creation.hpp"
#include "arkiv/error.hpp"

namespace arkiv::backend::cab {

// The cabinet's files from the file items, in order, each with its name, date, attributes and
// folder: a file that would take its folder past MAX_FOLDER_BYTES opens the next folder. A file above
// that size is refused with LimitExceeded "CAB file size", more than 65,535 files or folders with
// "CAB file count"; unreadable metadata gives Io.
Result<Description> describe(std::span<const create::InputItem> items, Compression compression, const OpContext& ctx);

// Writer kind Cab. Files only (folders are left out, their files keep the path), no links, no
// encryption. A new cabinet folder starts wherever the current one would pass 0x7FFF8000 bytes; a
// stored cabinet that would pass 0x7FFFFFFF bytes is refused before anything is written, a
// compressed one as soon as its output would.
Result<CreateSummary> write_cab(const std::filesystem::path& destination, std::span<const create::InputItem> items,
                                const CreateOptions& options, const OpContext& ctx);

}  // namespace arkiv::backend::cab
