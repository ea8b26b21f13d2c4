// Starting a confirmed shrink-extraction: the window leaves the archive it is about to cut down,
// and the job is submitted with what the window must do when it ends.
#pragma once

#include "vitrine/shrink/pending.hpp"

namespace vitrine::shrink {

// Submits the ShrinkExtract job of the request with the archive's password and the settings' free
// space to keep. A window showing that archive first moves to the archive's folder (and browses the
// destination once the job has completed); an interrupted-run banner of that archive goes.
void submit_shrink_extract(window::ArchiveWindow& window, app::AppShared& shared, PendingShrink request);

}  // namespace vitrine::shrink
