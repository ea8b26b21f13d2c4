// Saved passwords in the user's credential store: one item per saved password, found by its id.
// The settings file keeps only the id and a label; the password itself lives here alone.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "codecs/secure.hpp"
#include "osbridge/error.hpp"

namespace osbridge::keychain {

// The service every item of ours is stored under; the account is the password's id.
inline constexpr std::string_view SERVICE = "com.velmora.zarnik.passwords";

// The password (UTF-8 bytes in zeroing storage) saved under id; none when there is no item for it.
// Fails with the store's own description of the failure, or when the stored data is not UTF-8.
std::expected<std::optional<codecs::SecureBytes>, Error> get_password(std::string_view id);
// Saves password (UTF-8, no NUL byte) under id: adds the item, or replaces the data of the one that
// exists. Nothing is stored when the store cannot be reached: there is no plaintext fallback.
std::expected<void, Error> set_password(std::string_view id, std::span<const uint8_t> password);
// Removes the item; a missing item counts as success.
std::expected<void, Error> delete_password(std::string_view id);

// A new id: "pw-", nanoseconds since 1970 (0 for an earlier clock), "-", the process id. Strictly
// increasing within the process, so two ids made in one clock tick still differ.
std::string new_password_id();

}  // namespace osbridge::keychain
