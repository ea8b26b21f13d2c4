// The tasks popup of the status bar: what its rows and buttons do. The queue is acted on directly
// (pause, resume, cancel, cancel all); retrying and showing a job again are the window's actions.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "conveyor/conveyor.hpp"
#include "conveyor/job.hpp"
#include "vitrine/viewer/action.hpp"

namespace vitrine::jobs {

enum class RowAction : uint8_t { Pause = 1, Resume = 2, Cancel = 3, CancelAll = 4, Retry = 5, ShowProgress = 6 };

// Carries the action out on the job of its row.
void apply_row_action(conveyor::Conveyor& queue, std::vector<viewer::Action>& window_actions, uint64_t job,
                      RowAction action);

// Whether "Clear finished" is offered: a listed job has ended.
bool any_ended(const std::vector<conveyor::JobSnapshot>& listed);
// Hides every listed job that has ended from the popup.
void clear_finished(const std::vector<conveyor::JobSnapshot>& listed, std::set<uint64_t>& hidden_jobs);

// The jobs the popup lists: the window's background jobs among its snapshots.
std::vector<conveyor::JobSnapshot> background_snapshots(const std::vector<conveyor::JobSnapshot>& window_jobs,
                                                        const std::set<uint64_t>& background);

}  // namespace vitrine::jobs
