// The window's one message dialog: storing a notice replaces the one showing; the dialogs host
// shows it until the user dismisses it. A failed job's notice offers Retry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "vitrine/palette.hpp"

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

// How a notice of a kind looks: title, icon glyph, palette entry of its colour, whether it offers Retry.
struct NoticeLook {
    const char* title;
    const char* glyph;
    size_t colour_entry;
    bool retry;
};
NoticeLook notice_look(Notice::Kind kind);

struct NoticeAnswer {
    bool dismissed = false;  // OK, Enter or Escape
    bool retry = false;
};

// The body of the modal "notice": icon box, title, wrapped text, OK (focused) and Retry when offered.
NoticeAnswer notice_dialog(const std::string& text, const char* title, const char* glyph, Color colour,
                           const WindowPalette& palette, bool retry_offered);

// Applies a frame's answer (or a close of the modal): the notice goes when it was dismissed, closed
// or retried. Returns the job to run again when Retry was pressed on a failed job's notice.
std::optional<uint64_t> apply_notice_answer(std::optional<Notice>& notice, const NoticeAnswer& answer, bool closed);

}  // namespace vitrine::dialogs
