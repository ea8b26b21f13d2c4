// Stands in until the 7z reader lands.
#include "arkiv/readers.hpp"

namespace arkiv::backend::sevenz {
Result<std::unique_ptr<Backend>> open(const ArchiveSource&, const std::filesystem::path&, Format format, const OpContext&) {
    return fail(Error::unsupported(format, "reading"));
}
}  // namespace arkiv::backend::sevenz
