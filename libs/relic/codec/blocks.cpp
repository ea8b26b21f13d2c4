#include "relic/codec/blocks.hpp"

#include <lz4.h>

#include <climits>
#include <memory>

#include "codecs/error.hpp"
#include "codecs/io.hpp"

namespace relic::codec {

namespace {

Error codec_error(const codecs::Error& e) { return Error::codec(e.display()); }

}  // namespace

Result<size_t> inflate_zlib(std::span<const uint8_t> packed, std::span<uint8_t> out) {
    // CMF: method 8 with a window of at most 32 KiB; FLG: the check bits, and no preset dictionary.
    if (packed.size() < 2 || (packed[0] & 0x0F) != 8 || (packed[0] >> 4) > 7 ||
        ((unsigned(packed[0]) << 8) | packed[1]) % 31 != 0 || (packed[1] & 0x20) != 0)
        return std::unexpected(Error::codec("bad zlib header"));
    auto produced = codecs::inflate_with_history({}, packed.subspan(2), out);
    if (!produced) return std::unexpected(codec_error(produced.error()));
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
