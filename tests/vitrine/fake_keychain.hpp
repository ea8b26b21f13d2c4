// A keychain in memory for the password dialogs' tests: items by id, and a failure to switch on.
#pragma once

#include <fmt/format.h>
#include <map>
#include <optional>
#include <string>

#include "vitrine/passwords/keychain.hpp"

class FakeKeychain : public vitrine::passwords::Keychain {
public:
    std::map<std::string, std::string, std::less<>> items;
    std::optional<std::string> failure;  // every call fails with this text while set
    int ids_made = 0;

    std::expected<std::optional<arkiv::Password>, std::string> get(std::string_view id) override {
        if (failure) return std::unexpected(*failure);
        auto found = items.find(id);
        if (found == items.end()) return std::optional<arkiv::Password>();
        return std::optional<arkiv::Password>(arkiv::Password(found->second));
    }
    std::expected<void, std::string> set(std::string_view id, std::string_view secret) override {
        if (failure) return std::unexpected(*failure);
        items[std::string(id)] = std::string(secret);
        return {};
    }
    std::expected<void, std::string> remove(std::string_view id) override {
        if (failure) return std::unexpected(*failure);
        if (auto found = items.find(id); found != items.end()) items.erase(found);
        return {};
    }
    std::string new_id() override { return fmt::format("pw-test-{}", ++ids_made); }
};
