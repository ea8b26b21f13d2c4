// Decoding one stored chunk of a UDIF image into exactly its run's bytes.
#include <cstdio>
#include <string>

#include "codecs/lzfse.hpp"
#include "codecs/try.hpp"
#include "relic/dmg/dmg.hpp"
#include "relic/vdisk/stream_decode.hpp"

namespace relic::dmg {

namespace {

constexpr uint32_t ADC = 0x80000004, ZLIB = 0x80000005, BZIP2 = 0x80000006, LZFSE = 0x80000007, XZ = 0x80000008;

// The stream is asked for at most the run's bytes: a longer stream is cut at the run's end, a
// shorter one is a size mismatch.
Result<void> decode_bounded(vdisk::StreamKind kind, std::span<const uint8_t> stored, uint64_t n, std::vector<uint8_t>& out) {
    out.resize(size_t(n));
    ZK_TRY(got, vdisk::decode_stream(kind, stored, out, "bad DMG chunk"));
    if (got != n) return corrupt("DMG chunk size mismatch");
    return {};
}

// LZFSE chunks decode whole and must give exactly the run's bytes: the decoder gets a buffer one
// byte larger than the run, so that a stream claiming more is caught (a size mismatch) rather than
// followed without bound.
Result<void> decode_lzfse_chunk(std::span<const uint8_t> stored, uint64_t n, std::vector<uint8_t>& out) {
    auto declared = codecs::lzfse::declared_size(stored);
    if (declared && *declared != n) return corrupt("DMG chunk size mismatch");
    out.resize(size_t(n) + 1);
    auto got = codecs::lzfse::decode(stored, out);
    if (!got) return corrupt("bad DMG chunk");
    if (*got != n) return corrupt("DMG chunk size mismatch");
    out.resize(size_t(n));
    return {};
}

}  // namespace

Result<void> decode_adc(std::span<const uint8_t> in, uint64_t limit, std::vector<uint8_t>& out) {
    out.clear();
    if (limit == 0) return {};
    out.reserve(size_t(limit));
    const size_t m = in.size();
    size_t i = 0;
    while (out.size() < limit) {
        if (i >= m) return corrupt("truncated ADC data");
        const uint8_t c = in[i];
        if (c >= 0x80) {
            const size_t run = (c & 0x7F) + 1;
            if (run > m - i - 1) return corrupt("truncated ADC data");
            out.insert(out.end(), in.begin() + ptrdiff_t(i + 1), in.begin() + ptrdiff_t(i + 1 + run));
            i += 1 + run;
            continue;
        }
        size_t count = 0, offset = 0;
        if (c >= 0x40) {
            if (i + 2 >= m) return corrupt("truncated ADC data");
            count = (c & 0x3F) + 4;
            offset = size_t(in[i + 1]) << 8 | in[i + 2];
            i += 3;
        } else {
            if (i + 1 >= m) return corrupt("truncated ADC data");
            count = (c >> 2) + 3;
            offset = size_t(c & 3) << 8 | in[i + 1];
            i += 2;
        }
        if (offset >= out.size()) return corrupt("bad ADC distance");
        // Byte by byte: the copy may overlap what it writes. It stops a little past the limit at most.
        for (size_t k = 0; k < count; ++k) out.push_back(out[out.size() - offset - 1]);
    }
    if (out.size() != limit) return corrupt("ADC chunk size mismatch");
    return {};
}

Result<void> decode_chunk(uint32_t kind, std::span<const uint8_t> stored, uint64_t n, std::vector<uint8_t>& out) {
    switch (kind) {
        case ADC: return decode_adc(stored, n, out);
        case ZLIB: return decode_bounded(vdisk::StreamKind::Zlib, stored, n, out);
        case BZIP2: return decode_bounded(vdisk::StreamKind::Bzip2, stored, n, out);
        case LZFSE: return decode_lzfse_chunk(stored, n, out);
        case XZ: return decode_bounded(vdisk::StreamKind::Xz, stored, n, out);
        default: break;
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", kind);
    return std::unexpected(Error::unsupported(std::string("DMG chunk method ") + hex));
}

}  // namespace relic::dmg
