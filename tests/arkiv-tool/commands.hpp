#pragma once

#include <optional>
#include <string>
#include <vector>

namespace arkiv {
class Error;
}

namespace arkiv_tool {

// Parsed common options: positional arguments (the command first), -p PASSWORD, --threads N, --overwrite POLICY.
struct Options {
    std::vector<std::string> positional;
    std::optional<std::string> password;
    std::optional<unsigned> threads;
    std::optional<std::string> overwrite;
};

std::optional<Options> parse_options(const std::vector<std::string>& args);
// Prints the error; the exit status of a command that failed with it.
int report(const arkiv::Error& e);
int dispatch(const std::vector<std::string>& args);
// settings normalize IN OUT (settings_command.cpp)
int cmd_settings(const Options& o);
// The legacy decoders over a file (codec.cpp).
int cmd_codec(const Options& o);
// shrink ARCHIVE DEST [--password PW] [--keep-free BYTES] (shrink_command.cpp)
int cmd_shrink(const std::vector<std::string>& args);
// add ARCHIVE INPUT... | delete ARCHIVE NAME... | rename ARCHIVE OLD NEW [create options] (update_command.cpp)
int cmd_update(const std::vector<std::string>& args);
// find ROOT... | find --archive A [--folder F] [search options] (find_command.cpp)
int cmd_find(const std::vector<std::string>& args);
// keychain ..., volumes, open TARGET, reveal PATH: the platform layer (platform_command.cpp)
int cmd_platform(const std::vector<std::string>& args);

}  // namespace arkiv_tool
