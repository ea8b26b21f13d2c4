/*
 * Numbers one operation's password questions: a remembered password is tried before question 1,
 * each answer raises the number, and once question 20 is answered, or without a prompter, no more
 * are asked.
 */
#include "arkiv/backend/common/password.hpp"

namespace arkiv::backend::common {

PasswordSupply::PasswordSupply(const OpContext& ctx, std::string label, std::optional<Password> remembered)
    : ctx_(&ctx), label_(std::move(label)), password_(std::move(remembered)), attempt_(password_ ? 1 : 0) {}

bool PasswordSupply::ask(const std::optional<std::string>& entry) {
    if (attempt_ > LAST_ATTEMPT || !ctx_->prompter) return false;
    auto answer = ctx_->prompter->password(PasswordRequest{label_, entry, attempt_});
    if (!answer) return false;
    password_ = std::move(answer);
    ++attempt_;
    return true;
}

}  // namespace arkiv::backend::common
