// The stub's command line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sfx {

struct Options {
    std::optional<std::string> dest;      // the argument's raw bytes
    std::optional<std::string> password;  // valid UTF-8
    bool yes = false;
    bool list = false;
    bool help = false;
};

// Exactly 350 bytes, without a final line end.
extern const char USAGE[];

struct UsageError {
    std::string message;
};

std::variant<Options, UsageError> parse_args(const std::vector<std::string>& args);


}  // namespace sfx
