// What the update tests share: changes named by entry names, running an update, and looking at a
// folder and a file before and after.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "arkiv/update/update.hpp"

namespace update_test {

// Each name deletes the entries of that name and those under it.
std::vector<arkiv::update::UpdateOp> deletes(const std::filesystem::path& archive, const std::vector<std::string>& names,
                                             const arkiv::OpContext& ctx);
// Renames the entry `from` and everything under it to lie under `to`.
std::vector<arkiv::update::UpdateOp> renames(const std::filesystem::path& archive, const std::string& from,
                                             const std::string& to, const arkiv::OpContext& ctx);
// Every file, folder and link under the paths, as the archive's items.
std::vector<arkiv::update::UpdateOp> adds(const std::vector<std::filesystem::path>& paths);

// The update with the archive's own format.
arkiv::Result<arkiv::CreateSummary> run_update(const std::filesystem::path& archive,
                                               std::vector<arkiv::update::UpdateOp> changes,
                                               arkiv::CreateOptions options = {},
                                               const arkiv::OpContext& ctx = arkiv::OpContext::create());

// The names in a folder starting with ".tmp".
std::vector<std::string> temporaries(const std::filesystem::path& folder);

// A path quoted for the shell.
std::string q(const std::filesystem::path& p);

}  // namespace update_test
