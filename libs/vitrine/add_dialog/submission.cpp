/*
 * Turns a confirmed add dialog into create jobs. submit asks plan_submission for a complete plan,
 * which in turn gets the writers' options from create_options, names the outputs and builds the
 * input filter. Failed checks travel back as message strings, and submit shows them as a toast
 * while the dialog stays open. Only with a plan in hand does submit close the dialog, store the
 * preferences and hand over the jobs.
 */
#include "vitrine/add_dialog/submission.hpp"

#include <sys/stat.h>

#include <set>
#include <system_error>

#include "arkiv/create/store_masks.hpp"
#include "arkiv/naming.hpp"
#include "osbridge/trash.hpp"
#include "vitrine/add_dialog/availability.hpp"
#include "vitrine/app/shared.hpp"
#include "vitrine/jobs/follow_up.hpp"
#include "vitrine/window/archive_window.hpp"

namespace vitrine::add_dialog {

namespace {

using arkiv::Format;

// Rounds down rather than towards zero so that the nanoseconds are never negative, also before
// 1970: -0.25 s becomes -1 s and 750,000,000 ns. A negative rest would wrap in the unsigned field.
arkiv::Timestamp timestamp(std::chrono::system_clock::time_point t) {
    auto since = t.time_since_epoch();
    auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
    return {int64_t(seconds.count()), uint32_t(nanos.count())};
}

// One item's archive name under `separate`: a folder's name, a file's name without its last extension.
std::string item_stem(const fs::path& source, bool folder) {
    // A path with a trailing slash has an empty filename, so "/a/photos/" is named by its parent
    // path, "/a/photos".
    fs::path named = source.filename().empty() ? source.parent_path() : source;
    std::string name = named.filename().string();
    if (folder) return name;
    size_t dot = name.rfind('.');
    // Only the last extension goes, so "notes.tar.gz" gives "notes.tar". A leading dot does not
    // start an extension, and ".profile" stays whole.
    return (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
}

// The same place on disk, by resolved paths where they resolve.
bool same_file_path(const fs::path& a, const fs::path& b) {
    // The output often does not exist yet, which weakly_canonical accepts by resolving only the
    // part that does. If resolving fails, the path is compared by its text, with dots removed.
    std::error_code ec;
    fs::path x = fs::weakly_canonical(a, ec);
    if (ec) x = a.lexically_normal();
    fs::path y = fs::weakly_canonical(b, ec);
    if (ec) y = b.lexically_normal();
    return x == y;
}

// " (2)", " (3)" ... before the extension until the path is not planned yet.
fs::path unplanned(const fs::path& folder, const std::string& stem, const std::string& extension,
                   const std::set<fs::path>& planned) {
    // Looks only at this submission's own outputs, not at the disk: a.txt and a.md as ZIP become
    // "a.zip" and "a (2).zip", while an older a.zip on disk does not change the name.
    fs::path path = folder / (stem + "." + extension);
    for (int n = 2; planned.contains(path); ++n) path = folder / (stem + " (" + std::to_string(n) + ")." + extension);
    return path;
}

// Empty when the file cannot be examined, as when there is no earlier archive at the path.
std::optional<arkiv::Timestamp> modified_time(const fs::path& path) {
    struct stat facts {};
    if (::stat(path.c_str(), &facts) != 0) return std::nullopt;
    return arkiv::Timestamp{int64_t(facts.st_mtim.tv_sec), uint32_t(facts.st_mtim.tv_nsec)};
}

// The create job's Trash: the desktop's, in one request.
std::expected<void, std::string> move_sources_to_trash(std::span<const std::filesystem::path> paths) {
    if (auto moved = osbridge::move_to_trash(paths); !moved) return std::unexpected(moved.error().message);
    return {};
}

}  // namespace

// The dialog keeps settings that belong to other formats, so most are copied only behind a
// capability or availability test. Without those tests a choice left over from another format
// would reach the writer.
std::expected<arkiv::CreateOptions, std::string> create_options(const AddDialog& d) {
    const Format f = d.format;
    arkiv::CreateOptions o;
    o.format = uint8_t(f);
    o.level = d.level;
    o.method = effective_method(f, d.method);
    if (available(d, Option::Dictionary)) o.dictionary = d.dictionary;
    o.solid = d.solid && has(f, arkiv::Capabilities::Solid);
    // Tests o.solid, not d.solid, so a block size is never set for a format that cannot be solid.
    if (o.solid && available(d, Option::SolidBlock)) o.solid_block = d.solid_block;
    if (has(f, arkiv::Capabilities::Pack) || has(f, arkiv::Capabilities::SingleStream)) {
        // Must come before the lock and SFX checks, which ask o.volumes(). For formats outside
        // this test the volume text is not parsed, so a bad entry there raises no error.
        auto size = parse_volume_size(d.volume, d.volume_unit);
        if (!size) return std::unexpected(size.error());
        o.volume_size = *size;
    }
    // Zero leaves the option at its own default.
    if (d.threads != 0) o.threads = d.threads;
    // Gates the next options as well: without a password, neither legacy ZIP encryption nor hidden
    // names is requested.
    const bool password = has(f, arkiv::Capabilities::Encrypt) && !d.password.empty();
    if (password) o.password = d.password.password();
    o.zip_legacy = password && f == Format::Zip && d.zip_legacy;
    o.encrypt_names = password && has(f, arkiv::Capabilities::EncryptNames) && d.encrypt_names;
    // Decided for all sources together; plan_submission sets it again per archive when they are
    // separate.
    o.tar_wrap = wants_tar(f, d.sources, d.env.is_folder);
    // Converted by number, so both enums must keep their values in step; the same holds for the
    // path mode in the filter.
    o.update_mode = arkiv::UpdateMode(uint8_t(d.update_mode));
    o.recovery_record = f == Format::Rar && d.recovery;
    o.recovery_percent = d.recovery_percent;
    if (d.store_uncompressed && available(d, Option::StoreUncompressed)) {
        o.store_masks = split_masks(d.store_masks);
        // The matcher is built only to find a bad mask now, before any job starts; the options
        // carry the masks as text.
        if (auto matcher = arkiv::create::store_mask_matcher(o.store_masks); !matcher)
            return std::unexpected(matcher.error());
    }
    o.quick_open = d.quick_open && available(d, Option::QuickOpen);
    o.file_refs = d.file_refs && available(d, Option::FileRefs);
    if (f == Format::Rar) {
        o.lock = d.lock;
        if (d.lock && o.volumes()) return std::unexpected("A locked archive cannot be split into volumes");
    }
    if ((f == Format::SevenZip || f == Format::Zip) && d.sfx) {
        if (o.volumes()) return std::unexpected("A self-extracting archive cannot be split into volumes");
        if (!d.sfx_module) return std::unexpected("The SFX module (zarnik-sfx) was not found next to Zarnik");
        o.sfx_module = d.sfx_module;
    }
    // A format without comments gets none; a ZIP comment must fit its 16-bit length.
    if (std::string_view comment = trim(d.comment); !comment.empty() && stores_comment(f)) {
        // Counts bytes after trimming, not characters, so accented text reaches the limit sooner.
        // Exactly 65,535 bytes still passes.
        if (f == Format::Zip && comment.size() > ZIP_COMMENT_LIMIT)
            return std::unexpected("A ZIP comment holds at most 65,535 bytes; this one has " +
                                   std::to_string(comment.size()));
        o.comment = std::string(comment);
    }
    o.delete_sources = d.delete_after;
    return o;
}

std::expected<Submission, std::string> plan_submission(const AddDialog& d) {
    if (d.sources.empty()) return std::unexpected("Add at least one file or folder");
    // Repeats the button's own test so that the plan does not depend on the button having been
    // disabled.
    if (!d.password_shown && d.password.view() != d.password_confirm.view())
        return std::unexpected("Passwords do not match");
    auto options = create_options(d);
    if (!options) return std::unexpected(options.error());
    auto folder = d.output_folder();
    if (!folder) return std::unexpected(folder.error());

    Submission plan;
    if (d.separate && d.sources.size() >= 2) {
        std::set<fs::path> planned;
        for (const fs::path& source : d.sources) {
            const bool is_folder = d.env.is_folder(source);
            // A single-stream format holds one stream, so a folder has to be wrapped in a tar
            // first, while a lone file does not. The choice also affects the extension.
            const bool tar = (arkiv::capabilities(d.format) & arkiv::Capabilities::SingleStream) != 0 && is_folder;
            fs::path output = unplanned(*folder, name_with_date(d, item_stem(source, is_folder)),
                                        archive_extension(d.format, d.sfx, tar), planned);
            // Recorded before the path is moved away below, so the next source sees this name as
            // taken.
            planned.insert(output);
            // The shared options stay intact for the remaining sources, and each archive can set
            // its own tar_wrap.
            arkiv::CreateOptions own = options->clone();
            own.tar_wrap = tar;
            plan.archives.push_back({{source}, std::move(output), std::move(own)});
        }
    } else {
        plan.archives.push_back({d.sources, *folder / d.output_file_name(), std::move(*options)});
    }
    // Every output is compared with every source, not just its own, since one separate archive
    // could otherwise overwrite an item meant for another.
    for (const PlannedArchive& archive : plan.archives)
        for (const fs::path& source : d.sources)
            if (same_file_path(archive.output, source))
                return std::unexpected("The archive would replace \"" + source.string() +
                                       "\", one of the items to add; choose another name");

    const auto now = d.env.now();
    // At most one bound gets set; an empty one does not limit that side.
    std::optional<arkiv::Timestamp> lower, upper;
    switch (d.filter_mode) {
        case TimeFilter::Any: break;
        case TimeFilter::NewerThan:
        case TimeFilter::OlderThan: {
            // "Newer than" makes the computed time the lower bound and "older than" the upper.
            // With an amount of 2 and a unit of 86,400 seconds, it lies 172,800 seconds before
            // now. The amount is widened to 64 bits before multiplying.
            auto bound = timestamp(now - std::chrono::seconds(int64_t(d.filter_amount) * unit_seconds(d.filter_unit)));
            (d.filter_mode == TimeFilter::NewerThan ? lower : upper) = bound;
            break;
        }
        case TimeFilter::ModifiedAfter:
        case TimeFilter::ModifiedBefore: {
            auto day = parse_date(d.filter_date);
            if (!day) return std::unexpected("\"" + d.filter_date + "\" is not a date (use YYYY-MM-DD)");
            (d.filter_mode == TimeFilter::ModifiedAfter ? lower : upper) = timestamp(*day);
            break;
        }
    }
    plan.filter = conveyor::InputFilter{
        .masks = split_masks(d.exclude),
        .newer_than = lower,
        .older_than = upper,
        .flags = uint8_t(d.archive_attribute_only ? 1 : 0),
        .path_mode = conveyor::StoredPaths(uint8_t(d.path_mode)),
    };
    return plan;
}

// Needs an open dialog in `window.add_dialog`.
void submit(window::ArchiveWindow& window, app::AppShared& shared) {
    AddDialog& d = *window.add_dialog;
    auto plan = plan_submission(d);
    if (!plan) {
        d.push_toast(ToastKind::Error, plan.error());
        return;
    }
    // The state is moved out before the reset because the preferences and jobs below still need
    // it. After the reset `d` refers to a destroyed object and must not be used.
    AddDialog dialog = std::move(*window.add_dialog);
    window.add_dialog.reset();
    settings::CompressPrefs& prefs = shared.settings.compress;
    // Kept for the next archive whatever becomes of the jobs.
    prefs.format = dialog.format;
    prefs.level = dialog.level;
    prefs.solid = dialog.solid;
    prefs.encrypt_headers = dialog.encrypt_names;
    prefs.delete_after = dialog.delete_after;
    std::optional<std::string> unreported;  // a failed save is not worth interrupting the create
    shared.settings.save(unreported);

    for (PlannedArchive& archive : plan->archives) {
        // Built before the job, which moves the options, sources and output out of `archive`; the
        // other way round these copies would be empty. The previous archive's time must also be
        // read now, before the job can replace the file.
        jobs::AfterCreate after{
            .output = archive.output,
            .sources = archive.sources,
            .password = archive.options.password,
            .previous_time = modified_time(archive.output),
            // A create that deletes its sources tests the new archive itself before it deletes
            // anything, and keeps them when the test fails: a second test would only repeat it.
            .test_after = dialog.test_after && !dialog.delete_after,
            .archive_time = uint8_t(dialog.archive_time),
            .when_done = uint8_t(dialog.when_done),
        };
        // The filter is copied, not moved, because each planned archive's job needs it.
        conveyor::CreateJob job{
            .options = std::move(archive.options),
            .sources = std::move(archive.sources),
            .output = std::move(archive.output),
            .filter = plan->filter,
            .deletion = dialog.delete_mode == DeleteMode::RecycleBin ? conveyor::SourceDeletion::Trash
                                                                     : conveyor::SourceDeletion::Permanent,
            .move_to_trash = move_sources_to_trash,
        };
        jobs::submit_job(window, shared, std::move(job), jobs::JobFollowUp{.after_create = std::move(after)});
    }
}

}  // namespace vitrine::add_dialog
