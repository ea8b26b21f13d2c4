/*
 * Weighs the room a shrink-extraction needs against the room there is, without extracting
 * anything. Whether a journal exists for the archive decides the path: without one the archive is
 * opened and a full run is planned, with one the plan covers the interrupted run from its recorded
 * output and parts. The worker sends the figures, or the text of the first error, to the window
 * under the check's id.
 */
#include "vitrine/shrink/space_check.hpp"

#include <memory>
#include <set>
#include <string_view>
#include <utility>

#include "arkiv/archive.hpp"
#include "arkiv/naming.hpp"
#include "arkiv/shrink/engine.hpp"
#include "arkiv/shrink/journal.hpp"
#include "vitrine/host/context.hpp"

namespace vitrine::shrink {

namespace {

namespace fs = std::filesystem;
namespace engine = arkiv::shrink::engine;
namespace journal = arkiv::shrink::journal;

// The first path component that is neither empty nor ".", with '/' and '\' both separators.
std::string_view top_component(std::string_view name) {
    // For "./photos/a.jpg" the part "." is skipped and "photos" returned; "./" gives an empty
    // view. The result points into `name` and must not outlive it.
    size_t at = 0;
    while (at < name.size()) {
        size_t end = name.find_first_of("/\\", at);
        if (end == std::string_view::npos) end = name.size();
        std::string_view part = name.substr(at, end - at);
        if (!part.empty() && part != ".") return part;
        at = end + 1;
    }
    return {};
}

std::string error_text(const arkiv::Error& error) {
    using Tag = arkiv::Error::Tag;
    if (error.tag() == Tag::PasswordRequired || error.tag() == Tag::WrongPassword) return ENCRYPTED_TEXT;
    return error.display();
}

uint64_t parts_length(std::span<const uint64_t> lengths) {
    uint64_t sum = 0;
    for (uint64_t length : lengths) sum += length;
    return sum;
}

}  // namespace

fs::path output_folder(std::span<const arkiv::Entry> entries, const fs::path& destination, const fs::path& archive,
                       conveyor::FolderMode folder) {
    switch (folder) {
        case conveyor::FolderMode::Never: return destination;
        case conveyor::FolderMode::Always: return destination / arkiv::naming::archive_stem(archive);
        case conveyor::FolderMode::Smart: break;
    }
    // Entries `a/x` and `a/y` share the top `a` and go straight to the destination; `a/x` and `b`
    // make two tops and get the archive-named folder. The second top settles it, so the loop stops
    // there.
    std::set<std::string_view> tops;
    for (const arkiv::Entry& entry : entries) {
        std::string_view top = top_component(entry.name);
        if (!top.empty()) tops.insert(top);
        if (tops.size() > 1) return destination / arkiv::naming::archive_stem(archive);
    }
    return destination;
}

std::variant<ShrinkCheck, std::string> space_check(const PendingShrink& request,
                                                   const std::optional<arkiv::Password>& password, uint64_t keep_free) {
    arkiv::OpContext ctx = arkiv::OpContext::create();
    if (password) ctx.prompter = std::make_shared<arkiv::PresetPassword>(*password);
    const fs::path& archive = request.archive;

    fs::path output = request.request.destination;
    // The folder rule is applied only when no run is pending; an interrupted run keeps the output
    // its journal recorded. This first opening ends with the block, before the engine opens the
    // archive.
    if (!arkiv::shrink::pending(archive)) {
        auto opened = arkiv::open(archive, ctx);
        if (!opened) return error_text(opened.error());
        output = output_folder(opened->backend->entries(), output, archive, request.folder);
    }
    arkiv::OpContext session = engine::session_context(ctx);
    auto found = journal::load(archive);
    if (!found) return error_text(found.error());

    // An unreadable journal has already returned above; an empty result means there is none.
    if (!*found) {
        auto opened = engine::open(archive, session);
        if (!opened) return error_text(opened.error());
        engine::sort_batches(opened->layout.batches);
        // Cutting the archive can make room for the output only when both lie on one volume. The
        // first part stands for all.
        bool same = engine::same_volume(opened->part_paths.front(), output);
        arkiv::shrink::SpacePlan plan =
            engine::space_plan(opened->backend->reader().entries(), opened->layout.batches,
                               parts_length(opened->part_lengths), opened->layout.tail.size(), same);
        auto available = engine::free_space(output);
        if (!available) return error_text(available.error());
        // The values follow the field order of ShrinkCheck. Five in a row are plain 64-bit counts,
        // so a swapped pair would still compile.
        return ShrinkCheck{output,    plan.total,   plan.peak, *available,
                           keep_free, plan.largest, false,     opened->record.format};
    }

    const journal::Journal& run = **found;
    auto available = engine::free_space(run.output);
    if (!available) return error_text(available.error());
    arkiv::Format format = journal::format_of(run.kind);
    // A run marked done needs no more room, so its figures are 0 and neither tail nor batches are
    // loaded.
    if (run.done) return ShrinkCheck{run.output, 0, 0, *available, keep_free, 0, true, format};
    auto tail = journal::load_tail(run);
    if (!tail) return error_text(tail.error());
    auto backend = engine::reopen(run, std::move(*tail), session);
    if (!backend) return error_text(backend.error());
    auto batches = engine::batches(**backend, run.cut);
    if (!batches) return error_text(batches.error());
    // With a cut at 600 the length is 600; without one, parts of 700 and 300 give 1000.
    uint64_t length = 0;
    if (run.cut) length = *run.cut;
    else
        for (const journal::Part& part : run.parts) length += part.len;
    bool same = engine::same_volume(run.parts.front().path, run.output);
    arkiv::shrink::SpacePlan plan = engine::space_plan((*backend)->reader().entries(), *batches, length, 0, same);
    return ShrinkCheck{run.output, plan.total, plan.peak, *available, keep_free, plan.largest, true, format};
}

void space_check_worker(PendingShrink request, uint64_t id, std::optional<arkiv::Password> password, uint64_t keep_free,
                        codecs::Sender<viewer::WindowEvent> window) {
    viewer::ShrinkChecked answer{id, space_check(request, password, keep_free)};
    // Everything the check opened is released before the answer goes; a closed window drops it.
    password.reset();
    // A repaint is requested only for a delivered answer, so that an idle window gets to it.
    if (window.send(std::move(answer))) host::request_repaint();
}

}  // namespace vitrine::shrink
