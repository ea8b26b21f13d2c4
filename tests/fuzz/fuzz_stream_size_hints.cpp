// The decoded-size probes of single-stream files (an XZ footer and index, a Zstandard frame header,
// a gzip header and trailer) over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "arkiv/backend/stream/probe.hpp"
#include "fuzz_target.hpp"

FUZZ_TARGET(fuzz_stream_size_hints) {
    std::span<const uint8_t> bytes(data, size);
    codecs::io::MemoryReader xz(bytes);
    (void)arkiv::backend::stream::xz_index_size(xz);
    codecs::io::MemoryReader zstd(bytes);
    (void)arkiv::backend::stream::zstd_frame_size(zstd);
    codecs::io::MemoryReader gzip(bytes);
    (void)arkiv::backend::stream::gzip_info(gzip);
    return 0;
}
