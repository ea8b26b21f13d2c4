// Updating a ZIP archive: kept entries are copied byte for byte (local header with its new name,
// data, descriptor), new items are compressed into a scratch ZIP and copied in the same way, and a
// new central directory and end records follow.
#pragma once

#include <filesystem>
#include <vector>

#include "arkiv/context.hpp"
#include "arkiv/creation.hpp"
#include "arkiv/error.hpp"
#include "arkiv/update/update.hpp"

namespace arkiv::backend::zip {

// Refuses (Unsupported) split sets and self-extracting archives, and, before anything is written,
// names over 65,535 bytes (Backend "name too long"), a comment over 65,535 bytes and, for an archive
// with encrypted entries, additions without a password (PasswordRequired).
Result<CreateSummary> update_zip(const std::filesystem::path& archive, std::vector<update::UpdateOp> changes,
                                 CreateOptions options, const OpContext& ctx);

}  // namespace arkiv::backend::zip
