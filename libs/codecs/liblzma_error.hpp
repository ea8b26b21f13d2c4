// What a liblzma return code means as one of our errors, for every coder built on liblzma.
#pragma once

#include <lzma.h>

#include "codecs/error.hpp"

namespace codecs::detail {

Error lzma_error(lzma_ret r);

}  // namespace codecs::detail
