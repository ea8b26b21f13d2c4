// Payloads kept as one compressed byte stream inside a package (an Apple Archive wrapped as a whole,
// the cpio stream of a cpio file, an RPM or a XAR "Content" file): a window of the input plus the
// compression it uses becomes one forward reader of the decompressed bytes. Also the two chunked
// containers of Apple's tools, pbzx (chunks of XZ) and pbze (chunks of LZFSE).
#pragma once

#include <cstdint>
#include <memory>

#include "codecs/io.hpp"
#include "relic/error.hpp"
#include "relic/listing.hpp"
#include "relic/source.hpp"

namespace relic {

using PayloadReader = std::unique_ptr<codecs::io::Reader>;

// The stream formats the package readers decode.
enum class StreamCodec : uint8_t { Stored, Gzip, Zlib, Bzip2, Xz, Lzma, Zstd };

// A reader of the window's bytes through the codec: gzip takes every member, bzip2 every stream;
// Lzma reads its 13-byte .lzma header here (a missing or invalid one fails now).
Result<PayloadReader> stream_decoder(const SharedSource& window, StreamCodec codec);

// Chunks of pbzx and pbze, and the raw LZFSE input, hold at most this much.
inline constexpr uint64_t PAYLOAD_CHUNK_LIMIT = 0x4000000;

namespace aar {

// Chosen from the first bytes of an Apple Archive file.
enum class Compression : uint8_t { Plain = 0, Pbze = 1, Pbzx = 2, Lzfse = 3, Zstd = 4, Xz = 5, Gzip = 6, Bzip2 = 7 };

// The method text of the archive's file entries.
const char* method_text(Compression selector);

// Values above 7 read as Bzip2. Only raw LZFSE (size limits, decoding) and Zstd (decoder set-up)
// fail here; pbzx and pbze check their headers on the first read.
Result<PayloadReader> payload_reader(const SharedSource& window, Compression selector);

// The chunked readers over a buffered window reader.
PayloadReader make_pbzx_reader(PayloadReader input);
PayloadReader make_pbze_reader(PayloadReader input);

// Raw LZFSE output above this is refused ("raw LZFSE stream too large"), whatever memory the machine
// has: the whole output is held in memory.
inline constexpr uint64_t RAW_LZFSE_OUTPUT_LIMIT = uint64_t(1) << 30;

}  // namespace aar

namespace cpio {

struct PayloadSource {
    SharedSource window;
    PayloadKind kind = PayloadKind::Unknown;
};

// Unknown reads stored; Pbzx and anything above it the pbzx reader.
Result<PayloadReader> payload_decoder(const PayloadSource& source);

}  // namespace cpio

}  // namespace relic
