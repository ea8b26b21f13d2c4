// The space check comes with the shrink-extract confirmations; until then the requests wait.
#include "vitrine/shrink/pending.hpp"

namespace vitrine::shrink {

void start_next_check(window::ArchiveWindow&, app::AppShared&) {}

}  // namespace vitrine::shrink
