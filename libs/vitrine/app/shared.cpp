/*
 * Finds a job's window without adding entries; unknown jobs yield 0.
 */
#include "vitrine/app/shared.hpp"

namespace vitrine::app {

uint64_t AppShared::job_owner(uint64_t job) const {
    auto found = job_windows.find(job);
    return found == job_windows.end() ? 0 : found->second;
}

}  // namespace vitrine::app
