// The 7z coder configuration that the creation options ask for.
#pragma once

#include <cstdint>

#include "arkiv/creation.hpp"
#include "arkiv/error.hpp"
#include "containers/sevenz/writer.hpp"

namespace arkiv::backend::sevenz {

// One method with its parameters (and AES-256 with fresh salt and IV when a password is set). With
// multi_threaded and threads above 1, LZMA2 cuts its input into independent chunks encoded on the
// pool. LZMA and LZMA2 take no more threads than fit under the default memory ceiling; an encoder
// that alone does not fit gives LimitExceeded "codec memory". Deflate64 and Rar5 give
// UnsupportedMethod "{} in 7z".
Result<containers::sevenz::CoderConfig> encoder_options(const CreateOptions& options, uint32_t threads,
                                                        bool multi_threaded);
// The same under another memory ceiling.
Result<containers::sevenz::CoderConfig> encoder_options(const CreateOptions& options, uint32_t threads,
                                                        bool multi_threaded, uint64_t memory_ceiling);

// About what one encoder of this configuration allocates (one thread's share for chunked LZMA2).
uint64_t encoder_memory(const containers::sevenz::CoderConfig& config);

// Lowers a chunked LZMA2 coder's thread count so that all its threads fit in `budget`, keeping at
// least one.
void fit_threads(containers::sevenz::CoderConfig& config, uint64_t budget);

}  // namespace arkiv::backend::sevenz
