#include "relic/codec/blocks.hpp"

#include <lz4.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "codecs/bytes.hpp"
#include "codecs/error.hpp"
#include "codecs/io.hpp"

namespace relic::codec {

namespace {

Error codec_error(const codecs::Error& e) { return Error::codec(e.display()); }

uint32_t adler32(std::span<const uint8_t> bytes) {
    constexpr uint32_t MOD = 65521;
    // The most bytes whose sums cannot overflow 32 bits before they are reduced.
    constexpr size_t RUN = 5552;
    uint32_t a = 1, b = 0;
    while (!bytes.empty()) {
        const size_t n = std::min(bytes.size(), RUN);
        for (uint8_t byte : bytes.first(n)) {
            a += byte;
            b += a;
        }
        a %= MOD;
        b %= MOD;
        bytes = bytes.subspan(n);
    }
    return b << 16 | a;
}

}  // namespace

Result<size_t> inflate_zlib(std::span<const uint8_t> packed, std::span<uint8_t> out) {
    // CMF: method 8 with a window of at most 32 KiB; FLG: the check bits, and no preset dictionary.
    if (packed.size() < 2 || (packed[0] & 0x0F) != 8 || (packed[0] >> 4) > 7 ||
        ((unsigned(packed[0]) << 8) | packed[1]) % 31 != 0 || (packed[1] & 0x20) != 0)
        return std::unexpected(Error::codec("bad zlib header"));
    auto produced = codecs::inflate_with_history({}, packed.subspan(2), out);
    if (!produced) return std::unexpected(codec_error(produced.error()));
    // The stream's last four bytes are the Adler-32 of all it holds: a damaged or cut stream, or one
    // that holds more than out, fails it.
    if (packed.size() < 6 || adler32(out.first(*produced)) != codecs::be32(packed.data() + packed.size() - 4))
        return std::unexpected(Error::codec("zlib stream check failed"));
    return *produced;
}

Result<size_t> lz4_block(std::span<const uint8_t> packed, std::span<uint8_t> out) {
    if (packed.size() > size_t(INT_MAX) || out.size() > size_t(INT_MAX))
        return std::unexpected(Error::codec("LZ4 block too large"));
    const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(packed.data()), reinterpret_cast<char*>(out.data()),
                                      int(packed.size()), int(out.size()));
    if (n < 0) return std::unexpected(Error::codec("bad LZ4 block"));
    return size_t(n);
}

Result<size_t> decode_stream(codecs::Method method, const codecs::DecoderOptions& options,
                             std::span<const uint8_t> packed, std::span<uint8_t> out) {
    auto decoder = codecs::make_decoder(method, std::make_unique<codecs::io::MemoryReader>(packed), options);
    if (!decoder) return std::unexpected(codec_error(decoder.error()));
    auto got = codecs::io::read_full(**decoder, out);
    if (!got) return std::unexpected(codec_error(codecs::Error::from_io(got.error())));
    // One byte more would mean the stream holds more than the block may.
    uint8_t extra = 0;
    auto more = (*decoder)->read(std::span<uint8_t>(&extra, 1));
    if (!more) return std::unexpected(codec_error(codecs::Error::from_io(more.error())));
    if (*more != 0) return std::unexpected(Error::codec("block larger than expected"));
    return *got;
}

}  // namespace relic::codec
