// The window's per-frame preview step: which item the selection names, whether it needs a new load,
// and taking in the loader's answers.
#pragma once

#include <optional>
#include <string>

#include "vitrine/preview/preview_state.hpp"
#include "vitrine/viewer/listing.hpp"

namespace vitrine::host {
class Host;
}
namespace vitrine::app {
struct AppShared;
}

namespace vitrine::preview {

// The row the pane shows: the only selected one, when its index is below the row count.
const viewer::Row* selected_row(const viewer::Listing& listing);

// The identity and the source of what the row shows: "d:{path}" for a disk item, "a{level}:{index}"
// for an entry of the innermost open archive (with the level's password, else the session's), then
// "|Hex" or "|Auto"; none for a row that is neither.
struct PreviewTarget {
    std::string key;
    thumbs::ItemSource source;
};
std::optional<PreviewTarget> preview_target(const viewer::Listing& listing, const viewer::Row& row, bool hex,
                                            const app::AppShared& shared);

// Takes every answer waiting; one of the current generation replaces the content (a picture becomes
// the texture "preview").
void take_preview_results(PreviewState& preview, host::Host& host);

}  // namespace vitrine::preview
