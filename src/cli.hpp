// The command line: its grammar, and the parse of an argument list into a launch request or the
// headless `list` command. The parse has no side effects; the caller prints errors.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "launch_request.hpp"

namespace CLI {
class App;
}

namespace zarnik {

namespace cli {

// The headless listing that main runs itself.
struct List {
    std::filesystem::path archive;
};

// A parser error as the parser renders it. Help and version are kinds of it.
struct ParserError {
    enum class Kind : uint8_t { Help, Version, Usage };
    Kind kind = Kind::Usage;
    std::string text;  // what the parser's renderer prints (to stdout for help and version)
};

using ParseOutcome = std::variant<LaunchRequest, List, ParserError>;

// The command definition, rebuilt for each parse.
std::unique_ptr<CLI::App> command();
// Parses args (without the program path) relative to working_dir.
ParseOutcome parse(const std::filesystem::path& working_dir, const std::vector<std::string>& args);

}  // namespace cli

// The value parser of --format: a writable format by display name or first extension, ignoring
// ASCII case; else the text "unsupported output format `{}`".
std::variant<arkiv::Format, std::string> parse_format_arg(const std::string& text);

}  // namespace zarnik
