#include "vitrine/extract/extract_dialog.hpp"

#include "osbridge/paths.hpp"
#include "vitrine/app/shared.hpp"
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

}  // namespace

void ExtractDialog::open(window::ArchiveWindow& window, app::AppShared& shared, std::vector<fs::path> archives,
                         bool selected_only) {
    ExtractDialog sheet;
    const settings::ExtractPrefs& prefs = shared.settings.extract;
    sheet.overwrite = prefs.overwrite;
    sheet.folder = prefs.folder;
    sheet.open_after = prefs.open_after;
    sheet.keep_broken = prefs.keep_broken;
    if (!archives.empty()) sheet.destination = archives.front().parent_path().string();
    sheet.archives = std::move(archives);
    sheet.selected_only = selected_only;
    sheet.extract_selected = selected_only;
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
