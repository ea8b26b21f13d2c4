/*
 * Builds the stack of readers that turns a window of compressed input into decompressed bytes. A
 * WindowReader sits at the bottom and feeds whichever decoder is placed on top of it; raw LZFSE is
 * the exception, being loaded and decoded in memory before a reader is returned. The
 * stream_decoder function is the common switch over codecs, and the aar and cpio entry points map
 * their own selectors onto it, sending the chunked containers to their own readers instead.
 * Control passes through these functions once, at set-up; after that the caller pulls data through
 * the returned reader.
 */
#include "relic/payload/payload.hpp"

#include <algorithm>
#include <cstring>

#include "codecs/bytes.hpp"
#include "codecs/decoder.hpp"
#include "codecs/lzfse.hpp"
#include "codecs/try.hpp"
#include "codecs/wrapped_inflate.hpp"
#include "relic/payload/window_reader.hpp"

namespace relic {

namespace payload {

// Serves bytes from buffer_ between pos_ and len_, and touches the window only when those two are
// equal. A call may return fewer bytes than asked: with 10 bytes left buffered, a request for 100
// gives 10, and the next call refills. Zero for a non-empty request means the end of the window.
codecs::io::IoResult<size_t> WindowReader::read(std::span<uint8_t> out) {
    if (out.empty()) return 0;
    if (pos_ == len_) {
        // Large requests go straight to the window.
        if (out.size() >= WINDOW_BUFFER) {
            // Bypassing the buffer is correct only because it is drained here; otherwise the bytes
            // still in it would be skipped. The positions stay equal, so the next call comes back
            // to this choice.
            auto n = window_.read_at(offset_, out);
            if (n) offset_ += *n;
            return n;
        }
        // The buffer is allocated on the first small read, so a reader used only with large
        // requests never pays for it.
        if (buffer_.empty()) buffer_.resize(WINDOW_BUFFER);
        auto n = window_.read_at(offset_, buffer_);
        // Returning before offset_, pos_ and len_ change leaves the reader as it was, so a caller
        // can retry after an interrupted read.
        if (!n) return n;
        offset_ += *n;
        pos_ = 0;
        len_ = *n;
        if (len_ == 0) return 0;
    }
    const size_t n = std::min(out.size(), len_ - pos_);
    std::memcpy(out.data(), buffer_.data() + pos_, n);
    pos_ += n;
    return n;
}

codecs::io::IoResult<size_t> read_up_to(codecs::io::Reader& in, std::span<uint8_t> out) {
    size_t done = 0;
    while (done < out.size()) {
        auto n = in.read(out.subspan(done));
        // An error other than an interruption discards the count so far, although those bytes have
        // already been taken from the reader.
        if (!n) {
            if (n.error().kind() == codecs::io::IoKind::Interrupted) continue;
            return std::unexpected(n.error());
        }
        // A zero read is the end of the stream, so the caller recognises truncation by a count
        // smaller than out.size().
        if (*n == 0) break;
        done += *n;
    }
    return done;
}

}  // namespace payload

namespace {

PayloadReader window_reader(const SharedSource& window) { return std::make_unique<payload::WindowReader>(window); }

// Takes ownership of the input reader and hands it to the decoder. A set-up failure is converted
// through the I/O error form into this library's Error.
Result<PayloadReader> codec_reader(codecs::Method method, PayloadReader input, codecs::DecoderOptions options = {}) {
    auto d = codecs::make_decoder(method, std::move(input), options);
    if (!d) return std::unexpected(Error::from_io(d.error().to_io()));
    return std::move(*d);
}

// The .lzma header: properties byte, dictionary size, then the unpacked size (all ones: unknown,
// the stream then ends with its end marker).
Result<PayloadReader> lzma_alone(const SharedSource& window) {
    auto head = window.read_vec_up_to(0, 13);
    if (!head) return std::unexpected(Error::from_io(head.error()));
    if (head->size() < 13) return std::unexpected(Error::corrupt("unexpected end of data"));
    codecs::DecoderOptions options;
    // Bytes 0 to 4 are the decoder properties and bytes 5 to 12 the little-endian unpacked size,
    // which makes up the 13 bytes checked above.
    options.properties.assign(head->begin(), head->begin() + 5);
    const uint64_t size = codecs::le64(head->data() + 5);
    if (size != UINT64_MAX) options.unpacked_size = size;
    return codec_reader(codecs::Method::Lzma, window_reader(window.window(13, window.len())), options);
}

}  // namespace

Result<PayloadReader> stream_decoder(const SharedSource& window, StreamCodec codec) {
    switch (codec) {
        case StreamCodec::Stored: return window_reader(window);
        case StreamCodec::Gzip: return PayloadReader(codecs::WrappedInflater::open(window_reader(window), codecs::InflateWrapper::Gzip));
        case StreamCodec::Zlib: return PayloadReader(codecs::WrappedInflater::open(window_reader(window), codecs::InflateWrapper::Zlib));
        case StreamCodec::Bzip2: return codec_reader(codecs::Method::BZip2, window_reader(window));
        case StreamCodec::Xz: return codec_reader(codecs::Method::Xz, window_reader(window));
        case StreamCodec::Lzma: return lzma_alone(window);
        case StreamCodec::Zstd: return codec_reader(codecs::Method::Zstd, window_reader(window));
    }
    // Reached only by a value outside the enumeration, which is read as stored.
    return window_reader(window);
}

namespace aar {

const char* method_text(Compression selector) {
    switch (selector) {
        case Compression::Plain: return "Store";
        case Compression::Pbze: return "LZFSE";
        case Compression::Pbzx: return "XZ";
        case Compression::Lzfse: return "LZFSE";
        case Compression::Zstd: return "Zstd";
        case Compression::Xz: return "XZ";
        case Compression::Gzip: return "Deflate";
        // Leaves the switch so that Bzip2 and out-of-range values share the return below;
        // payload_reader falls through the same way, keeping the text in step with the decoder
        // used.
        case Compression::Bzip2: break;
    }
    return "BZip2";
}

namespace {

// The whole window decoded into memory: its input is bounded, and so is its output, which is sized
// from the block headers before anything is decoded.
Result<PayloadReader> raw_lzfse(const SharedSource& window) {
    // Checked before the read, since the whole window is about to be held in memory.
    if (window.len() > PAYLOAD_CHUNK_LIMIT) return std::unexpected(Error::unsupported("raw LZFSE stream too large"));
    ZK_TRY(packed, window.read_exact_vec(0, window.len()));
    // The smaller of the fixed limit and the machine's memory ceiling applies, so a machine with a
    // ceiling of 512 MiB refuses output that would pass under the 1 GiB limit.
    auto decoded = codecs::lzfse::decode_bounded(packed, std::min(RAW_LZFSE_OUTPUT_LIMIT, codecs::default_memory_ceiling()));
    if (!decoded) {
        // Going over the output limit is reported as unsupported, with the same text as oversized
        // input, while other decoding failures count as corrupt data.
        if (decoded.error().kind() == codecs::Error::Kind::LimitExceeded)
            return std::unexpected(Error::unsupported("raw LZFSE stream too large"));
        return std::unexpected(Error::corrupt("bad LZFSE archive"));
    }
    return PayloadReader(std::make_unique<codecs::io::OwnedMemoryReader>(std::move(*decoded)));
}

}  // namespace

Result<PayloadReader> payload_reader(const SharedSource& window, Compression selector) {
    switch (selector) {
        case Compression::Plain: return window_reader(window);
        case Compression::Pbze: return make_pbze_reader(window_reader(window));
        case Compression::Pbzx: return make_pbzx_reader(window_reader(window));
        case Compression::Lzfse: return raw_lzfse(window);
        case Compression::Zstd: return stream_decoder(window, StreamCodec::Zstd);
        case Compression::Xz: return stream_decoder(window, StreamCodec::Xz);
        case Compression::Gzip: return stream_decoder(window, StreamCodec::Gzip);
        case Compression::Bzip2: break;
    }
    return stream_decoder(window, StreamCodec::Bzip2);
}

}  // namespace aar

namespace cpio {

Result<PayloadReader> payload_decoder(const PayloadSource& source) {
    switch (source.kind) {
        case PayloadKind::Unknown: return stream_decoder(source.window, StreamCodec::Stored);
        case PayloadKind::Gzip: return stream_decoder(source.window, StreamCodec::Gzip);
        case PayloadKind::Bzip2: return stream_decoder(source.window, StreamCodec::Bzip2);
        case PayloadKind::Xz: return stream_decoder(source.window, StreamCodec::Xz);
        case PayloadKind::Lzma: return stream_decoder(source.window, StreamCodec::Lzma);
        case PayloadKind::Zstd: return stream_decoder(source.window, StreamCodec::Zstd);
        // Pbzx shares the return after the switch with values above it, unlike stream_decoder,
        // where an unlisted value reads as stored.
        case PayloadKind::Pbzx: break;
    }
    return aar::make_pbzx_reader(window_reader(source.window));
}

}  // namespace cpio

}  // namespace relic
