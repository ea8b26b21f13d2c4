// Updating a plain tar archive: each kept member is written again with headers rebuilt from its
// fields (under its new name where renamed) and its data copied as stored; new items follow.
#pragma once

#include <filesystem>
#include <vector>

#include "arkiv/context.hpp"
#include "arkiv/creation.hpp"
#include "arkiv/error.hpp"
#include "arkiv/update/update.hpp"

namespace arkiv::backend::tar {

// A file that is not a plain tar (a compressed tar among them) fails with Unsupported(its format,
// "updating archives"); a volume set with Unsupported(Tar, "updating multi-volume archives").
Result<CreateSummary> update_tar(const std::filesystem::path& archive, std::vector<update::UpdateOp> changes,
                                 CreateOptions options, const OpContext& ctx);

}  // namespace arkiv::backend::tar
