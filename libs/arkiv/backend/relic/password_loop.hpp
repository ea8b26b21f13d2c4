// The password questions of one legacy operation: attempt numbers start at 1 with a remembered
// password and at 0 without, and no question is asked with a number above 20.
#pragma once

#include <optional>
#include <string>

#include "arkiv/context.hpp"
#include "relic/archive.hpp"

namespace arkiv::backend::relic {

class PasswordLoop {
public:
    PasswordLoop(const OpContext& ctx, const std::string& label, std::optional<Password> remembered)
        : ctx_(ctx), label_(label), password_(std::move(remembered)), attempt_(password_ ? 1 : 0) {}

    // Asks the next question (entry absent for questions about the whole operation); false when the
    // asking has ended: attempts used up or no answer. An answer replaces the held password, whose
    // storage is zeroed as it goes.
    bool ask(std::optional<std::string> entry) {
        if (attempt_ > 20 || !ctx_.prompter) return false;
        auto answer = ctx_.prompter->password(PasswordRequest{label_, std::move(entry), attempt_});
        if (!answer) return false;
        password_ = std::move(*answer);
        ++attempt_;
        return true;
    }
    // The error when the asking ends without success.
    Error give_up() const { return password_ ? Error::wrong_password() : Error::password_required(); }

    const std::optional<Password>& password() const { return password_; }
    ::relic::PasswordBytes bytes() const {
        if (!password_) return std::nullopt;
        return password_->bytes();
    }

private:
    const OpContext& ctx_;
    const std::string& label_;
    std::optional<Password> password_;
    uint32_t attempt_;
};

inline bool is_password_error(const ::relic::Error& e) {
    return e.tag() == ::relic::Error::Tag::PasswordRequired || e.tag() == ::relic::Error::Tag::WrongPassword;
}

}  // namespace arkiv::backend::relic
