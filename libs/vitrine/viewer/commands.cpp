/*
 * Turns rows of a listing into opens, deletions, renames, additions and extractions. The listing's
 * path_stack decides what a row is: while it is empty the rows lie on the disk, otherwise they
 * belong to the level at its back. Deleting from an archive and adding to it demand exactly one
 * open level that can be modified. Finished requests leave through WindowServices, while
 * collecting files to add and unpacking an entry to view run on detached threads that get their
 * own copies of the arguments. The password of a level comes from the level itself before the
 * session is asked.
 */
#include "vitrine/viewer/commands.hpp"

#include <set>
#include <thread>

#include "arkiv/create/inputs.hpp"
#include "arkiv/naming.hpp"
#include "arkiv/shrink/journal.hpp"
#include "codecs/utf8.hpp"
#include "vitrine/text.hpp"

namespace vitrine::viewer {

namespace fs = std::filesystem;

namespace {

// A native file name need not be valid UTF-8, so this lossy form serves for messages and shown
// names, while the path itself stays the key to the file.
std::string file_name_text(const fs::path& path) { return codecs::utf8_lossy(path.filename().native()); }

// A name that a rename may give: one path component, no control characters.
bool is_plain_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        // Where char is signed, the byte 0xC3 would read as -61 and count as a control character,
        // so names with UTF-8 accents would be refused without this cast.
        unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F || c == '/' || c == '\\') return false;
    }
    return true;
}

arkiv::OverwritePolicy overwrite_policy(settings::OverwriteMode mode) {
    switch (mode) {
        case settings::OverwriteMode::Ask: return arkiv::OverwritePolicy::Ask;
        case settings::OverwriteMode::Overwrite: return arkiv::OverwritePolicy::Overwrite;
        case settings::OverwriteMode::Skip: return arkiv::OverwritePolicy::Skip;
        case settings::OverwriteMode::Rename: return arkiv::OverwritePolicy::Rename;
        case settings::OverwriteMode::Newer: return arkiv::OverwritePolicy::Newer;
    }
    // Reached only by a value outside the enumerators; the user is then asked.
    return arkiv::OverwritePolicy::Ask;
}

// Every entry beside the archive, with full paths, times and attributes restored.
arkiv::ExtractRequest extract_next_to(const fs::path& archive, const settings::Settings& settings) {
    arkiv::ExtractRequest request;
    // For /a/b/x.zip the destination is /a/b. Whether a subfolder is made is a separate rule,
    // handed over beside the request by the callers.
    request.destination = archive.parent_path();
    request.overwrite = overwrite_policy(settings.extract.overwrite);
    request.keep_broken = settings.extract.keep_broken;
    request.restore_times = true;
    request.restore_attributes = true;
    return request;
}

// The result may be empty when neither the level nor the session knows a password.
std::optional<arkiv::Password> level_password(const ArchiveLevel& level, WindowServices& services) {
    if (level.password) return level.password;
    return services.session_password_for(level.path);
}

}  // namespace

void open_or_resume(const CommandContext& window, fs::path path) {
    if (std::optional<arkiv::shrink::InterruptedShrink> found = arkiv::shrink::pending(path)) {
        if (found->archive.has_parent_path())
            navigate_to(window.listing, window.app, window.services, found->archive.parent_path());
        // Moved last, because the navigation above still reads the archive path from the record.
        window.listing.interrupted_shrink = std::move(found);
        return;
    }
    // Taken before the call, since the path is moved into the DiskLocation there and argument
    // evaluation has no fixed order.
    std::string name = file_name_text(path);
    open_entry_externally(window.listing, window.app, window.services, window.port, window.now,
                          DiskLocation{std::move(path)}, std::move(name), LoadKind::FromDisk);
}

void activate_row(const CommandContext& window, size_t index) {
    Listing& listing = window.listing;
    if (index >= listing.row_count()) return;
    // Row and target are local copies, so the path passed to navigate_to below does not refer into
    // the listing that the call changes.
    const Row row = listing.row(index);
    const RowTarget target = row_target(listing, row);
    if (const auto* disk = std::get_if<DiskTarget>(&target)) {
        if (row.is_folder) return navigate_to(listing, window.app, window.services, disk->path);
        // Folders were handled above, so a directory named photos.zip is entered and not opened as
        // an archive.
        if (arkiv::naming::format_for_name(row.name).format) return open_or_resume(window, disk->path);
        return window.services.open_with_system(disk->path);
    }
    if (listing.path_stack.empty()) return;
    const auto& entry = std::get<EntryTarget>(target);
    ArchiveLevel& level = listing.path_stack.back();
    if (row.is_folder) {
        // Text typed to filter the folder being left must not carry over to the rows of the new
        // one.
        listing.filter_text.clear();
        level.current_folder = entry.path;
        return rebuild_rows(listing, window.app, window.services);
    }
    if (!entry.entry) return;
    const std::string name(row.name);
    if (arkiv::naming::format_for_name(row.name).format) {
        EntryLocation location{level.archive, *entry.entry, name, level_password(level, window.services)};
        return open_entry_externally(listing, window.app, window.services, window.port, window.now, std::move(location),
                                     name, LoadKind::Nested);
    }
    // Holds only for an entry of a single open level that can be modified, the same condition that
    // deleting and adding demand.
    const bool watch = listing.path_stack.size() == 1 && level.can_modify();
    auto folder = make_temp_folder(window.app, "view");
    if (!folder) return window.services.show_error("Cannot open " + name + ": " + folder.error());
    // std::thread copies its arguments before the worker starts, so the worker holds no reference
    // to `level`, which may leave the stack while it runs.
    std::thread(open_externally_worker, window.port, level.archive, *entry.entry, entry.path, name,
                level_password(level, window.services), *folder, level.path, watch)
        .detach();
}

std::vector<uint32_t> selected_entry_indices(const Listing& listing) {
    const ArchiveLevel* level = listing.innermost();
    if (!level) return {};
    const std::vector<arkiv::Entry>& entries = *level->entries;
    std::vector<uint32_t> indices;
    std::set<uint32_t> seen;
    // Drops indices outside the entry list and repeats, and keeps the order in which indices are
    // first met. The set only remembers what was added.
    auto add = [&](uint32_t i) {
        if (i < entries.size() && seen.insert(i).second) indices.push_back(i);
    };
    listing.selection.for_each([&](size_t shown) {
        const Row& row = listing.row(shown);
        if (row.entry) add(*row.entry);
        // A folder row can have an entry of its own as well as contents, so both tests run. With
        // own entry 3 and contents 4 and 5, the result gains 3, 4, 5.
        if (row.is_folder)
            for (uint32_t i : entries_under(entries, std::get<EntryTarget>(row_target(listing, row)).path)) add(i);
    });
    return indices;
}

void delete_selection(Listing& listing, WindowServices& services, bool permanent) {
    if (!listing.path_stack.empty()) {
        if (listing.path_stack.size() != 1 || !listing.path_stack.front().can_modify())
            return services.show_error("This archive cannot be modified.");
        std::vector<uint32_t> indices = selected_entry_indices(listing);
        if (indices.empty()) return;
        // The count is of selected rows, not entries: one folder with 40 entries beneath it gives
        // 40 indices and a count of 1. The permanent flag plays no part inside an archive.
        return services.confirm_archive_delete({std::move(indices), listing.selection.size()});
    }
    if (listing.selection.empty()) return;
    DeleteFromDisk request;
    request.permanent = permanent;
    listing.selection.for_each([&](size_t shown) {
        const Row& row = listing.row(shown);
        if (row.is_folder) ++request.folders;
        // Rows without a size add nothing, so the total covers only the rows that carry one.
        if (row.size) request.bytes += *row.size;
        if (row.on_disk) request.paths.push_back(listing.disk_paths[row.disk_slot]);
    });
    services.confirm_disk_delete(std::move(request));
}

void commit_rename(Listing& listing, WindowServices& services, size_t index, std::string_view new_name) {
    // Trimmed before the checks, so a name that differs only in surrounding blanks counts as
    // unchanged and nothing is submitted.
    const std::string_view name = trim(new_name);
    if (listing.path_stack.empty() || index >= listing.row_count() || !is_plain_name(name)) return;
    const Row& row = listing.row(index);
    if (row.on_disk || name == row.name) return;
    const std::string old_path = std::get<EntryTarget>(row_target(listing, row)).path;
    const size_t slash = old_path.rfind('/');
    // Only the last component changes: docs/old.txt renamed to new.txt becomes docs/new.txt, and a
    // path without a slash is replaced whole.
    const std::string new_path =
        slash == std::string::npos ? std::string(name) : old_path.substr(0, slash) + "/" + std::string(name);
    const std::vector<arkiv::Entry>& entries = *listing.path_stack.back().entries;

    std::vector<arkiv::update::UpdateOp> ops;
    if (row.entry) ops.push_back(arkiv::update::RenameEntry{*row.entry, new_path});
    if (row.is_folder) {
        for (uint32_t i : entries_under(entries, old_path)) {
            // The folder's own entry already has its operation from above; a second one would
            // rename it twice.
            if (row.entry && i == *row.entry) continue;
            std::string path = normalize_entry_path(entries[i].name);
            // The old prefix is cut by length from the normalized name, as old_path is. Renaming
            // a/b to c turns a/b/x.txt into rest "/x.txt" and then a/c/x.txt.
            std::string rest = path.size() > old_path.size() ? path.substr(old_path.size()) : std::string();
            ops.push_back(arkiv::update::RenameEntry{i, new_path + rest});
        }
    }
    if (!ops.empty()) services.submit_update(std::move(ops));
}

void add_files_to_open_archive(const CommandContext& window, std::vector<fs::path> paths) {
    Listing& listing = window.listing;
    if (listing.path_stack.empty()) return;
    const ArchiveLevel& level = listing.path_stack.front();
    if (listing.path_stack.size() != 1 || !level.can_modify())
        return window.services.show_error(std::string(arkiv::name(level.info.format)) + " archives cannot be modified");
    std::thread(collect_add_items_worker, window.port, std::move(paths), level.path, level.current_folder).detach();
}

void collect_add_items_worker(WorkerPort port, std::vector<fs::path> paths, fs::path archive, std::string folder) {
    // The archive path travels with the answer, because the window may have changed its open
    // levels while the files were gathered.
    AddItems answer{std::move(archive), {}};
    auto gathered = arkiv::create::gather_inputs(paths);
    if (gathered) {
        std::vector<arkiv::update::UpdateOp> adds;
        for (arkiv::create::InputItem& item : gathered->items) {
            if (!folder.empty()) item.name = folder + "/" + item.name;
            adds.push_back(arkiv::update::AddItem{std::move(item)});
        }
        answer.result = std::move(adds);
    } else {
        answer.result = AddFailure{"Add", gathered.error().display()};
    }
    // A repaint is asked for only when the answer was sent.
    if (port.send(std::move(answer))) port.repaint();
}

void extract_selected_here(Listing&, app::AppShared& app, WindowServices& services,
                           const std::vector<fs::path>& archives, uint8_t mode) {
    // Only EXTRACT_HERE follows the folder setting; any other mode that arrives here forces a
    // folder.
    const settings::FolderMode folder =
        mode == EXTRACT_HERE ? app.settings.extract.folder : settings::FolderMode::Always;
    for (const fs::path& archive : archives)
        services.submit_extract(archive, extract_next_to(archive, app.settings), folder,
                                app.settings.extract.open_after);
}

void start_shrink_extract(Listing& listing, app::AppShared& app, WindowServices& services,
                          const std::vector<fs::path>& archives, uint8_t mode) {
    const settings::FolderMode folder =
        mode == SHRINK_HERE ? app.settings.extract.folder : settings::FolderMode::Always;
    std::vector<PendingShrink> accepted;
    for (const fs::path& archive : archives) {
        if (!services.can_shrink_extract(archive) || listing.path_stack.size() > 1) {
            services.show_error("Shrink-extract is not available for " + file_name_text(archive) + ".");
            // A refused archive is reported and skipped, and the rest still go on to the queue.
            continue;
        }
        PendingShrink pending{extract_next_to(archive, app.settings), archive, app.settings.extract.open_after, folder};
        // Shrink-extraction overwrites only when told to; every other choice asks.
        pending.request.overwrite = app.settings.extract.overwrite == settings::OverwriteMode::Overwrite
                                        ? arkiv::OverwritePolicy::Overwrite
                                        : arkiv::OverwritePolicy::Ask;
        accepted.push_back(std::move(pending));
    }
    services.queue_shrink_extracts(std::move(accepted));
}

}  // namespace vitrine::viewer
