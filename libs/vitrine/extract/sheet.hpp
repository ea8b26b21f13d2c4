// The extract sheet's motion and geometry, and what confirming it starts: a sheet that slides in
// from the window's right edge over a dimmed backdrop.
#pragma once

#include <cstdint>

namespace vitrine::window {
struct ArchiveWindow;
}
namespace vitrine::app {
struct AppShared;
}
namespace vitrine::host {
class Host;
}

namespace vitrine::extract {

inline constexpr double sheet_slide_seconds = 0.18;

// Points: 24 narrower than a narrow window, at most 410.
float sheet_width(float window_width);
// The share of the sheet's width in sight at openness t: an ease-out curve.
float sheet_ease(float t);
// The backdrop's black at openness t.
uint8_t backdrop_alpha(float t);
// Openness after dt seconds of moving towards 1 (open) or 0.
float advance_openness(float t, bool open, double dt);
// Whether the sheet is still drawn: open, or not yet out of sight.
bool sheet_drawn(float t, bool open);

// Takes the sheet out of the window and starts what it asks for: the destination remembered first,
// the choices kept in the settings (saved), then an extract job per archive or, with shrink-extract,
// one queued shrink-extraction per archive.
void confirm_extract(window::ArchiveWindow& window, app::AppShared& shared);

// The sheet of the window, when it has one: moves it, draws it over its backdrop and carries out
// its answer; Escape or a click on the backdrop closes it.
void extract_sheet(window::ArchiveWindow& window, host::Host& host, app::AppShared& shared);

}  // namespace vitrine::extract
