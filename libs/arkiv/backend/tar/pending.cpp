// Stands in until the tar reader lands.
#include "arkiv/readers.hpp"

namespace arkiv::backend::tar {
Result<std::unique_ptr<Backend>> open(const ArchiveSource&, const std::filesystem::path&, Format format, const OpContext&) {
    return fail(Error::unsupported(format, "reading"));
}
}  // namespace arkiv::backend::tar
