// Archive errors from what the 7z facility reports.
#pragma once

#include "arkiv/error.hpp"
#include "codecs/io.hpp"

namespace arkiv::backend::sevenz {

// A read error of an entry reader or of the block: the archive error it carries, the mapped facility
// error it carries, or Io.
Error read_error(const codecs::io::IoError& e);

}  // namespace arkiv::backend::sevenz
