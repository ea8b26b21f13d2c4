// Hostile input for the library-backed decoders and filters: the first byte picks the method, the
// rest follows the shared layout (LZMA gets 5 property bytes, LZMA2 and Delta 1, the others none).
#include "fuzz_codec_harness.hpp"
#include "fuzz_target.hpp"

FUZZ_TARGET(fuzz_codec_library) {
    using M = codecs::Method;
    static const M methods[] = {M::Copy, M::Deflate, M::BZip2, M::Lzma, M::Lzma2, M::Xz, M::Lzip, M::Zstd,
                                M::Brotli, M::Lz4, M::BcjX86, M::BcjArm64, M::Delta};
    if (size < 1) return 0;
    const M m = methods[data[0] % (sizeof methods / sizeof methods[0])];
    const size_t props = m == M::Lzma ? 5 : (m == M::Lzma2 || m == M::Delta) ? 1 : 0;
    fuzz_codec::run(m, data + 1, size - 1, props);
    return 0;
}
