// OLE compound files shown as archives: storages are folders, streams files, with the packed names
// of Windows Installer tables and the control characters of property sets made readable.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "relic/archive.hpp"
#include "relic/source.hpp"

namespace relic::compound {

// One stored name made printable: control characters as "[n]", the two-in-one characters of
// installer names unpacked, "/" and "\" as "_", an empty name as "[]".
std::string convert_name(std::u16string_view name);

Result<std::unique_ptr<Archive>> open(std::unique_ptr<ReadSeek> reader);

}  // namespace relic::compound
