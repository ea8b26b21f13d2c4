// Performs one job: calls the archive library for the spec's kind and turns the result into an
// outcome. Runs on the job's own thread and may block as long as the operation takes.
#pragma once

#include <filesystem>
#include <span>

#include "arkiv/context.hpp"
#include "arkiv/model.hpp"
#include "conveyor/spec.hpp"

namespace conveyor::job {

// Never fails otherwise: Cancelled errors give Cancelled, any other error Failed with its text.
JobOutcome execute(JobSpec spec, const arkiv::OpContext& ctx);

// Where an extraction goes: Never keeps base; Always adds the archive's stem; Smart adds it only
// when the selected entries have two or more distinct top-level names.
std::filesystem::path extract_destination(const std::filesystem::path& base, const std::filesystem::path& archive,
                                          FolderMode mode, std::span<const arkiv::Entry> entries,
                                          const std::optional<std::vector<uint32_t>>& selection);

}  // namespace conveyor::job
