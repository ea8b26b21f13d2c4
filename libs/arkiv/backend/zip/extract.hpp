// The ZIP extraction engine behind extract and test: selected entries decoded in batches on the
// shared pool, the password question before the work and retry passes for the entries it failed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "arkiv/backend/common/sink.hpp"
#include "arkiv/backend/zip/backend.hpp"

namespace arkiv::backend::zip {

struct JobOutcome {
    enum class Kind : uint8_t { Done, Fatal, Retry, Failed };
    Kind kind = Kind::Done;
    std::optional<Error> fatal;  // Fatal only
    std::string text;            // Failed only: the error's display text
};

struct ExtractJob {
    uint32_t index = 0;
    common::EntryOutput output;
};

// The buffers one thread reuses from job to job, so that decoding many small entries allocates
// nothing per entry.
struct JobBuffers {
    std::vector<uint8_t> packed;
    std::vector<uint8_t> data;
};

// Decodes one entry into its output.
JobOutcome extract_job(containers::zip::Archive& archive, const Entry& entry, const std::optional<Password>& password,
                       common::EntryOutput& output, const OpContext& ctx, JobBuffers& buffers);

// Runs the selected entries (all when absent) through the extraction. On success the backend
// remembers the password the run ended with.
Result<void> extract_entries(ZipBackend& backend, const std::optional<std::vector<uint32_t>>& selection,
                             common::Extraction& extraction, const OpContext& ctx);

}  // namespace arkiv::backend::zip
