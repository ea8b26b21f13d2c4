// The driver's writer commands.
#pragma once

#include <string>
#include <vector>

namespace arkiv_tool {

// create OUT INPUT... [options]: gathers the inputs, writes the archive and prints one summary line.
int cmd_create(const std::vector<std::string>& args);

}  // namespace arkiv_tool
