#include "containers/rar/rar5_archive.hpp"

namespace containers::rar {

Result<std::unique_ptr<Archive>> open_rar5(std::shared_ptr<const Source>, uint64_t, const Options&) {
    return fail(Error::unsupported("RAR 5"));
}

}  // namespace containers::rar
