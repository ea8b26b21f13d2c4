// Crash points for the shrink-extract crash tests. Compiled only into sanitizer (test) builds: there
// ZARNIK_SHRINK_FAULT="point:n" ends the process the n-th time the named point is reached (n from 1),
// as a power cut would. A release build has no such hook.
#pragma once

namespace arkiv::shrink {

#ifdef ZARNIK_SHRINK_FAULTS
void fault_point(const char* point);
#else
inline void fault_point(const char*) {}
#endif

}  // namespace arkiv::shrink
