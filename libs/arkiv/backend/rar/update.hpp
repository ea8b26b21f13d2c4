// Updating a RAR archive. RAR data cannot be carried from one archive into another entry by entry,
// so the surviving entries are extracted into a private folder beside the archive and a new archive
// is written from them and the new items, then renamed over the old one.
#pragma once

#include <filesystem>
#include <vector>

#include "arkiv/context.hpp"
#include "arkiv/creation.hpp"
#include "arkiv/error.hpp"
#include "arkiv/update/update.hpp"

namespace arkiv::backend::rar {

// Another format fails with Unsupported(its format, "updating archives"); a set of two or more
// volumes with Unsupported(Rar, "updating multi-volume archives"). The new archive keeps the old
// password, encrypted names and comment unless the options give their own; the lock is dropped.
Result<CreateSummary> update_rar(const std::filesystem::path& archive, std::vector<update::UpdateOp> changes,
                                 CreateOptions options, const OpContext& ctx);

}  // namespace arkiv::backend::rar
