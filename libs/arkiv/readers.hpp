// The readers the opener chooses between by the format table's reader kind. Every reader opens with the
// same arguments: the archive's bytes, what detection found and the operation's context.
#pragma once

#include <memory>

#include "arkiv/backend.hpp"
#include "arkiv/detection.hpp"
#include "arkiv/source.hpp"

namespace arkiv {

using OpenReader = Result<std::unique_ptr<Backend>> (*)(const ArchiveSource& source, const Detection& d,
                                                         const OpContext& ctx);

// The reader of a kind; null for the kinds that name no reader (43, 46-50 and 255).
OpenReader reader_for(ReaderKind kind);

}  // namespace arkiv

namespace arkiv::backend::zip {
Result<std::unique_ptr<Backend>> open(const ArchiveSource& source, const Detection& d, const OpContext& ctx);
}
namespace arkiv::backend::sevenz {
Result<std::unique_ptr<Backend>> open(const ArchiveSource& source, const Detection& d, const OpContext& ctx);
}
namespace arkiv::backend::rar {
Result<std::unique_ptr<Backend>> open(const ArchiveSource& source, const Detection& d, const OpContext& ctx);
}
namespace arkiv::backend::tar {
Result<std::unique_ptr<Backend>> open(const ArchiveSource& source, const Detection& d, const OpContext& ctx);
}
namespace arkiv::backend::stream {
Result<std::unique_ptr<Backend>> open(const ArchiveSource& source, const Detection& d, const OpContext& ctx);
}
namespace arkiv::backend::relic {
Result<std::unique_ptr<Backend>> open(const ArchiveSource& source, const Detection& d, const OpContext& ctx);
}
