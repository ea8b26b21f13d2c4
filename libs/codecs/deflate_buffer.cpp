// Whole-buffer raw Deflate for writers that compress many small independent blocks. zlib, not
// libdeflate: zlib always codes at least two distances, and some decoders (the cabinet extractor's
// among them) refuse the one-code distance table libdeflate may write.
#include <zlib.h>

#include <algorithm>

#include "codecs/encoder.hpp"

namespace codecs {

namespace {

// One raw deflate stream per thread, reset for each buffer: setting one up costs more than
// compressing a small block.
struct ThreadDeflater {
    z_stream z{};
    int level = -1;
    ~ThreadDeflater() {
        if (level >= 0) deflateEnd(&z);
    }
    bool ready(int wanted) {
        if (level == wanted) return deflateReset(&z) == Z_OK;
        if (level >= 0) deflateEnd(&z);
        level = -1;
        z = z_stream{};
        if (deflateInit2(&z, wanted, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
        level = wanted;
        return true;
    }
};

}  // namespace

// The zlib-wrapped bound, a few bytes above the raw stream's.
size_t deflate_buffer_bound(size_t input_size) { return compressBound(uLong(input_size)); }

Result<size_t> deflate_buffer(std::span<const uint8_t> input, std::span<uint8_t> out, int level) {
    thread_local ThreadDeflater deflater;
    if (!deflater.ready(std::clamp(level, 1, 9))) return fail(Error::codec_memory());
    z_stream& z = deflater.z;
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = uInt(input.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) return fail(Error::corrupt("Deflate output larger than its buffer"));
    return out.size() - z.avail_out;
}

}  // namespace codecs
