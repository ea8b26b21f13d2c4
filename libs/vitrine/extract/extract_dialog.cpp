/*
 * Turns the extract sheet's state into an extraction. open() fills that state from the settings
 * and the window's selection, the sheet's controls edit it, and request() reads it back. The
 * destination lives both as editable text and as an optional picked path; pick() sets the two
 * together and resolved_destination() decides which one counts. The request and the marking of
 * place chips build on that resolved path, while the preview shows the text as typed.
 */
#include "vitrine/extract/extract_dialog.hpp"

#include <algorithm>
#include <system_error>

#include "arkiv/naming.hpp"
#include "osbridge/paths.hpp"
#include "vitrine/app/shared.hpp"
#include "vitrine/text.hpp"
#include "vitrine/viewer/commands.hpp"
#include "vitrine/viewer/seams.hpp"
#include "vitrine/window/archive_window.hpp"

namespace vitrine::extract {

namespace fs = std::filesystem;

namespace {

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\r\n\f\v";
    size_t first = text.find_first_not_of(space);
    // Blank text gives an empty view. Otherwise the length runs from the first to the last
    // non-space: " a b " has them at 1 and 3, so 3 characters remain.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::string display_text(const fs::path& path) {
    const std::string& bytes = path.native();
    return decode_text(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), TextEncoding::Utf8);
}

// The path's components without the empty and "." ones a trailing or doubled separator leaves.
std::vector<fs::path> components(const fs::path& path) {
    std::vector<fs::path> parts;
    for (const fs::path& part : path.lexically_normal())
        if (!part.empty() && part != ".") parts.push_back(part);
    return parts;
}

bool is_folder(const fs::path& path) {
    // The error_code overload keeps a missing or unreadable folder from throwing; it just counts
    // as no folder.
    std::error_code error;
    return fs::is_directory(path, error);
}

}  // namespace

void ExtractDialog::open(window::ArchiveWindow& window, app::AppShared& shared, std::vector<fs::path> archives,
                         bool selected_only) {
    if (archives.empty()) return;
    ExtractDialog sheet;
    const settings::ExtractPrefs& prefs = shared.settings.extract;
    sheet.overwrite = prefs.overwrite;
    sheet.folder = prefs.folder;
    sheet.open_after = prefs.open_after;
    sheet.keep_broken = prefs.keep_broken;
    sheet.destination = display_text(archives.front().parent_path());
    const viewer::ArchiveLevel* level = window.innermost();
    // Entry indices mean something only for the archive they came from, so the selection is taken
    // over only when the sheet has that single archive.
    if (archives.size() == 1 && level != nullptr && settings::same_path(level->path, archives.front()) &&
        !window.selection.empty()) {
        sheet.selection = viewer::selected_entry_indices(window);
        sheet.selected_count = window.selection.size();
        sheet.selected_only = selected_only;
    }
    // One archive that may not be shrunk rules it out for the whole sheet. This reads the list, so
    // it has to run before the list is moved away below.
    sheet.shrink_allowed = window.path_stack.size() <= 1 && std::ranges::all_of(archives, [&](const fs::path& a) {
                               return viewer::shrink_allowed(window, a);
                           });
    sheet.archives = std::move(archives);
    window.extract_sheet = std::move(sheet);
}

fs::path ExtractDialog::resolved_destination() const {
    // Any edit of the text, even an added space, drops back to the typed form.
    if (picked && destination == picked_text) return *picked;
    std::string_view typed = trimmed(destination);
    fs::path path;
    if (typed == "~" || typed.starts_with("~/")) {
        path = osbridge::paths::home_dir().value_or("/");
        // "~" and "~/" are the home folder itself; "~/out" appends "out". A name such as "~out"
        // does not match and is taken as a relative path.
        if (typed.size() > 2) path /= typed.substr(2);
    } else {
        path = typed;
    }
    if (path.is_relative()) {
        fs::path base = archives.empty() ? fs::path() : archives.front().parent_path();
        if (base.is_relative()) {
            std::error_code ec;
            base = fs::absolute(base, ec);
        }
        // "out" typed for /a/b.zip becomes /a/out.
        path = base / path;
    }
    // Purely textual: ".." is folded without touching the disk or following symbolic links.
    return path.lexically_normal();
}

arkiv::ExtractRequest ExtractDialog::request() const {
    arkiv::ExtractRequest request;
    request.destination = resolved_destination();
    // Without all of these conditions the request keeps its default selection. Shrinking ignores
    // the choice but leaves selected_only as it was.
    if (archives.size() == 1 && !shrink && selected_only && selection) request.selection = *selection;
    request.path_mode = arkiv::ExtractPathMode::full();
    // The cast carries the number over unchanged, so both enums must keep the same order.
    request.overwrite = static_cast<arkiv::OverwritePolicy>(overwrite);
    // Skip, Rename and Newer all turn into Overwrite here; warns_replace() must list the same
    // three.
    if (shrink && overwrite != settings::OverwriteMode::Ask) request.overwrite = arkiv::OverwritePolicy::Overwrite;
    request.keep_broken = keep_broken;
    request.restore_times = true;
    request.restore_attributes = true;
    return request;
}

void ExtractDialog::pick(fs::path folder) {
    // The text is made first, because the path is moved away at the end.
    picked_text = display_text(folder);
    destination = picked_text;
    picked = std::move(folder);
}

bool ExtractDialog::can_confirm() const { return !trimmed(destination).empty(); }

bool ExtractDialog::warns_replace() const {
    using settings::OverwriteMode;
    return shrink && (overwrite == OverwriteMode::Skip || overwrite == OverwriteMode::Rename ||
                      overwrite == OverwriteMode::Newer);
}

std::string ExtractDialog::folder_preview() const {
    std::string shown(trimmed(destination));
    switch (folder) {
        case settings::FolderMode::Smart:
            return shown + " (adds an archive-named folder only for multiple top-level items)";
        case settings::FolderMode::Always:
            // The single-archive case below reads the first archive, so the list must not be
            // empty; open() ensures that.
            if (archives.size() > 1) return shown + " (one named folder per archive)";
            return display_text(fs::path(shown) / arkiv::naming::archive_stem(archives.front()));
        case settings::FolderMode::Never: break;
    }
    return shown;
}

bool ExtractDialog::names_folder(const fs::path& folder) const {
    // A blank destination would resolve to the first archive's folder and wrongly match it.
    if (!can_confirm()) return false;
    return components(resolved_destination()) == components(folder);
}

std::vector<Crumb> breadcrumbs(const fs::path& folder) {
    std::vector<Crumb> crumbs;
    fs::path at;
    for (const fs::path& part : folder.lexically_normal()) {
        if (part.empty() || part == ".") continue;
        // The path grows by one part per step: /a/b gives "/", "/a" and "/a/b".
        at /= part;
        std::string label = display_text(part);
        // The root has no name of its own: its whole text stands for it.
        if (at == at.root_path()) label = display_text(at);
        crumbs.push_back(Crumb{std::move(label), at});
    }
    return crumbs;
}

std::vector<Place> places(const fs::path& first_archive, const std::optional<fs::path>& home) {
    std::vector<Place> found;
    if (first_archive.has_parent_path()) found.push_back({"Next to archive", first_archive.parent_path()});
    if (!home) return found;
    for (const char* name : {"Downloads", "Desktop", "Documents"})
        if (is_folder(*home / name)) found.push_back({name, *home / name});
    return found;
}

std::span<const fs::path> recent_destinations(std::span<const fs::path> destinations) {
    return destinations.first(std::min(destinations.size(), shown_recent_destinations));
}

}  // namespace vitrine::extract
