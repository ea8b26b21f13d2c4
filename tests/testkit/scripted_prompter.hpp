// A prompter that answers from scripts and records every question, for the tests of the readers'
// password loops and of the sink's overwrite questions.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "arkiv/context.hpp"

namespace testkit {

// Password answers in order; an absent one gives up at that question.
using PasswordScript = std::vector<std::optional<std::string>>;
using OverwriteScript = std::vector<arkiv::OverwriteChoice>;

// Passwords: each scripted answer in turn, then `then` for every later question. Overwrites: each
// scripted answer in turn, then Cancel, so that a question no test expected stops the operation.
// Readers may ask from pool threads.
class ScriptedPrompter final : public arkiv::Prompter {
public:
    explicit ScriptedPrompter(PasswordScript passwords = {}, std::optional<std::string> then = std::nullopt)
        : passwords_(std::move(passwords)), then_(std::move(then)) {}
    explicit ScriptedPrompter(OverwriteScript overwrites) : overwrites_(std::move(overwrites)) {}

    std::optional<arkiv::Password> password(const arkiv::PasswordRequest& request) override {
        std::lock_guard lock(mutex_);
        const size_t index = password_requests_.size();
        password_requests_.push_back(request);
        if (at_question) at_question();
        const auto& answer = index < passwords_.size() ? passwords_[index] : then_;
        if (!answer) return std::nullopt;
        return arkiv::Password(*answer);
    }

    arkiv::OverwriteChoice overwrite(const arkiv::OverwriteRequest& request) override {
        std::lock_guard lock(mutex_);
        const size_t index = overwrite_names_.size();
        overwrite_names_.push_back(request.path.filename().string());
        return index < overwrites_.size() ? overwrites_[index] : arkiv::OverwriteChoice::Cancel;
    }

    // Runs at each password question before it is answered, for tests that look at what the
    // operation had done by then.
    std::function<void()> at_question;

    // The password questions asked so far, in order.
    std::vector<arkiv::PasswordRequest> password_requests() const {
        std::lock_guard lock(mutex_);
        return password_requests_;
    }
    // Their attempt numbers.
    std::vector<uint32_t> attempts() const {
        std::lock_guard lock(mutex_);
        std::vector<uint32_t> out;
        for (const auto& r : password_requests_) out.push_back(r.attempt);
        return out;
    }
    // The file names of the overwrite questions asked so far, in order.
    std::vector<std::string> overwrite_names() const {
        std::lock_guard lock(mutex_);
        return overwrite_names_;
    }

private:
    mutable std::mutex mutex_;
    PasswordScript passwords_;
    std::optional<std::string> then_;
    OverwriteScript overwrites_;
    std::vector<arkiv::PasswordRequest> password_requests_;
    std::vector<std::string> overwrite_names_;
};

}  // namespace testkit
