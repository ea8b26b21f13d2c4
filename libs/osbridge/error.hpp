// The error of every fallible call of the platform layer: the text to show or log, and the system
// error behind it when there is one (the hand-off's callers tell "address in use" from the rest).
#pragma once

#include <string>
#include <system_error>

namespace osbridge {

struct Error {
    std::string message;
    std::error_code code;  // empty when the failure is not a system call's

    static Error from_errno(int number) {
        std::error_code code(number, std::system_category());
        return Error{code.message(), code};
    }
    static Error text(std::string message) { return Error{std::move(message), {}}; }
};

}  // namespace osbridge
