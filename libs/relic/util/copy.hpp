// The bulk copy and skip loops every reader uses: one buffer of at most 256 KiB per call, a short
// input reported as Corrupt "unexpected end of data", and a cancellation check per buffer so that a
// member or gap of gigabytes stops soon after the caller asks.
#pragma once

#include <cstdint>

#include "codecs/io.hpp"
#include "relic/archive.hpp"
#include "relic/source.hpp"

namespace relic::util {

inline constexpr uint64_t COPY_CHUNK = 262144;

// Copies size bytes of the window from offset into writer; gives the count.
Result<uint64_t> copy_range(const SharedSource& source, uint64_t offset, uint64_t size, codecs::io::Writer& writer,
                            Progress& progress);
// Copies exactly size bytes of a plain stream into writer; gives the count.
Result<uint64_t> copy_exact(codecs::io::Reader& stream, uint64_t size, codecs::io::Writer& writer,
                            Progress& progress);
// Copies a stream of unknown length into writer until a read gives 0; gives the count.
Result<uint64_t> copy_reader(codecs::io::Reader& stream, codecs::io::Writer& writer, Progress& progress);
// Reads and discards exactly n bytes.
Result<void> skip_bytes(codecs::io::Reader& stream, uint64_t n, Progress& progress);

}  // namespace relic::util
