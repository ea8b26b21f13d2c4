// The RAR 1.3 and RAR 1.5-4 families of the RAR facility: header parsing, listing, comments and the
// extraction walks over one archive or a volume set.
#pragma once

#include <memory>

#include "containers/rar/family.hpp"

namespace containers::rar::v4 {

// Parses the archive whose RAR 1.3 or RAR 1.5-4 signature lies at signature.offset. Encrypted
// headers need options.password (PasswordRequired without one, WrongPassword when it fails to
// decrypt them).
Result<std::unique_ptr<Archive>> open(std::shared_ptr<const Source> source, const Signature& signature,
                                      const Options& options);

}  // namespace containers::rar::v4
