// Decoding a gzip file in parallel pieces between the checkpoints one full decoding of it left.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "arkiv/source.hpp"
#include "codecs/io.hpp"
#include "codecs/wrapped_inflate.hpp"

namespace arkiv::backend::stream {

// The gzip data of source decoded in pieces between the index's checkpoints on up to `threads`
// threads, handed on in order through an entry pipe. Each piece's end is checked against the
// checkpoint the first decoding recorded there (a changed file fails as corrupt data); the last
// piece checks the trailer as usual. Null when the checkpoints make fewer than two pieces, or pieces
// too large to hold several in memory.
std::unique_ptr<codecs::io::Reader> parallel_inflate(ArchiveSource source,
                                                     std::vector<std::shared_ptr<const codecs::InflateCheckpoint>> points,
                                                     uint32_t threads);

}  // namespace arkiv::backend::stream
