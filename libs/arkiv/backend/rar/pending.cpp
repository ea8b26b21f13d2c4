// Stands in until the RAR reader lands.
#include "arkiv/readers.hpp"

namespace arkiv::backend::rar {
Result<std::unique_ptr<Backend>> open_backend(const std::filesystem::path&, const Detection& d, const OpContext&) {
    return fail(Error::unsupported(d.format, "reading"));
}
}  // namespace arkiv::backend::rar
