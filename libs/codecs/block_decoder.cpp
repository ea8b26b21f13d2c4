#include "codecs/block_decoder.hpp"

#include <lzma.h>
#include <zstd.h>
#include <zstd_errors.h>

#include "codecs/liblzma_error.hpp"

namespace codecs {

namespace {

Error too_large() { return Error::corrupt("block larger than expected"); }

// Starting liblzma's stream decoder again on the same lzma_stream keeps the coder's allocations,
// the dictionary among them when the next block asks for the same size.
class XzBlocks final : public BlockDecoder {
public:
    explicit XzBlocks(uint64_t memory_limit) : memory_limit_(memory_limit) {}
    ~XzBlocks() override { lzma_end(&strm_); }

    Result<size_t> decode(std::span<const uint8_t> packed, std::span<uint8_t> out) override {
        if (lzma_ret r = lzma_stream_decoder(&strm_, memory_limit_, 0); r != LZMA_OK) return fail(detail::lzma_error(r));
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
        if (r == LZMA_STREAM_END) return produced;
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
