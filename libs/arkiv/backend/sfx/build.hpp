// A self-extracting archive: the stub's bytes followed by a ZIP or 7z payload, made executable.
#pragma once

#include <filesystem>
#include <span>

#include "arkiv/create/create.hpp"

namespace arkiv::backend::sfx {

// Writes the payload with write_payload into a private ".zarnik-sfx-" folder beside the destination
// (ZIP offsets then shifted by the stub's length), joins stub and payload in a staged output with mode
// 0755 and commits it. The folder goes on every way out. The stub is copied to exactly the length
// its metadata gave; a stub that changes meanwhile is Io.
Result<CreateSummary> build_self_extracting(const std::filesystem::path& destination,
                                            std::span<const create::InputItem> items, const CreateOptions& options,
                                            const OpContext& ctx, const create::ArchiveWriter& write_payload);

}  // namespace arkiv::backend::sfx
