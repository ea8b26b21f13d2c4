#include "codecs/block_decoder.hpp"

#include <lzma.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <optional>

#include "codecs/bytes.hpp"
#include "codecs/checksum.hpp"
#include "codecs/liblzma_error.hpp"
#include "codecs/try.hpp"

namespace codecs {

namespace {

Error too_large() { return Error::corrupt("block larger than expected"); }

constexpr size_t XZ_HEADER = 12, XZ_FOOTER = 12, XZ_CRC32 = 4;

// One of the .xz format's variable-length integers at in[at], moving at past it; none when it runs
// past the end or over nine bytes.
std::optional<uint64_t> xz_number(std::span<const uint8_t> in, size_t& at) {
    uint64_t value = 0;
    for (unsigned shift = 0; shift < 63 && at < in.size(); shift += 7) {
        const uint8_t byte = in[at++];
        value |= uint64_t(byte & 0x7F) << shift;
        if (!(byte & 0x80)) return value;
    }
    return std::nullopt;
}

// Checks each block's CRC-32 of a stream liblzma decoded whole without checking them: the index
// says where each block's check lies and how many decoded bytes it covers. liblzma has already
// matched the index and the footer against the blocks it decoded, so a stream that disagrees with
// itself here is damaged all the same.
Result<void> verify_xz_crc32(std::span<const uint8_t> stream, std::span<const uint8_t> decoded) {
    const Error damaged = detail::lzma_error(LZMA_DATA_ERROR);
    if (stream.size() < XZ_HEADER + XZ_FOOTER) return fail(damaged);
    const uint64_t backward = (uint64_t(le32(&stream[stream.size() - XZ_FOOTER + 4])) + 1) * 4;
    if (backward > stream.size() - XZ_HEADER - XZ_FOOTER) return fail(damaged);
    const std::span<const uint8_t> index = stream.subspan(stream.size() - XZ_FOOTER - backward, size_t(backward));
    size_t at = 1;  // past the index indicator
    const auto records = xz_number(index, at);
    if (!records) return fail(damaged);
    uint64_t block = XZ_HEADER, produced = 0;
    for (uint64_t i = 0; i < *records; ++i) {
        const auto unpadded = xz_number(index, at), size = xz_number(index, at);
        if (!unpadded || !size || *unpadded < XZ_CRC32 || *size > decoded.size() - produced) return fail(damaged);
        // The block's padding comes before its check, which ends the block.
        const uint64_t padded = (*unpadded + 3) & ~uint64_t(3);
        if (padded > stream.size() - block) return fail(damaged);
        const uint32_t stored = le32(&stream[size_t(block + padded - XZ_CRC32)]);
        if (crc32_update(0, decoded.subspan(size_t(produced), size_t(*size))) != stored) return fail(damaged);
        produced += *size;
        block += padded;
    }
    if (produced != decoded.size()) return fail(damaged);
    return {};
}

// Starting liblzma's stream decoder again on the same lzma_stream keeps the coder's allocations,
// the dictionary among them when the next block asks for the same size.
class XzBlocks final : public BlockDecoder {
public:
    explicit XzBlocks(uint64_t memory_limit) : memory_limit_(memory_limit) {}
    ~XzBlocks() override { lzma_end(&strm_); }

    Result<size_t> decode(std::span<const uint8_t> packed, std::span<uint8_t> out) override {
        // liblzma's CRC-32 is table-driven, and took a twentieth of the time of extracting an image
        // of small files: a stream whose header names CRC-32 (what image makers write) is decoded
        // without it, and its blocks are checked here with ours. liblzma still checks the headers.
        const bool own_crc32 = packed.size() > XZ_HEADER && (packed[7] & 0x0F) == LZMA_CHECK_CRC32;
        if (lzma_ret r = lzma_stream_decoder(&strm_, memory_limit_, own_crc32 ? LZMA_IGNORE_CHECK : 0); r != LZMA_OK)
            return fail(detail::lzma_error(r));
        strm_.next_in = packed.data();
        strm_.avail_in = packed.size();
        strm_.next_out = out.data();
        strm_.avail_out = out.size();
        lzma_ret r = lzma_code(&strm_, LZMA_FINISH);
        const size_t produced = out.size() - strm_.avail_out;
        if (r == LZMA_OK && strm_.avail_out == 0) {
            // The output is full before the stream said it ended: its index and footer may still be
            // to read, or it holds more than the block may.
            uint8_t extra = 0;
            strm_.next_out = &extra;
            strm_.avail_out = 1;
            r = lzma_code(&strm_, LZMA_FINISH);
            if (strm_.avail_out == 0) return fail(too_large());
        }
        if (r == LZMA_STREAM_END) {
            if (own_crc32) ZK_CHECK(verify_xz_crc32(packed.first(packed.size() - strm_.avail_in), out.first(produced)));
            return produced;
        }
        if (r == LZMA_OK) return fail(Error::unexpected_end());
        return fail(detail::lzma_error(r));
    }

private:
    uint64_t memory_limit_;
    lzma_stream strm_ = detail::new_lzma_stream();
};

// One-call decoding writes straight into the caller's buffer and needs no window of its own, so a
// frame's declared window size allocates nothing; the context's tables are kept between blocks.
class ZstdBlocks final : public BlockDecoder {
public:
    explicit ZstdBlocks(ZSTD_DCtx* ctx) : ctx_(ctx) {}
    ~ZstdBlocks() override { ZSTD_freeDCtx(ctx_); }

    Result<size_t> decode(std::span<const uint8_t> packed, std::span<uint8_t> out) override {
        const size_t n = ZSTD_decompressDCtx(ctx_, out.data(), out.size(), packed.data(), packed.size());
        if (!ZSTD_isError(n)) return n;
        switch (ZSTD_getErrorCode(n)) {
            case ZSTD_error_dstSize_tooSmall: return fail(too_large());
            case ZSTD_error_srcSize_wrong: return fail(Error::unexpected_end());
            case ZSTD_error_memory_allocation: return fail(Error::codec_memory());
            default: return fail(Error::corrupt(ZSTD_getErrorName(n)));
        }
    }

private:
    ZSTD_DCtx* ctx_;
};

}  // namespace

Result<std::unique_ptr<BlockDecoder>> BlockDecoder::create(Method method, const DecoderOptions& options) {
    switch (method) {
        case Method::Xz: return std::make_unique<XzBlocks>(effective_memory_limit(options));
        case Method::Zstd: {
            ZSTD_DCtx* ctx = ZSTD_createDCtx();
            if (!ctx) return fail(Error::codec_memory());
            return std::make_unique<ZstdBlocks>(ctx);
        }
        default: return fail(Error::unsupported(method_name(method)));
    }
}

}  // namespace codecs
