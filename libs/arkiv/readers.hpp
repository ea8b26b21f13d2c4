// The reader factories the opener chooses between by the format table's reader kind.
#pragma once

#include <filesystem>
#include <memory>

#include "arkiv/backend.hpp"
#include "arkiv/detection.hpp"
#include "arkiv/source.hpp"

namespace arkiv::backend::zip {
// The path names one file; further volumes of a set reach the reader through the Detection.
Result<std::unique_ptr<Backend>> open(const std::filesystem::path& path, const Detection& d, const OpContext& ctx);
}
namespace arkiv::backend::rar {
Result<std::unique_ptr<Backend>> open_backend(const std::filesystem::path& path, const Detection& d, const OpContext& ctx);
}
namespace arkiv::backend::stream {
Result<std::unique_ptr<Backend>> open(const std::filesystem::path& path, const Detection& d, const OpContext& ctx);
}
namespace arkiv::backend::sevenz {
// Takes the Format alone instead of a Detection, so the reader is not told whether name or content
// chose it.
Result<std::unique_ptr<Backend>> open(const ArchiveSource& source, const std::filesystem::path& path, Format format,
                                      const OpContext& ctx);
}
namespace arkiv::backend::tar {
Result<std::unique_ptr<Backend>> open(const ArchiveSource& source, const std::filesystem::path& path, Format format,
                                      const OpContext& ctx);
}
namespace arkiv::backend::relic {
// One factory serves every legacy kind, and the kind itself is not passed on. The format in the
// Detection is what tells the formats apart.
Result<std::unique_ptr<Backend>> open(const ArchiveSource& source, const Detection& d, const OpContext& ctx);
}
