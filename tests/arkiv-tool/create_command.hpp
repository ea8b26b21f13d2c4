// The driver's writer commands.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "arkiv/creation.hpp"

namespace arkiv_tool {

struct CreateArguments {
    std::filesystem::path out;
    std::vector<std::filesystem::path> inputs;
    arkiv::CreateOptions options;
};

// Parses "create OUT INPUT... [options]" (args[0] is the command word) for a caller that runs the
// creation itself; the options that only the direct command has (--memory-limit, --cancel-after) are
// usage errors here. A usage text on error.
std::expected<CreateArguments, std::string> parse_create_arguments(const std::vector<std::string>& args);

// create OUT INPUT... [options]: gathers the inputs, writes the archive and prints one summary line.
int cmd_create(const std::vector<std::string>& args);

}  // namespace arkiv_tool
