// Stands in until the compressed-stream reader lands.
#include "arkiv/readers.hpp"

namespace arkiv::backend::stream {
Result<std::unique_ptr<Backend>> open(const std::filesystem::path&, const Detection& d, const OpContext&) {
    return fail(Error::unsupported(d.format, "reading"));
}
}  // namespace arkiv::backend::stream
