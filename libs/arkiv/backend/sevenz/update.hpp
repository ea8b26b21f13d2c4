// Updating a 7z archive: a block whose entries all stay is copied with its packed bytes as they are,
// a block without a survivor is dropped unread, and only a partly kept block is decoded (once), its
// survivors set aside in a spool and compressed again together with the new items.
#pragma once

#include <filesystem>
#include <vector>

#include "arkiv/context.hpp"
#include "arkiv/creation.hpp"
#include "arkiv/error.hpp"
#include "arkiv/update/update.hpp"

namespace arkiv::backend::sevenz {

// Refuses (Unsupported) volume sets and self-extracting archives. The password that opened the
// archive, and header encryption with it, carry over to the new one.
Result<CreateSummary> update_sevenz(const std::filesystem::path& archive, std::vector<update::UpdateOp> changes,
                                    CreateOptions options, const OpContext& ctx);

}  // namespace arkiv::backend::sevenz
