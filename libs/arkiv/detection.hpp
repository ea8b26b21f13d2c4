// The outcome of name and content detection, passed from detection to the reader factories.
#pragma once

#include <optional>

#include "arkiv/format.hpp"
#include "arkiv/volume.hpp"

namespace arkiv {

struct Detection {
    std::optional<volume::VolumeSet> volumes;
    bool by_content = false;  // a signature confirmed the format
    Format format = Format::Zip;
    std::optional<Format> inner;  // from the name only (tar for .tgz)
};

}  // namespace arkiv
