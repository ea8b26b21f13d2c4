// Crash points for the update tests. Compiled only into sanitizer (test) builds: there
// ZARNIK_UPDATE_FAULT="point" ends the process when the named point is reached, as a kill would. A
// release build has no such hook.
#pragma once

namespace arkiv::update {

#ifdef ZARNIK_UPDATE_FAULTS
void fault_point(const char* point);
#else
inline void fault_point(const char*) {}
#endif

}  // namespace arkiv::update
