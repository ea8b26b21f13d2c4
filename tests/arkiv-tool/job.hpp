// The `job` command: runs one extract or test through the job queue and prints its events.
#pragma once

#include <string>
#include <vector>

namespace arkiv_tool {

// args starts with "job".
int job_command(const std::vector<std::string>& args);

}  // namespace arkiv_tool
