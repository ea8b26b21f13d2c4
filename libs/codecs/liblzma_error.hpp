// What every coder built on liblzma shares: what a return code means as one of our errors, and the
// stream they start from.
#pragma once

#include <lzma.h>

#include "codecs/error.hpp"

namespace codecs::detail {

Error lzma_error(lzma_ret r);

// An empty stream whose coder takes its memory through codecs::allocate_for_filling: dictionaries,
// match finders and output buffers of several MiB are filled soon after they are made.
lzma_stream new_lzma_stream();

}  // namespace codecs::detail
