// The keychain as the password dialogs use it: secrets stored under a saved password's id. The
// program's one is the system keychain; tests give their own.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "arkiv/context.hpp"

namespace vitrine::passwords {

class Keychain {
public:
    virtual ~Keychain() = default;
    // The secret stored under the id; none when the keychain holds no such item; the keychain's
    // message when it fails.
    virtual std::expected<std::optional<arkiv::Password>, std::string> get(std::string_view id) = 0;
    // Creates the item or replaces its secret.
    virtual std::expected<void, std::string> set(std::string_view id, std::string_view secret) = 0;
    // A missing item counts as removed.
    virtual std::expected<void, std::string> remove(std::string_view id) = 0;
    // A fresh id for a new saved password.
    virtual std::string new_id() = 0;
};

}  // namespace vitrine::passwords
