/*
 * Sets up spdlog from two environment variables. The filter text is split into directives, each a
 * level with an optional target, and level_for then picks the level of each logger from them.
 * init_logging joins these steps and registers two loggers that share one standard output sink.
 * Parsing never fails as a whole: pieces it can't use are collected and reported.
 */
#include "logging.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>

#include "codecs/utf8.hpp"

namespace zarnik {

namespace {

// Ignores ASCII case. An empty result isn't yet an error, since the caller may still read the word
// as a target.
std::optional<spdlog::level::level_enum> level_named(std::string_view s) {
    std::string lower(s);
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (lower == "error") return spdlog::level::err;
    if (lower == "warn") return spdlog::level::warn;
    if (lower == "info") return spdlog::level::info;
    if (lower == "debug") return spdlog::level::debug;
    if (lower == "trace") return spdlog::level::trace;
    if (lower == "off") return spdlog::level::off;
    return std::nullopt;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The cast is needed because isalnum is undefined for negative char values.
bool valid_target(std::string_view t) {
    if (t.empty()) return false;
    for (char c : t)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-')) return false;
    return true;
}

// The level in capitals, right-aligned to five characters.
class PaddedLevel final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        // Indexed by spdlog's level value, so the order must follow its enum, from trace at 0 to
        // off at 6.
        static const char* names[] = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR", "CRITICAL", "OFF"};
        std::string_view n = names[msg.level];
        dest.append(n.data(), n.data() + n.size());
    }
    // spdlog clones custom flags whenever it copies the formatter that holds them.
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<PaddedLevel>(); }
};

}  // namespace

// "warn,osbridge=debug" gives two directives: warn without a target, and debug for osbridge.
LogFilter parse_log_filter(std::string_view text) {
    LogFilter f;
    while (!text.empty()) {
        size_t comma = text.find(',');
        std::string_view piece = trim(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        // Stray commas, as in "info,,", are passed over without being counted as rejected.
        if (piece.empty()) continue;
        size_t eq = piece.find('=');
        LogDirective d;
        if (eq == std::string_view::npos) {
            // Level names are tried first, so a bare "info" is never taken for a target.
            if (auto lvl = level_named(piece)) {
                d.level = *lvl;
            } else if (valid_target(piece)) {
                // A bare target enables everything for it.
                d.target = std::string(piece);
                d.level = spdlog::level::trace;
            } else {
                f.rejected.emplace_back(piece);
                continue;
            }
        } else {
            auto target = trim(piece.substr(0, eq));
            auto lvl = level_named(trim(piece.substr(eq + 1)));
            // Both halves must hold: "zarnik=loud" and "=debug" are rejected whole.
            if (!lvl || !valid_target(target)) {
                f.rejected.emplace_back(piece);
                continue;
            }
            d.target = std::string(target);
            d.level = *lvl;
        }
        f.directives.push_back(std::move(d));
    }
    return f;
}

// A directive for the target beats a global one wherever it stands, and among equals the last
// wins, even over a longer target. "zarnik" also covers "zarnik::ipc" but not "zarnikx". With
// nothing matching, only errors and above are logged.
spdlog::level::level_enum LogFilter::level_for(std::string_view target) const {
    std::optional<spdlog::level::level_enum> global, own;
    for (const auto& d : directives) {
        if (!d.target) global = d.level;
        else if (*d.target == target || (target.starts_with(*d.target) && target.substr(d.target->size()).starts_with("::")))
            own = d.level;
    }
    return own.value_or(global.value_or(spdlog::level::err));
}

LogSettings log_settings_from(const char* zarnik_log, const char* no_color) {
    // An unset variable and one that isn't valid UTF-8 both count as empty. NO_COLOR therefore
    // turns colour off with any non-empty valid value, even "0".
    auto text = [](const char* value) {
        std::string_view v = value ? value : "";
        return codecs::is_valid_utf8(v) ? v : std::string_view{};
    };
    return {parse_log_filter(text(zarnik_log)), text(no_color).empty()};
}

// Call this once per process, because spdlog throws when a logger name is registered twice.
void init_logging() {
    LogSettings settings = log_settings_from(std::getenv("ZARNIK_LOG"), std::getenv("NO_COLOR"));
    const LogFilter& filter = settings.filter;
    // Goes straight to stderr, as no logger has been set up yet.
    for (const auto& bad : filter.rejected)
        std::fprintf(stderr, "ignoring invalid ZARNIK_LOG directive: %s\n", bad.c_str());

    auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(settings.colour ? spdlog::color_mode::always
                                                                                      : spdlog::color_mode::never);
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    // The flag must be added before the pattern is set, because the pattern is compiled with the
    // flags known then. The literal Z is right only with the UTC time chosen above.
    formatter->add_flag<PaddedLevel>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %n: %v");
    sink->set_formatter(std::move(formatter));

    for (const char* target : {"zarnik", "osbridge"}) {
        auto logger = std::make_shared<spdlog::logger>(target, sink);
        logger->set_level(filter.level_for(target));
        // Trace is the lowest level, so every message is flushed as it is written.
        logger->flush_on(spdlog::level::trace);
        spdlog::register_logger(logger);
    }
    // Makes the free functions such as spdlog::warn log as "zarnik".
    spdlog::set_default_logger(spdlog::get("zarnik"));
}

}  // namespace zarnik
