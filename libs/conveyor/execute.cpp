#include "conveyor/execute.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <span>
#include <string_view>

#include "arkiv/archive.hpp"
#include "arkiv/create/create.hpp"
#include "arkiv/create/inputs.hpp"
#include "arkiv/naming.hpp"
#include "arkiv/shrink/engine.hpp"
#include "arkiv/shrink/journal.hpp"
#include "arkiv/update/update.hpp"
#include "codecs/try.hpp"
#include "conveyor/filter.hpp"

namespace conveyor::job {
namespace {

namespace fs = std::filesystem;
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
    auto destination = extract_destination(job.request.destination, job.archive, job.folder, archive.backend->entries(),
                                           job.request.selection);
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
    if (detection.format != arkiv::Format::Rar)
        return arkiv::fail(Error::unsupported(detection.format, "repairing archives"));
    using arkiv::volume::VolumeScheme;
    if (detection.volumes && detection.volumes->scheme != VolumeScheme::ZipSplit)
        return arkiv::fail(Error::unsupported(arkiv::Format::Rar, "repairing volume sets"));
    ZK_CHECK(ctx.checkpoint());
    return arkiv::fail(Error::unsupported(arkiv::Format::Rar, "recovery records"));
}

// Only formats that can be changed in place are handed to the update; the format comes from the
// options, so nothing is opened before the refusal.
Result<JobOutcome> update(UpdateJob& job, const arkiv::OpContext& ctx) {
    auto format = arkiv::format_from_index(job.options.format);
    if (!format) return arkiv::fail(Error::unknown_format());
    if ((arkiv::info(*format).capabilities & arkiv::Capabilities::Modify) == 0)
        return arkiv::fail(Error::unsupported(*format, "updating archives"));
    ZK_TRY(summary, arkiv::update::update_archive(job.archive, std::move(job.changes), job.options.clone(), ctx));
    return outcome::Updated{std::move(summary)};
}

// A shrink-extraction goes on where an interrupted one left off: its recorded output folder is used
// and the archive is not opened to choose one (the journal offered has passed its checks). Otherwise
// the folder is chosen as for an extraction, every entry counting under Smart.
Result<JobOutcome> shrink_extract(ShrinkExtractJob& job, const arkiv::OpContext& ctx) {
    fs::path destination;
    if (auto interrupted = arkiv::shrink::pending(job.archive)) {
        destination = interrupted->output;
    } else {
        ZK_TRY(archive, arkiv::open(job.archive, ctx));
        destination = extract_destination(job.request.destination, job.archive, job.folder, archive.backend->entries(),
                                          std::nullopt);
    }
    arkiv::shrink::engine::ShrinkRequest request;
    static_cast<arkiv::ExtractRequest&>(request) = job.request;
    request.destination = destination;
    request.keep_free = job.keep_free;
    ZK_TRY(summary, arkiv::shrink::engine::run(job.archive, request, ctx));
    return outcome::Extracted{std::move(summary), std::move(destination)};
}

// Whether `inner` is `outer` or lies below it, by their resolved paths.
bool is_within(const fs::path& inner, const fs::path& outer) {
    std::error_code ec;
    const fs::path a = fs::weakly_canonical(inner, ec);
    if (ec) return false;
    const fs::path b = fs::weakly_canonical(outer, ec);
    if (ec) return false;
    auto [in_b, in_a] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
    return in_b == b.end();
}

// Removes what the archive stored: files and links first, then folders deepest first and only when
// they are empty (what the filter left out stays, and so does its folder). An output is never
// removed. The first failure to remove a file ends the run.
Result<void> delete_stored(std::span<const arkiv::create::InputItem> items, std::span<const fs::path> outputs) {
    const auto is_output = [&](const fs::path& p) {
        return std::any_of(outputs.begin(), outputs.end(),
                           [&](const fs::path& o) { return is_within(o, p) && is_within(p, o); });
    };
    for (const auto& item : items) {
        if (item.kind == uint8_t(arkiv::EntryKind::Folder) || is_output(item.source)) continue;
        if (::unlink(item.source.c_str()) != 0 && errno != ENOENT)
            return arkiv::fail(Error::io(codecs::io::IoError::from_errno(errno)));
    }
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        if (it->kind == uint8_t(arkiv::EntryKind::Folder)) ::rmdir(it->source.c_str());
    return {};
}

// Whether `item` lies below the folder `folder` (gathering joins names, so a text prefix serves).
bool lies_below(const fs::path& item, const fs::path& folder) {
    const std::string& inner = item.native();
    const std::string& outer = folder.native();
    return inner.size() > outer.size() + 1 && inner.starts_with(outer) && inner[outer.size()] == '/';
}

// Moves what the archive stored to the Trash in one request, as few paths as cover it: a folder goes
// whole when everything gathered below it was stored (and no output lies in it), otherwise its stored
// files go one by one and the folder stays with what the filter left out. An item of unknown place
// (a special file gathering skipped) could lie in any folder, so then no folder goes whole.
Result<void> trash_stored(std::span<const arkiv::create::InputItem> gathered, uint64_t skipped,
                          std::span<const arkiv::create::InputItem> stored, std::span<const fs::path> outputs,
                          const MoveToTrash& move_to_trash) {
    std::set<fs::path> stored_paths;
    for (const auto& item : stored) stored_paths.insert(item.source);
    std::set<fs::path> kept_by_filter;
    for (const auto& item : gathered)
        if (!stored_paths.contains(item.source)) kept_by_filter.insert(item.source);
    const auto is_output = [&](const fs::path& p) {
        return std::any_of(outputs.begin(), outputs.end(),
                           [&](const fs::path& o) { return is_within(o, p) && is_within(p, o); });
    };
    std::vector<fs::path> roots;
    for (size_t i = 0; i < gathered.size(); ++i) {
        const auto& item = gathered[i];
        if (!roots.empty() && (roots.back() == item.source || lies_below(item.source, roots.back()))) continue;
        if (!stored_paths.contains(item.source) || is_output(item.source)) continue;
        if (item.kind != uint8_t(arkiv::EntryKind::Folder)) {
            roots.push_back(item.source);
            continue;
        }
        bool whole = skipped == 0;
        for (size_t j = i + 1; whole && j < gathered.size() && lies_below(gathered[j].source, item.source); ++j)
            whole = !kept_by_filter.contains(gathered[j].source) && !is_output(gathered[j].source);
        if (whole) roots.push_back(item.source);
    }
    if (roots.empty()) return {};
    if (!move_to_trash) return arkiv::fail(Error::backend("moving the sources to the Trash failed: no Trash here"));
    if (auto moved = move_to_trash(roots); !moved)
        return arkiv::fail(Error::backend("moving the sources to the Trash failed: " + moved.error()));
    return {};
}

// Writes the archive from the filtered inputs. Deleting the sources afterwards (permanently or to the
// Trash, never the one in place of the other) waits until the new archive passed its test, and is given up (with a
// note) when an output lies inside a source, since the items were gathered before the archive existed and their folders
// would hold it.
Result<JobOutcome> create(CreateJob& job, const arkiv::OpContext& ctx) {
    ZK_TRY(gathered, arkiv::create::gather_inputs(job.sources));
    // The Trash takes whole folders, so it needs to know what the filter left out of them.
    std::vector<arkiv::create::InputItem> all_gathered;
    if (job.options.delete_sources && job.deletion == SourceDeletion::Trash) all_gathered = gathered.items;
    ZK_TRY(items, filter::apply(std::move(gathered.items), job.filter));
    if (items.empty()) return arkiv::fail(Error::backend("no files match the selected filters"));
    ZK_TRY(summary, arkiv::create::create_archive(job.output, items, job.options, ctx));
    summary.skipped += gathered.skipped;
    outcome::Created created{std::move(summary), std::nullopt};
    if (!job.options.delete_sources) return created;

    for (const auto& output : created.summary.paths)
        for (const auto& source : job.sources)
            if (is_within(output, source)) {
                created.note = "the files were kept, since the archive lies among them";
                return created;
            }
    ZK_TRY(written, arkiv::open(created.summary.paths.front(), ctx));
    ZK_TRY(tested, written.backend->test(std::nullopt, ctx));
    if (!tested.failures.empty())
        return arkiv::fail(Error::backend(
            fmt::format("the new archive failed its test with {} errors; sources kept", tested.failures.size())));
    if (job.deletion == SourceDeletion::Trash)
        ZK_CHECK(trash_stored(all_gathered, gathered.skipped, items, created.summary.paths, job.move_to_trash));
    else ZK_CHECK(delete_stored(items, created.summary.paths));
    return created;
}

Result<JobOutcome> dispatch(JobSpec& spec, const arkiv::OpContext& ctx) {
    return std::visit(
        [&](auto& job) -> Result<JobOutcome> {
            using T = std::decay_t<decltype(job)>;
            if constexpr (std::is_same_v<T, ExtractJob>) return extract(job, ctx);
            else if constexpr (std::is_same_v<T, TestJob>) return test(job, ctx);
            else if constexpr (std::is_same_v<T, RepairJob>) return repair(job, ctx);
            else if constexpr (std::is_same_v<T, CreateJob>) return create(job, ctx);
            else if constexpr (std::is_same_v<T, ShrinkExtractJob>) return shrink_extract(job, ctx);
            else return update(job, ctx);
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
