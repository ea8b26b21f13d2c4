// The quick view's page decoding over arbitrary pages: the first byte picks the decoder and the
// more flag, the next up to 4 bytes are the preceding bytes. The text is always valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <span>

#include "codecs/utf8.hpp"
#include "fuzz_target.hpp"
#include "vitrine/quickview/text.hpp"

FUZZ_TARGET(fuzz_quickview_text) {
    if (size == 0) return 0;
    std::span<const uint8_t> input(data, size);
    uint8_t control = input[0];
    input = input.subspan(1);
    size_t lookback = std::min<size_t>(input.size(), (control >> 4) % 5);
    auto decoder = static_cast<vitrine::TextEncoding>((control & 7) % 8);
    bool more = (control & 8) != 0;
    auto decoded = vitrine::quickview::decode_text(input.subspan(lookback), input.first(lookback), decoder, more);
    if (!codecs::is_valid_utf8(decoded.text) || decoded.encoding.empty()) __builtin_trap();
    vitrine::quickview::split_lines(decoded.text);
    return 0;
}
