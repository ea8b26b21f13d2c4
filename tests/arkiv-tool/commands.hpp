#pragma once

#include <optional>
#include <string>
#include <vector>

namespace arkiv_tool {

// Parsed common options: positional arguments (the command first), -p PASSWORD, --threads N, --overwrite POLICY.
struct Options {
    std::vector<std::string> positional;
    std::optional<std::string> password;
    std::optional<unsigned> threads;
    std::optional<std::string> overwrite;
};

std::optional<Options> parse_options(const std::vector<std::string>& args);
int dispatch(const std::vector<std::string>& args);
// settings normalize IN OUT (settings_command.cpp)
int cmd_settings(const Options& o);

}  // namespace arkiv_tool
