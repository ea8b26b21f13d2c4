// The passwords one operation tries, in order: the one the reader remembers, then the prompter's
// answers. Every reader's open, entry and extract loops ask through it, so the questions are
// numbered and capped the same way everywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "arkiv/context.hpp"
#include "arkiv/error.hpp"

namespace arkiv::backend::common {

class PasswordSupply {
public:
    // No question carries a higher attempt number, so one operation asks at most 21 times.
    static constexpr uint32_t LAST_ATTEMPT = 20;

    // label: the archive's label as the questions show it. A remembered password is tried first and
    // the questions then start at attempt 1.
    PasswordSupply(const OpContext& ctx, std::string label, std::optional<Password> remembered);

    // The password to try now; none before the first answer when nothing was remembered.
    const std::optional<Password>& current() const { return password_; }
    // The attempt number the next question carries.
    uint32_t attempt() const { return attempt_; }

    // Asks the next question (entry: the entry's name, none for the whole archive) unless the last
    // allowed one was asked or there is no prompter. An answer replaces the current password (the
    // old buffer is wiped as it is freed), raises the attempt number and gives true; no answer
    // leaves both as they were.
    bool ask(const std::optional<std::string>& entry = std::nullopt);

    // The error of giving up: WrongPassword once a password was tried, PasswordRequired otherwise.
    Error give_up() const { return password_ ? Error::wrong_password() : Error::password_required(); }

    // The current password, for the reader to remember.
    std::optional<Password> take() { return std::exchange(password_, std::nullopt); }

private:
    const OpContext* ctx_;
    std::string label_;
    std::optional<Password> password_;
    uint32_t attempt_;
};

}  // namespace arkiv::backend::common
