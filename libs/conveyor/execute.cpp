#include "conveyor/execute.hpp"

#include <string_view>

#include "arkiv/archive.hpp"
#include "arkiv/naming.hpp"
#include "codecs/try.hpp"

namespace conveyor::job {
namespace {

using arkiv::Error;
using arkiv::Result;

// The first component of an entry name: "/" and "\" both separate, empty and "." components are
// skipped.
std::string_view first_component(std::string_view name) {
    size_t pos = 0;
    while (pos < name.size()) {
        size_t end = name.find_first_of("/\\", pos);
        if (end == std::string_view::npos) end = name.size();
        std::string_view part = name.substr(pos, end - pos);
        if (!part.empty() && part != ".") return part;
        pos = end + 1;
    }
    return name;
}

Result<JobOutcome> extract(ExtractJob& job, const arkiv::OpContext& ctx) {
    ZK_TRY(archive, arkiv::open(job.archive, ctx));
    auto destination = extract_destination(job.request.destination, job.archive, job.folder,
                                           archive.backend->entries(), job.request.selection);
    arkiv::ExtractRequest request = job.request;
    request.destination = destination;
    ZK_TRY(summary, archive.backend->extract(request, ctx));
    return outcome::Extracted{std::move(summary), std::move(destination)};
}

Result<JobOutcome> test(TestJob& job, const arkiv::OpContext& ctx) {
    ZK_TRY(archive, arkiv::open(job.archive, ctx));
    ZK_TRY(summary, archive.backend->test(job.selection, ctx));
    return outcome::Tested{std::move(summary)};
}

// Repairing needs a RAR recovery record, and this system reads none (it cannot write one that other
// tools verify), so after the format and volume-set checks a repair is refused.
Result<JobOutcome> repair(RepairJob& job, const arkiv::OpContext& ctx) {
    ZK_TRY(detection, arkiv::volume::detect(job.archive));
    if (detection.format != arkiv::Format::Rar) return arkiv::fail(Error::unsupported(detection.format, "repairing archives"));
    using arkiv::volume::VolumeScheme;
    if (detection.volumes && detection.volumes->scheme != VolumeScheme::ZipSplit)
        return arkiv::fail(Error::unsupported(arkiv::Format::Rar, "repairing volume sets"));
    ZK_CHECK(ctx.checkpoint());
    return arkiv::fail(Error::unsupported(arkiv::Format::Rar, "recovery records"));
}

// Shrink-extract, create and update run in engines that are not part of the archive library yet;
// until they are, these jobs end with the library's Unsupported error.
Result<JobOutcome> not_yet_supported(const ShrinkExtractJob& job) {
    ZK_TRY(detection, arkiv::volume::detect(job.archive));
    return arkiv::fail(Error::unsupported(detection.format, "shrink-extracting"));
}
Result<JobOutcome> not_yet_supported(const CreateJob& job) {
    return arkiv::fail(Error::unsupported(job.options.format, "creating archives"));
}
Result<JobOutcome> not_yet_supported(const UpdateJob& job) {
    return arkiv::fail(Error::unsupported(job.options.format, "updating archives"));
}

Result<JobOutcome> dispatch(JobSpec& spec, const arkiv::OpContext& ctx) {
    return std::visit(
        [&](auto& job) -> Result<JobOutcome> {
            using T = std::decay_t<decltype(job)>;
            if constexpr (std::is_same_v<T, ExtractJob>) return extract(job, ctx);
            else if constexpr (std::is_same_v<T, TestJob>) return test(job, ctx);
            else if constexpr (std::is_same_v<T, RepairJob>) return repair(job, ctx);
            else return not_yet_supported(job);
        },
        spec);
}

}  // namespace

std::filesystem::path extract_destination(const std::filesystem::path& base, const std::filesystem::path& archive,
                                          FolderMode mode, std::span<const arkiv::Entry> entries,
                                          const std::optional<std::vector<uint32_t>>& selection) {
    if (mode == FolderMode::Never) return base;
    auto with_stem = [&] { return base / arkiv::naming::archive_stem(archive); };
    if (mode == FolderMode::Always) return with_stem();
    std::optional<std::string_view> top;
    for (const auto& entry : entries) {
        if (!arkiv::selection_contains(selection, entry.index)) continue;
        auto first = first_component(entry.name);
        if (!top) top = first;
        else if (*top != first) return with_stem();
    }
    return base;
}

JobOutcome execute(JobSpec spec, const arkiv::OpContext& ctx) {
    auto result = dispatch(spec, ctx);
    if (result) return std::move(*result);
    if (result.error().tag() == Error::Tag::Cancelled) return outcome::Cancelled{};
    return outcome::Failed{result.error().display()};
}

}  // namespace conveyor::job
