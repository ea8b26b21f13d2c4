// InstallShield 3 data archives: files grouped in folders, each stored or compressed with the
// PKWARE DCL implode method.
#pragma once

#include <cstdint>
#include <memory>

#include "relic/archive.hpp"
#include "relic/source.hpp"

namespace relic::is3 {

enum class DataKind : uint8_t { Dcl = 0, Stored = 1, Folder = 2 };

struct Locator {
    uint64_t offset = 0;
    uint64_t packed_size = 0;
    uint64_t size = 0;
    DataKind kind = DataKind::Folder;
};

Result<std::unique_ptr<Archive>> open(SharedSource source);

}  // namespace relic::is3
