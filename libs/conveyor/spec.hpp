// What a caller asks a job to do, and what the job reports when it ends. Every password held here
// lives in arkiv::Password, whose storage is zeroed before it is freed; copying a spec copies every
// list, text and password into new buffers, so a copy outlives the original intact.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "arkiv/context.hpp"
#include "arkiv/creation.hpp"
#include "arkiv/format.hpp"
#include "arkiv/model.hpp"
#include "arkiv/update/update.hpp"

namespace conveyor {

enum class FolderMode : uint8_t { Smart = 0, Always = 1, Never = 2 };
enum class StoredPaths : uint8_t { Relative = 0, Full = 1, None = 2 };

struct InputFilter {
    std::vector<std::string> masks;              // exclude masks; blank ones are ignored
    std::optional<arkiv::Timestamp> newer_than;  // files modified before this are left out
    std::optional<arkiv::Timestamp> older_than;  // files modified after this are left out
    uint8_t flags = 0;                           // bit 0 alone asks for the filter pass
    StoredPaths path_mode = StoredPaths::Relative;
};

struct ExtractJob {
    arkiv::ExtractRequest request;
    std::filesystem::path archive;
    std::optional<arkiv::Password> password;
    FolderMode folder = FolderMode::Smart;
};
struct ShrinkExtractJob {
    arkiv::ExtractRequest request;
    std::filesystem::path archive;
    std::optional<arkiv::Password> password;
    uint64_t keep_free = 0;  // bytes to leave free on the destination
    FolderMode folder = FolderMode::Smart;
};
// Where a create job puts the sources it stored, when its options ask for them to be deleted.
enum class SourceDeletion : uint8_t { Permanent = 0, Trash = 1 };
// Moves the paths to the Trash in one request, or says why it could not (the platform's Trash, which
// the program gives: this layer knows none).
using MoveToTrash = std::function<std::expected<void, std::string>(std::span<const std::filesystem::path>)>;

struct CreateJob {
    arkiv::CreateOptions options;
    std::vector<std::filesystem::path> sources;
    std::filesystem::path output;
    InputFilter filter;
    SourceDeletion deletion = SourceDeletion::Permanent;
    MoveToTrash move_to_trash;  // for SourceDeletion::Trash; without it nothing is deleted and the job fails
};
struct TestJob {
    std::filesystem::path archive;
    std::optional<std::vector<uint32_t>> selection;  // absent: every entry
    std::optional<arkiv::Password> password;
};
struct UpdateJob {
    arkiv::CreateOptions options;
    std::filesystem::path archive;
    std::vector<arkiv::update::UpdateOp> changes;
};
struct RepairJob {
    std::filesystem::path archive;
    std::filesystem::path output;
    std::optional<arkiv::Password> password;
};

// Variant order is the job kind's number.
using JobSpec = std::variant<ExtractJob, ShrinkExtractJob, CreateJob, TestJob, UpdateJob, RepairJob>;

// The password that came with the spec, which the job's prompter gives at the first attempt.
std::optional<arkiv::Password> spec_password(const JobSpec& spec);
// The archive the job reads or writes: a create job's output, every other job's archive.
const std::filesystem::path& spec_archive(const JobSpec& spec);

namespace outcome {
struct Extracted {
    arkiv::ExtractSummary summary;
    std::filesystem::path destination;  // the folder actually used
};
struct Created {
    arkiv::CreateSummary summary;
    // Why the sources asked to be deleted were kept, when they were.
    std::optional<std::string> note;
};
struct Tested {
    arkiv::TestSummary summary;
};
struct Updated {
    arkiv::CreateSummary summary;
};
struct Repaired {
    arkiv::CreateSummary summary;
};
struct Failed {
    std::string message;
};
struct Cancelled {};
}  // namespace outcome

using JobOutcome = std::variant<outcome::Extracted, outcome::Created, outcome::Tested, outcome::Updated,
                                outcome::Repaired, outcome::Failed, outcome::Cancelled>;

// The text shown for a path in job titles: its last ordinary component, or the whole path when it
// ends in the root or "..". Invalid UTF-8 comes back with U+FFFD in its place.
std::string display_name(const std::filesystem::path& path);

}  // namespace conveyor
