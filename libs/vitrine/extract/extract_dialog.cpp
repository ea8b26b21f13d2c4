#include "vitrine/extract/extract_dialog.hpp"

#include <algorithm>

#include "arkiv/naming.hpp"
#include "codecs/utf8.hpp"
#include "osbridge/paths.hpp"
#include "vitrine/app/shared.hpp"
#include "vitrine/viewer/commands.hpp"
#include "vitrine/window/archive_window.hpp"

namespace vitrine::extract {

namespace fs = std::filesystem;

namespace {

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\r\n\f\v";
    size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// The open level's own format for that archive, else the one its name names.
bool is_archive(const window::ArchiveWindow& window, const fs::path& path) {
    for (const viewer::ArchiveLevel& level : window.path_stack)
        if (settings::same_path(level.path, path)) return true;
    std::string name = path.filename().native();
    return codecs::is_valid_utf8(name) && arkiv::naming::format_for_name(name).format.has_value();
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
    // The selection belongs to the archive the window shows: only that one archive is offered it.
    bool viewing = archives.size() == 1 && !window.path_stack.empty() &&
                   settings::same_path(window.path_stack.back().path, archives.front()) && !window.selection.empty();
    if (viewing) {
        sheet.selected_entries = viewer::selected_entry_indices(window);
        sheet.selected_count = window.selection.size();
        sheet.selected_only = selected_only;
        sheet.extract_selected = selected_only;
    }
    // A nested archive is a temporary copy: cutting it down saves nothing.
    sheet.shrink_offered = window.path_stack.size() <= 1 && std::ranges::all_of(archives, [&](const fs::path& path) {
                               return is_archive(window, path);
                           });
    sheet.destination = codecs::utf8_lossy(archives.front().parent_path().native());
    sheet.archives = std::move(archives);
    window.extract_sheet = std::move(sheet);
}

fs::path ExtractDialog::resolved_destination() const {
    std::string_view typed = trimmed(destination);
    fs::path path;
    if (typed == "~" || typed.starts_with("~/")) {
        path = osbridge::paths::home_dir().value_or("/");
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
        path = base / path;
    }
    return path.lexically_normal();
}

arkiv::ExtractRequest ExtractDialog::request() const {
    arkiv::ExtractRequest request;
    request.destination = resolved_destination();
    if (archives.size() == 1 && !shrink && extract_selected) request.selection = selected_entries;
    request.path_mode = arkiv::ExtractPathMode::full();
    request.overwrite = static_cast<arkiv::OverwritePolicy>(overwrite);
    if (shrink && overwrite != settings::OverwriteMode::Ask) request.overwrite = arkiv::OverwritePolicy::Overwrite;
    request.keep_broken = keep_broken;
    request.restore_times = true;
    request.restore_attributes = true;
    return request;
}

}  // namespace vitrine::extract
