// Hostile input for the BCJ2 decoder: the input is cut into its four streams by three 16-bit lengths.
#include "fuzz_codec_harness.hpp"
#include "fuzz_target.hpp"

FUZZ_TARGET(fuzz_codec_bcj2) {
    if (size < 7) return 0;
    size_t len[3];
    for (int i = 0; i < 3; ++i) len[i] = size_t(data[1 + 2 * i]) | size_t(data[2 + 2 * i]) << 8;
    size_t at = 7;
    std::array<std::unique_ptr<codecs::io::Reader>, 4> in;
    for (int i = 0; i < 4; ++i) {
        const size_t n = i < 3 ? std::min(len[i], size - at) : size - at;
        in[i] = std::make_unique<codecs::io::OwnedMemoryReader>(std::vector<uint8_t>(data + at, data + at + n));
        at += n;
    }
    codecs::DecoderOptions o;
    if (data[0] & 1) o.unpacked_size = size_t(data[0]) << 8;
    auto d = codecs::make_bcj2_decoder(std::move(in), o);
    if (d) fuzz_codec::drain(**d);
    return 0;
}
