// Linux: the keychain is the desktop's Secret Service (gnome-keyring, KWallet), through libsecret.
// Without one every call fails with libsecret's own text; nothing is ever kept elsewhere.
#include <libsecret/secret.h>

#include <algorithm>
#include <cstring>

#include "codecs/utf8.hpp"
#include "osbridge/keychain.hpp"

namespace osbridge::keychain {

namespace {

const SecretSchema* schema() {
    static const SecretSchema made = [] {
        SecretSchema s{};
        s.name = "com.velmora.zarnik.passwords";
        // Items are found by their attributes alone, so items stored under the same attributes by
        // another build of the program are found too.
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &made;
}

Error taken(GError* error) {
    Error out = Error::text(error->message != nullptr ? error->message : "Secret Service failure");
    g_error_free(error);
    return out;
}

const std::string service_text(SERVICE);

}  // namespace

std::expected<std::optional<codecs::SecureBytes>, Error> get_password(std::string_view id) {
    std::string account(id);
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "service", service_text.c_str(), "account",
                                               account.c_str(), nullptr);
    if (error != nullptr) {
        if (found != nullptr) secret_password_free(found);
        return std::unexpected(taken(error));
    }
    if (found == nullptr) return std::optional<codecs::SecureBytes>{};
    codecs::SecureBytes bytes(found, found + std::strlen(found));
    secret_password_free(found);
    if (!codecs::is_valid_utf8(bytes)) return std::unexpected(Error::text("the saved password is not UTF-8 text"));
    return std::optional<codecs::SecureBytes>(std::move(bytes));
}

std::expected<void, Error> set_password(std::string_view id, std::span<const uint8_t> password) {
    if (!codecs::is_valid_utf8(password) || std::find(password.begin(), password.end(), 0) != password.end())
        return std::unexpected(Error::text("a password must be UTF-8 text without NUL characters"));
    codecs::SecureBytes text(password.begin(), password.end());
    text.push_back(0);
    std::string account(id);
    std::string label = "Zarnik: " + account;
    GError* error = nullptr;
    gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                 reinterpret_cast<const gchar*>(text.data()), nullptr, &error,
                                                 "service", service_text.c_str(), "account", account.c_str(), nullptr);
    if (error != nullptr) return std::unexpected(taken(error));
    if (!stored) return std::unexpected(Error::text("the password was not stored"));
    return {};
}

std::expected<void, Error> delete_password(std::string_view id) {
    std::string account(id);
    GError* error = nullptr;
    // False without an error: there was no item, which counts as removed.
    secret_password_clear_sync(schema(), nullptr, &error, "service", service_text.c_str(), "account", account.c_str(),
                               nullptr);
    if (error != nullptr) return std::unexpected(taken(error));
    return {};
}

}  // namespace osbridge::keychain
