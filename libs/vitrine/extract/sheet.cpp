/*
 * Supplies the numbers behind the sheet's slide and carries out its confirmation. Openness moves
 * linearly in time, and the width in sight and the backdrop's darkness are derived from it.
 * Confirming first empties the window's sheet, then updates and saves the settings, then hands
 * over the jobs.
 */
#include "vitrine/extract/sheet.hpp"

#include <algorithm>
#include <cmath>

#include "vitrine/app/shared.hpp"
#include "vitrine/viewer/extract_jobs.hpp"
#include "vitrine/window/archive_window.hpp"

namespace vitrine::extract {

float sheet_width(float window_width) { return std::min(window_width - 24, 410.0f); }

// Fast at first, slow at the end: at t = 0.5 the rest is 0.5, its cube 0.125, so 0.875 of the
// width shows.
float sheet_ease(float t) {
    float rest = 1 - std::clamp(t, 0.0f, 1.0f);
    return 1 - rest * rest * rest;
}

uint8_t backdrop_alpha(float t) { return uint8_t(std::clamp(t * 110, 0.0f, 255.0f)); }

float advance_openness(float t, bool open, double dt) {
    float step = float(std::max(dt, 0.0) / sheet_slide_seconds);
    return std::clamp(open ? t + step : t - step, 0.0f, 1.0f);
}

bool sheet_drawn(float t, bool open) { return open || t > 0.001f; }

void confirm_extract(window::ArchiveWindow& window, app::AppShared& shared) {
    // The window must have a sheet here. Moving it out first keeps its choices usable after the
    // reset.
    ExtractDialog sheet = std::move(*window.extract_sheet);
    window.extract_sheet.reset();
    arkiv::ExtractRequest request = sheet.request();
    shared.settings.remember_destination(request.destination);
    settings::ExtractPrefs& prefs = shared.settings.extract;
    prefs.overwrite = sheet.overwrite;
    prefs.folder = sheet.folder;
    prefs.open_after = sheet.open_after;
    prefs.keep_broken = sheet.keep_broken;
    shared.settings.save(shared.settings_error);
    if (!sheet.shrink) {
        for (const std::filesystem::path& archive : sheet.archives)
            viewer::submit_extract(window, shared, archive, request, sheet.folder, sheet.open_after);
        return;
    }
    std::vector<shrink::PendingShrink> pending;
    for (const std::filesystem::path& archive : sheet.archives)
        pending.push_back({request, archive, sheet.open_after, sheet.folder});
    viewer::queue_shrink_extracts(window, shared, std::move(pending));
}

}  // namespace vitrine::extract
