// The RAR 5 family: header parsing (with header encryption), the file records and the walks.
#pragma once

#include <memory>

#include "containers/rar/family.hpp"

namespace containers::rar {

// Parses the RAR 5 archive whose signature lies at signature_offset.
Result<std::unique_ptr<Archive>> open_rar5(std::shared_ptr<const Source> source, uint64_t signature_offset,
                                           const Options& options);

}  // namespace containers::rar
