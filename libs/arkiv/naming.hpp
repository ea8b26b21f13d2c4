// File-name rules built on the format table.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "arkiv/format.hpp"

namespace arkiv::naming {

struct NameFormat {
    std::optional<Format> format;
    std::optional<Format> inner;
    bool operator==(const NameFormat&) const = default;
};

// The format a file name suggests; compound suffixes (".tar.gz") first.
NameFormat format_for_name(std::string_view name);
// An archive's base name without its archive extensions.
std::string archive_stem(const std::filesystem::path& path);
std::string default_extension(Format format, bool tar);
// The proposed path of a new archive made from the inputs.
std::optional<std::filesystem::path> output_name(std::span<const std::filesystem::path> inputs, Format format, bool tar);

}  // namespace arkiv::naming
