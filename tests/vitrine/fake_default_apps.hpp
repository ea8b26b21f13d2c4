// The desktop's default applications in memory: which types are ours, which the desktop refuses,
// whether it knows the program, and every type it was asked to set.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "osbridge/default_apps.hpp"

class FakeDefaultApps : public osbridge::default_apps::Store {
public:
    std::set<std::string, std::less<>> ours, refused;
    bool known = true;
    std::vector<std::string> set_calls;
    int reads = 0;

    bool is_ours(std::string_view type) override {
        ++reads;
        return ours.contains(type);
    }
    std::expected<void, osbridge::Error> check_known() override {
        if (known) return {};
        return std::unexpected(osbridge::Error::text("com.velmora.zarnik.desktop is not installed"));
    }
    std::expected<void, osbridge::Error> make_ours(std::string_view type) override {
        set_calls.emplace_back(type);
        if (refused.contains(type)) return std::unexpected(osbridge::Error::text("refused " + std::string(type)));
        ours.emplace(type);
        return {};
    }
};
