/*
 * Picks the codec for an entry's method number and wraps the packed reader in it, so that reading
 * the result yields unpacked bytes. LZMA alone needs bytes taken off the packed stream first.
 * Codec failures are translated into this facility's error kinds on the way out.
 */
#include "containers/zip/method_decoder.hpp"

#include "codecs/bytes.hpp"
#include "codecs/decoder.hpp"

namespace containers::zip {

namespace {

Error from_codec(const codecs::Error& e) {
    if (e.kind() == codecs::Error::Kind::Io) return Error::io(e.io_error());
    // An exceeded limit is reported as Io, so callers do not take a sound archive for a damaged
    // one.
    if (e.kind() == codecs::Error::Kind::LimitExceeded) return Error::io(e.to_io());
    return Error::corrupt(e.display());
}

}  // namespace

Result<std::unique_ptr<codecs::io::Reader>> make_method_decoder(uint16_t method, std::unique_ptr<codecs::io::Reader> packed,
                                                                uint64_t unpacked_size, uint16_t, const OpenOptions& options) {
    codecs::DecoderOptions d;
    d.unpacked_size = unpacked_size;
    d.memory_limit = options.memory_limit;
    d.threads = options.threads;
    codecs::Method m;
    switch (method) {
    case METHOD_STORE: m = codecs::Method::Copy; break;
    case METHOD_DEFLATE: m = codecs::Method::Deflate; break;
    case METHOD_DEFLATE64: m = codecs::Method::Deflate64; break;
    case METHOD_BZIP2: m = codecs::Method::BZip2; break;
    case METHOD_ZSTD: m = codecs::Method::Zstd; break;
    case METHOD_XZ: m = codecs::Method::Xz; break;
    case METHOD_PPMD: m = codecs::Method::PpmdI; break;
    case METHOD_LZMA: {
        // A 4-byte header (version, properties size) and the properties come before the stream.
        uint8_t head[4];
        // These reads advance packed, so the decoder built below starts exactly at the LZMA
        // stream.
        if (auto r = codecs::io::read_exact(*packed, head); !r) return fail(Error::corrupt("truncated LZMA header"));
        const uint16_t props = codecs::le16(head + 2);
        // LZMA properties are one byte of coding parameters and a four-byte dictionary size.
        if (props != 5) return fail(Error::corrupt("bad LZMA properties size"));
        d.properties.resize(props);
        if (auto r = codecs::io::read_exact(*packed, d.properties); !r) return fail(Error::corrupt("truncated LZMA header"));
        m = codecs::Method::Lzma;
        break;
    }
    default: return fail(Error::unsupported_method(method));
    }
    // Ownership of packed passes on here, so the header must be consumed before.
    auto dec = codecs::make_decoder(m, std::move(packed), d);
    if (!dec) return fail(from_codec(dec.error()));
    return std::move(*dec);
}

}  // namespace containers::zip
