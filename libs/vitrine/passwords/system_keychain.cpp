/*
 * Adapts the platform layer's password calls to the Keychain interface, reducing its error objects
 * to their message strings. The class holds no state of its own, so one instance serves the whole
 * process.
 */
#include "vitrine/passwords/system_keychain.hpp"

#include <span>

#include "osbridge/keychain.hpp"

namespace vitrine::passwords {

namespace {

class SystemKeychain : public Keychain {
public:
    std::expected<std::optional<arkiv::Password>, std::string> get(std::string_view id) override {
        auto secret = osbridge::keychain::get_password(id);
        if (!secret) return std::unexpected(secret.error().message);
        // An empty optional passes through as a success, which keeps it distinct from a failed
        // lookup.
        if (!*secret) return std::optional<arkiv::Password>();
        return std::optional<arkiv::Password>(arkiv::Password(std::move(**secret)));
    }
    std::expected<void, std::string> set(std::string_view id, std::string_view secret) override {
        auto bytes = std::span(reinterpret_cast<const uint8_t*>(secret.data()), secret.size());
        if (auto stored = osbridge::keychain::set_password(id, bytes); !stored)
            return std::unexpected(stored.error().message);
        return {};
    }
    std::expected<void, std::string> remove(std::string_view id) override {
        if (auto removed = osbridge::keychain::delete_password(id); !removed)
            return std::unexpected(removed.error().message);
        return {};
    }
    std::string new_id() override { return osbridge::keychain::new_password_id(); }
};

}  // namespace

Keychain& system_keychain() {
    // Built on the first call; the language makes that initialisation thread-safe, so callers need
    // no lock for it.
    static SystemKeychain keychain;
    return keychain;
}

}  // namespace vitrine::passwords
