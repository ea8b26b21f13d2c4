// The window's one message dialog: storing a notice replaces the one showing; the dialogs host
// shows it until the user dismisses it.
#pragma once

#include <cstdint>
#include <string>

namespace vitrine::dialogs {

struct Notice {
    enum class Kind : uint8_t { Info, Error, JobFailed };
    Kind kind = Kind::Info;
    std::string text;
    uint64_t job = 0;  // JobFailed: the job "Retry" submits again

    static Notice info(std::string text) { return {Kind::Info, std::move(text)}; }
    static Notice error(std::string text) { return {Kind::Error, std::move(text)}; }
    static Notice job_failed(std::string text, uint64_t job) { return {Kind::JobFailed, std::move(text), job}; }
    bool operator==(const Notice&) const = default;
};

}  // namespace vitrine::dialogs
