#include "relic/codec/wim_chunk.hpp"

#include <cstring>
#include <string>

#include "codecs/try.hpp"
#include "relic/codec/lzms.hpp"
#include "relic/codec/lzx.hpp"
#include "relic/codec/xpress.hpp"

namespace relic::codec {

Result<void> decompress_wim_chunk(uint32_t method, uint32_t chunk_bits, std::span<const uint8_t> input,
                                  std::span<uint8_t> out) {
    if (input.size() == out.size()) {
        if (!input.empty()) std::memcpy(out.data(), input.data(), input.size());
        return {};
    }
    switch (method) {
        case 0: return std::unexpected(Error::corrupt("WIM chunk size mismatch"));
        case 1: return xpress::decode(input, out);
        case 2: {
            ZK_TRY(decoder, lzx::Decoder::create(chunk_bits, true));
            return decoder.decode_into(input, out, false);
        }
        case 3: return lzms::decode(input, out);
        default: return std::unexpected(Error::unsupported("WIM method " + std::to_string(method)));
    }
}

}  // namespace relic::codec
