// What a launch asks the GUI to do: from the command line, a second launch handing its request over,
// or the Finder's Services and open-documents events.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <variant>
#include <vector>

#include "arkiv/format.hpp"

namespace vitrine {

enum class LaunchExtractMode : uint8_t { Dialog = 0, Here = 1, ToFolder = 2 };

struct LaunchActivate {
    bool operator==(const LaunchActivate&) const = default;
};
struct LaunchOpen {
    std::filesystem::path path;
    bool operator==(const LaunchOpen&) const = default;
};
struct LaunchAdd {
    std::vector<std::filesystem::path> paths;
    std::optional<std::filesystem::path> output;
    bool dialog = false;
    std::optional<arkiv::Format> format;  // absent: the settings' default format
    bool operator==(const LaunchAdd&) const = default;
};
struct LaunchExtract {
    std::vector<std::filesystem::path> paths;
    bool shrink = false;
    LaunchExtractMode mode = LaunchExtractMode::Dialog;
    bool operator==(const LaunchExtract&) const = default;
};
struct LaunchTest {
    std::vector<std::filesystem::path> paths;
    bool operator==(const LaunchTest&) const = default;
};

// Variant order is fixed: Activate, Open, Add, Extract, Test.
using LaunchRequest = std::variant<LaunchActivate, LaunchOpen, LaunchAdd, LaunchExtract, LaunchTest>;

}  // namespace vitrine
