// Process-wide logging: structured lines on standard output filtered by ZARNIK_LOG.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>

namespace zarnik {

// One parsed piece of the filter: a level, optionally for one target.
struct LogDirective {
    std::optional<std::string> target;
    spdlog::level::level_enum level = spdlog::level::err;
    bool operator==(const LogDirective&) const = default;
};

struct LogFilter {
    std::vector<LogDirective> directives;
    std::vector<std::string> rejected;  // pieces that did not parse
    // The level for a target: its own directive, else the last global one, else error.
    spdlog::level::level_enum level_for(std::string_view target) const;
};

LogFilter parse_log_filter(std::string_view text);

// What the environment asks of the logging: the filter from ZARNIK_LOG and whether to colour,
// from the two variables' values (null when unset). A value that is not valid UTF-8 counts as
// empty: an empty filter, and colour left on.
struct LogSettings {
    LogFilter filter;
    bool colour = true;
};
LogSettings log_settings_from(const char* zarnik_log, const char* no_color);

// Installs the "zarnik" and "osbridge" loggers writing to standard output, coloured unless NO_COLOR
// holds a non-empty value. Pieces of ZARNIK_LOG that do not parse are reported on standard error.
void init_logging();

}  // namespace zarnik
