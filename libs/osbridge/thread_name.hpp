// Names the calling thread as tools show it. Linux keeps at most 15 bytes, so a longer name is cut
// there rather than refused ("zarnik-ipc-dispatch" shows as "zarnik-ipc-disp").
#pragma once

#include <string_view>

namespace osbridge {

void name_this_thread(std::string_view name);

}  // namespace osbridge
