// An opened archive, as arkiv::open gives it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "arkiv/backend.hpp"
#include "arkiv/context.hpp"
#include "arkiv/detection.hpp"
#include "arkiv/volume.hpp"

namespace arkiv {

struct Archive {
    std::optional<volume::VolumeSet> volumes;
    bool by_content = false;  // the format was confirmed from the content, not only the name
    Format format = Format::Zip;
    std::optional<Format> inner;
    std::unique_ptr<Backend> backend;
};

// Volume set, detection by content and name, and the reader the format's reader kind names.
Result<Archive> open(const std::filesystem::path& path, const OpContext& ctx);

}  // namespace arkiv
