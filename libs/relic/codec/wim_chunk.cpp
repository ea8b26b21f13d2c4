#include "relic/codec/wim_chunk.hpp"

#include <cstring>
#include <optional>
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
            // Without kept state a decode resets everything a chunk could see, so one decoder per
            // thread and window size serves every chunk as a fresh one would, without paying for a
            // new window of up to 2 MiB each time.
            thread_local std::optional<lzx::Decoder> decoder;
            if (!decoder || decoder->window_bits() != chunk_bits) {
                ZK_TRY(made, lzx::Decoder::create(chunk_bits, true));
                decoder.emplace(std::move(made));
            }
            return decoder->decode_into(input, out, false);
        }
        case 3: return lzms::decode(input, out);
        default: return std::unexpected(Error::unsupported("WIM method " + std::to_string(method)));
    }
}

}  // namespace relic::codec
