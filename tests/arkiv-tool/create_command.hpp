// The driver's writer commands.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <optional>

#include "arkiv/context.hpp"
#include "arkiv/creation.hpp"

namespace arkiv_tool {

struct CreateArguments {
    std::filesystem::path out;
    std::vector<std::filesystem::path> inputs;
    arkiv::CreateOptions options;
};

// What the writer commands take: the first path (the archive), the others, the options and the
// direct command's own limits.
struct CreateRequest {
    std::filesystem::path out;
    std::vector<std::filesystem::path> inputs;
    arkiv::CreateOptions options;
    std::optional<std::string> format_word;
    bool sfx = false;
    std::optional<uint64_t> memory_limit;
    std::optional<uint64_t> cancel_after;
};

// Parses "WORD OUT INPUT... [options]" (args[0] is the command word); an error text for a usage
// error. The format comes from --format, else from OUT's name.
std::expected<CreateRequest, std::string> parse_create(const std::vector<std::string>& args);
// A context with the request's memory limit and threads, cancelled after --cancel-after input bytes.
arkiv::OpContext request_context(const CreateRequest& r);

// Parses "create OUT INPUT... [options]" (args[0] is the command word) for a caller that runs the
// creation itself; the options that only the direct command has (--memory-limit, --cancel-after) are
// usage errors here. A usage text on error.
std::expected<CreateArguments, std::string> parse_create_arguments(const std::vector<std::string>& args);

// create OUT INPUT... [options]: gathers the inputs, writes the archive and prints one summary line.
int cmd_create(const std::vector<std::string>& args);

}  // namespace arkiv_tool
