// Zstandard, Brotli and LZ4 frames over their libraries. Zstandard's window is bounded by the memory
// limit before any frame allocates it.
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <lz4frame.h>
#define ZSTD_STATIC_LINKING_ONLY  // window limits
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <bit>

#include "codecs/decoder_parts.hpp"
#include "codecs/encoder_parts.hpp"
#include "codecs/pull_input.hpp"
#include "codecs/try.hpp"

namespace codecs::detail {

namespace {

// Shared loop: step(in, out) consumes and produces, returning whether the stream ended.
template <class Step>
io::IoResult<size_t> pull(PullInput& in, std::span<uint8_t> out, bool& done, io::HeldError& held, Step&& step) {
    // An error kept back by an earlier call comes before any further decoding.
    if (held.held()) return held.release();
    // An empty out returns 0 without running the step, and so does each call after the stream has
    // ended.
    while (!done && !out.empty()) {
        // At the end of the input the available span is empty, yet the step still runs: the
        // decoder may have output left to give, and the step decides whether the stream may end
        // here.
        if (auto f = in.fill(); !f) return std::unexpected(f.error());
        auto avail = in.available();
        size_t used = 0, produced = 0;
        auto r = step(avail, out, used, produced);
        // Consumed before the error check, so the input position matches what the decoder took
        // even when the step fails.
        in.consume(used);
        // A failing step may already have written bytes to out, so held gets their count together
        // with the error.
        if (!r) return held.after(produced, r.error());
        if (*r) done = true;
        // Returns as soon as there is output, so reads may be shorter than out. If the stream
        // ended in the same step, done makes the next call return 0.
        if (produced) return produced;
        // No output, no input and no end: the stream is cut short. Testing this after the output
        // check lets the decoder drain first.
        if (!done && avail.empty()) return io_fail(Error::unexpected_end());
    }
    return size_t(0);
}

// Reads frames laid end to end as one stream. The end of a frame does not end the read; only the
// end of the input right after a complete frame does.
class ZstdReader final : public io::Reader {
public:
    ZstdReader(ReaderPtr input, ZSTD_DCtx* ctx) : in_(std::move(input)), ctx_(ctx) {}
    ~ZstdReader() override { ZSTD_freeDCtx(ctx_); }
    io::IoResult<size_t> read(std::span<uint8_t> out) override {
        return pull(in_, out, done_, held_, [&](std::span<const uint8_t> avail, std::span<uint8_t> dst, size_t& used, size_t& produced) -> io::IoResult<bool> {
            if (avail.empty() && between_frames_) return true;
            ZSTD_inBuffer ib{avail.data(), avail.size(), 0};
            ZSTD_outBuffer ob{dst.data(), dst.size(), 0};
            const size_t r = ZSTD_decompressStream(ctx_, &ob, &ib);
            used = ib.pos;
            produced = ob.pos;
            if (ZSTD_isError(r)) {
                const auto code = ZSTD_getErrorCode(r);
                // The first code means that a frame asks for a window above the limit set in
                // make_zstd. It is reported like a failed allocation, since both mean too little
                // memory.
                if (code == ZSTD_error_frameParameter_windowTooLarge || code == ZSTD_error_memory_allocation)
                    return io_fail(Error::codec_memory());
                return io_fail(Error::corrupt(ZSTD_getErrorName(r)));
            }
            // Zero means that the frame is fully decoded and flushed; the same context then takes
            // the next frame.
            between_frames_ = r == 0;
            return false;
        });
    }

private:
    PullInput in_;
    ZSTD_DCtx* ctx_;
    bool done_ = false;
    io::HeldError held_;
    // Starts false, so an input with no bytes at all is an unexpected end, not an empty stream.
    bool between_frames_ = false;
};

// Decodes a single stream: success sets done, and input after it is not decoded. Unlike the
// Zstandard and LZ4 readers it needs no between-frames state.
class BrotliReader final : public io::Reader {
public:
    BrotliReader(ReaderPtr input, BrotliDecoderState* s) : in_(std::move(input)), s_(s) {}
    ~BrotliReader() override { BrotliDecoderDestroyInstance(s_); }
    io::IoResult<size_t> read(std::span<uint8_t> out) override {
        return pull(in_, out, done_, held_, [&](std::span<const uint8_t> avail, std::span<uint8_t> dst, size_t& used, size_t& produced) -> io::IoResult<bool> {
            size_t in_left = avail.size(), out_left = dst.size();
            const uint8_t* next_in = avail.data();
            uint8_t* next_out = dst.data();
            const auto r = BrotliDecoderDecompressStream(s_, &in_left, &next_in, &out_left, &next_out, nullptr);
            used = avail.size() - in_left;
            produced = dst.size() - out_left;
            if (r == BROTLI_DECODER_RESULT_ERROR) {
                const auto code = BrotliDecoderGetErrorCode(s_);
                // Brotli's error codes are negative, and its allocation failures run from -21
                // (context modes) down to -30 (block type trees), so the bounds look reversed.
                if (code <= BROTLI_DECODER_ERROR_ALLOC_CONTEXT_MODES && code >= BROTLI_DECODER_ERROR_ALLOC_BLOCK_TYPE_TREES)
                    return io_fail(Error::codec_memory());
                return io_fail(Error::corrupt(BrotliDecoderErrorString(code)));
            }
            // Wanting more input is normal while there is some to fetch: this returns false and
            // pull fills again. It is an error only once the input has run out.
            if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && avail.empty()) return io_fail(Error::unexpected_end());
            return r == BROTLI_DECODER_RESULT_SUCCESS;
        });
    }

private:
    PullInput in_;
    BrotliDecoderState* s_;
    bool done_ = false;
    io::HeldError held_;
};

class Lz4Reader final : public io::Reader {
public:
    Lz4Reader(ReaderPtr input, LZ4F_dctx* ctx) : in_(std::move(input)), ctx_(ctx) {}
    ~Lz4Reader() override { LZ4F_freeDecompressionContext(ctx_); }
    io::IoResult<size_t> read(std::span<uint8_t> out) override {
        return pull(in_, out, done_, held_, [&](std::span<const uint8_t> avail, std::span<uint8_t> dst, size_t& used, size_t& produced) -> io::IoResult<bool> {
            if (avail.empty() && between_frames_) return true;
            size_t src = avail.size(), dsz = dst.size();
            // dsz and src go in as the room and the input on offer and come back as the bytes
            // written and read.
            const size_t r = LZ4F_decompress(ctx_, dst.data(), &dsz, avail.data(), &src, nullptr);
            used = src;
            produced = dsz;
            if (LZ4F_isError(r)) {
                return io_fail(Error::corrupt(LZ4F_getErrorName(r)));
            }
            // Zero marks a complete frame, after which the context is ready for another. As with
            // Zstandard, the input may end only here.
            between_frames_ = r == 0;
            return false;
        });
    }

private:
    PullInput in_;
    LZ4F_dctx* ctx_;
    bool done_ = false;
    io::HeldError held_;
    bool between_frames_ = false;
};

}  // namespace

Result<ReaderPtr> make_zstd(ReaderPtr input, const DecoderOptions& options) {
    ZSTD_DCtx* ctx = ZSTD_createDCtx();
    if (!ctx) return fail(Error::codec_memory());
    // The largest window the limit allows (the window is the decoder's dominant allocation).
    const uint64_t limit = std::max<uint64_t>(effective_memory_limit(options), 1u << 10);
    // Rounds the limit down to a power of two: 100 MiB has bit width 27, so log is 26 and the
    // largest window 64 MiB. The clamp keeps log within what the library accepts.
    const int log = std::clamp(int(std::bit_width(limit) - 1), ZSTD_WINDOWLOG_MIN, ZSTD_WINDOWLOG_MAX);
    ZSTD_DCtx_setParameter(ctx, ZSTD_d_windowLogMax, log);
    return std::make_unique<ZstdReader>(std::move(input), ctx);
}

Result<ReaderPtr> make_brotli(ReaderPtr input) {
    // The null arguments select the library's default allocator.
    BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!s) return fail(Error::codec_memory());
    return std::make_unique<BrotliReader>(std::move(input), s);
}

Result<ReaderPtr> make_lz4(ReaderPtr input) {
    LZ4F_dctx* ctx = nullptr;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&ctx, LZ4F_VERSION))) return fail(Error::codec_memory());
    return std::make_unique<Lz4Reader>(std::move(input), ctx);
}

namespace {

// Encoders: each library's one-call step over a 64 KiB output buffer.
class ZstdWriter final : public Encoder {
public:
    ZstdWriter(io::Writer& out, ZSTD_CCtx* ctx) : out_(out), ctx_(ctx) {}
    ~ZstdWriter() override { ZSTD_freeCCtx(ctx_); }
    io::IoResult<void> write(std::span<const uint8_t> data) override {
        if (finished_) return io_fail(Error::unsupported("writing after finish"));
        ZSTD_inBuffer ib{data.data(), data.size(), 0};
        // A step can take input and give no output, since the library gathers data into blocks.
        // Empty data runs no step.
        while (ib.pos < ib.size)
            if (auto r = step(ib, ZSTD_e_continue); !r) return std::unexpected(r.error());
        return {};
    }
    io::IoResult<void> finish() override {
        if (finished_) return {};
        finished_ = true;
        ZSTD_inBuffer ib{nullptr, 0, 0};
        for (;;) {
            auto r = step(ib, ZSTD_e_end);
            if (!r) return std::unexpected(r.error());
            // In this mode the result is the number of bytes still to flush, so zero means that
            // the whole frame, checksum included, has gone out.
            if (*r == 0) return {};
        }
    }

private:
    io::IoResult<size_t> step(ZSTD_inBuffer& ib, ZSTD_EndDirective mode) {
        ZSTD_outBuffer ob{buf_, sizeof buf_, 0};
        const size_t r = ZSTD_compressStream2(ctx_, &ob, &ib, mode);
        // A total that differs from the pledged size also shows up here, when the frame is ended.
        if (ZSTD_isError(r)) return io_fail(Error::corrupt(ZSTD_getErrorName(r)));
        if (ob.pos)
            if (auto w = out_.write({buf_, ob.pos}); !w) return std::unexpected(w.error());
        return r;
    }
    io::Writer& out_;
    ZSTD_CCtx* ctx_;
    bool finished_ = false;
    uint8_t buf_[1 << 16];
};

class BrotliWriter final : public Encoder {
public:
    BrotliWriter(io::Writer& out, BrotliEncoderState* s) : out_(out), s_(s) {}
    ~BrotliWriter() override { BrotliEncoderDestroyInstance(s_); }
    io::IoResult<void> write(std::span<const uint8_t> data) override {
        if (finished_) return io_fail(Error::unsupported("writing after finish"));
        return run(data, BROTLI_OPERATION_PROCESS);
    }
    io::IoResult<void> finish() override {
        if (finished_) return {};
        finished_ = true;
        return run({}, BROTLI_OPERATION_FINISH);
    }

private:
    // Serves both write and finish. Each round offers the whole buffer and passes on what was
    // filled; in_left and next_in carry the input position between rounds.
    io::IoResult<void> run(std::span<const uint8_t> data, BrotliEncoderOperation op) {
        size_t in_left = data.size();
        const uint8_t* next_in = data.data();
        for (;;) {
            size_t out_left = sizeof buf_;
            uint8_t* next_out = buf_;
            if (!BrotliEncoderCompressStream(s_, op, &in_left, &next_in, &out_left, &next_out, nullptr))
                return io_fail(Error::corrupt("Brotli encoder failure"));
            if (out_left != sizeof buf_)
                if (auto w = out_.write({buf_, sizeof buf_ - out_left}); !w) return w;
            const bool more = BrotliEncoderHasMoreOutput(s_);
            // Processing is over when the input is taken and no output waits. Finishing needs the
            // encoder's own word, as the input is empty from the start.
            if (op == BROTLI_OPERATION_FINISH ? BrotliEncoderIsFinished(s_) : (in_left == 0 && !more)) return {};
        }
    }
    io::Writer& out_;
    BrotliEncoderState* s_;
    bool finished_ = false;
    uint8_t buf_[1 << 16];
};

class Lz4Writer final : public Encoder {
public:
    Lz4Writer(io::Writer& out, LZ4F_cctx* ctx, int level) : out_(out), ctx_(ctx) { prefs_.compressionLevel = level; }
    ~Lz4Writer() override { LZ4F_freeCompressionContext(ctx_); }
    io::IoResult<void> write(std::span<const uint8_t> data) override {
        if (finished_) return io_fail(Error::unsupported("writing after finish"));
        // The frame header goes out with the first write or finish, so creating the encoder writes
        // nothing.
        if (auto b = begin(); !b) return b;
        while (!data.empty()) {
            // buf_ is sized for 64 KiB of input per call, and LZ4F_compressUpdate needs room for
            // its worst case, so larger data is cut: 150 KiB goes in as 64, 64 and 22.
            const size_t part = std::min<size_t>(data.size(), 1 << 16);
            const size_t r = LZ4F_compressUpdate(ctx_, buf_.data(), buf_.size(), data.data(), part, nullptr);
            if (auto w = emit(r); !w) return w;
            data = data.subspan(part);
        }
        return {};
    }
    io::IoResult<void> finish() override {
        if (finished_) return {};
        // Comes first so that an encoder that was given no data still produces a valid empty
        // frame.
        if (auto b = begin(); !b) return b;
        finished_ = true;
        return emit(LZ4F_compressEnd(ctx_, buf_.data(), buf_.size(), nullptr));
    }

private:
    io::IoResult<void> begin() {
        if (begun_) return {};
        begun_ = true;
        // The bound covers a full part plus data the library still holds from earlier calls, which
        // is also enough for LZ4F_compressEnd. LZ4F_compressBegin has its own minimum, hence the
        // larger of the two. The bound depends on prefs_, so the frame must begin with the same
        // preferences.
        buf_.resize(std::max<size_t>(LZ4F_compressBound(1 << 16, &prefs_), LZ4F_HEADER_SIZE_MAX));
        return emit(LZ4F_compressBegin(ctx_, buf_.data(), buf_.size(), &prefs_));
    }
    io::IoResult<void> emit(size_t r) {
        // The library returns either a size or an error code in one value. A size of zero means
        // that the input was only buffered.
        if (LZ4F_isError(r)) return io_fail(Error::corrupt(LZ4F_getErrorName(r)));
        if (r) return out_.write({buf_.data(), r});
        return {};
    }
    io::Writer& out_;
    LZ4F_cctx* ctx_;
    LZ4F_preferences_t prefs_{};
    std::vector<uint8_t> buf_;
    bool begun_ = false;
    bool finished_ = false;
};

}  // namespace

Result<EncoderPtr> make_zstd_encoder(io::Writer& out, const EncoderOptions& options) {
    ZSTD_CCtx* ctx = ZSTD_createCCtx();
    if (!ctx) return fail(Error::codec_memory());
    // The writer owns ctx from here on, so the early returns below free it.
    auto w = std::make_unique<ZstdWriter>(out, ctx);
    auto set = [ctx](ZSTD_cParameter p, int value) -> Result<void> {
        const size_t r = ZSTD_CCtx_setParameter(ctx, p, value);
        if (ZSTD_isError(r)) return fail(Error::unsupported(ZSTD_getErrorName(r)));
        return {};
    };
    // Levels below 1 are raised to 1; zstd itself would read 0 as its default level.
    ZK_CHECK(set(ZSTD_c_compressionLevel, std::clamp(options.level, 1, ZSTD_maxCLevel())));
    ZK_CHECK(set(ZSTD_c_checksumFlag, 1));
    // A library built without multithreading refuses this parameter, and the caller gets
    // Unsupported.
    if (options.threads > 1) ZK_CHECK(set(ZSTD_c_nbWorkers, int(std::min<uint32_t>(options.threads, 256))));
    // Must be set before the first compression call. A pledge of 0 is a real promise of empty
    // input, different from no pledge.
    if (options.pledged_size) {
        const size_t r = ZSTD_CCtx_setPledgedSrcSize(ctx, *options.pledged_size);
        if (ZSTD_isError(r)) return fail(Error::unsupported(ZSTD_getErrorName(r)));
    }
    return w;
}

uint64_t zstd_encoder_memory(const EncoderOptions& options) {
    // The library estimates one single-threaded context; each worker holds about as much again.
    const uint64_t one = ZSTD_estimateCStreamSize(std::clamp(options.level, 1, ZSTD_maxCLevel()));
    // The extra share with several threads stands for the context that drives the workers: 4
    // threads give 5 times one, while 0 or 1 threads give one.
    return one * (uint64_t(std::max<uint32_t>(options.threads, 1)) + (options.threads > 1 ? 1 : 0));
}

Result<EncoderPtr> make_brotli_encoder(io::Writer& out, const EncoderOptions& options) {
    BrotliEncoderState* s = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
    if (!s) return fail(Error::codec_memory());
    BrotliEncoderSetParameter(s, BROTLI_PARAM_QUALITY, uint32_t(std::clamp(options.level, 0, 11)));
    // Zero leaves the library's default window; other values are brought into its range, so 8
    // becomes 10 and 30 becomes 24.
    if (options.window_bits)
        BrotliEncoderSetParameter(s, BROTLI_PARAM_LGWIN,
                                  std::clamp<uint32_t>(options.window_bits, BROTLI_MIN_WINDOW_BITS, BROTLI_MAX_WINDOW_BITS));
    return std::make_unique<BrotliWriter>(out, s);
}

Result<EncoderPtr> make_lz4_encoder(io::Writer& out, const EncoderOptions& options) {
    LZ4F_cctx* ctx = nullptr;
    if (LZ4F_isError(LZ4F_createCompressionContext(&ctx, LZ4F_VERSION))) return fail(Error::codec_memory());
    // The writer takes over ctx and frees it in its destructor.
    return std::make_unique<Lz4Writer>(out, ctx, std::clamp(options.level, 0, 12));
}

}  // namespace codecs::detail
