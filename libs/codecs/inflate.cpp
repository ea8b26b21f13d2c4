// Raw Deflate decoding: ISA-L for streams, libdeflate for whole buffers (raw or zlib) of known size.
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

#include <memory>

#include "codecs/decoder_parts.hpp"
#include "codecs/pull_input.hpp"

namespace codecs {

namespace detail {

namespace {

// Streams raw Deflate from a pulled input. The decoder state keeps its place in both the input
// window and the Deflate data between reads, so a read may stop whenever the caller's span is
// full.
class InflateReader final : public io::Reader {
public:
    explicit InflateReader(ReaderPtr input) : in_(std::move(input)) {
        isal_inflate_init(&state_);
        // Selects bare Deflate data, with no gzip or zlib header or trailer expected.
        state_.crc_flag = ISAL_DEFLATE;
    }

    io::IoResult<size_t> read(std::span<uint8_t> out) override {
        if (done_ || out.empty()) return size_t(0);
        for (;;) {
            // New input is fetched only once the last window is used up, because next_in still
            // points into it until then.
            if (state_.avail_in == 0) {
                if (auto f = in_.fill(); !f) return std::unexpected(f.error());
                auto avail = in_.available();
                // The whole window counts as consumed here; from now on next_in and avail_in track
                // what is left of it.
                in_.consume(avail.size());
                state_.next_in = const_cast<uint8_t*>(avail.data());
                state_.avail_in = uint32_t(avail.size());
            }
            // True when the fill above brought nothing. The decoder is still called once more,
            // since it can hold output from earlier input.
            const bool input_ended = state_.avail_in == 0;
            state_.next_out = out.data();
            // avail_out is a 32-bit field, so a larger span is served by several reads.
            state_.avail_out = uint32_t(std::min<size_t>(out.size(), UINT32_MAX));
            const int ret = isal_inflate(&state_);
            const size_t produced = size_t(state_.next_out - out.data());
            if (ret < 0) return io_fail(Error::corrupt("invalid Deflate data"));
            if (state_.block_state == ISAL_BLOCK_FINISH) {
                // The last call may produce bytes or none; either way later reads give 0, the end
                // of the stream.
                done_ = true;
                return produced;
            }
            // A count of 0 would tell the caller that the stream has ended, so a step that only
            // took in input, such as a block header, goes round again.
            if (produced) return produced;
            if (input_ended) return io_fail(Error::unexpected_end());
        }
    }

private:
    PullInput in_;
    inflate_state state_{};
    bool done_ = false;
};

}  // namespace

Result<ReaderPtr> make_inflate(ReaderPtr input) { return std::make_unique<InflateReader>(std::move(input)); }

}  // namespace detail

namespace {

// One decompressor per thread: the ZIP reader and the disk-image readers call these for every
// small entry, grain or chunk.
libdeflate_decompressor* thread_decompressor() {
    struct FreeDecompressor {
        void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
    };
    // Allocated at a thread's first call and freed when the thread exits. It is null if the
    // allocation failed, which both callers check.
    thread_local std::unique_ptr<libdeflate_decompressor, FreeDecompressor> decompressor(libdeflate_alloc_decompressor());
    return decompressor.get();
}

// No count of produced bytes is asked for, so output shorter than `out` comes back as SHORT_OUTPUT.
Result<void> whole_buffer_result(libdeflate_result r) {
    switch (r) {
        case LIBDEFLATE_SUCCESS: return {};
        case LIBDEFLATE_SHORT_OUTPUT: return fail(Error::unexpected_end());
        case LIBDEFLATE_INSUFFICIENT_SPACE: return fail(Error::corrupt("Deflate data longer than its declared size"));
        default: return fail(Error::corrupt("invalid Deflate data"));
    }
}

}  // namespace

// Succeeds only when the data decodes to exactly out.size() bytes.
Result<void> inflate_buffer(std::span<const uint8_t> packed, std::span<uint8_t> out) {
    libdeflate_decompressor* d = thread_decompressor();
    if (!d) return fail(Error::codec_memory());
    return whole_buffer_result(libdeflate_deflate_decompress(d, packed.data(), packed.size(), out.data(), out.size(), nullptr));
}

// As inflate_buffer, but packed has the zlib header and the Adler-32 trailer, which libdeflate
// verifies.
Result<void> inflate_zlib_buffer(std::span<const uint8_t> packed, std::span<uint8_t> out) {
    libdeflate_decompressor* d = thread_decompressor();
    if (!d) return fail(Error::codec_memory());
    return whole_buffer_result(libdeflate_zlib_decompress(d, packed.data(), packed.size(), out.data(), out.size(), nullptr));
}

// Decodes packed as if history had just been output, so matches may reach back into it. Gives the
// bytes written; input that runs out before the final block is no error here, so the count is what
// tells the caller how far it got.
Result<size_t> inflate_with_history(std::span<const uint8_t> history, std::span<const uint8_t> packed,
                                    std::span<uint8_t> out) {
    if (history.size() > 32768) return fail(Error::corrupt("Deflate history above 32 KiB"));
    // On the heap because the state embeds its window buffer and lookup tables, too much for a
    // small thread stack.
    auto state = std::make_unique<inflate_state>();
    isal_inflate_init(state.get());
    state->crc_flag = ISAL_DEFLATE;
    // The dictionary has to be set after init and before the first decoding call.
    if (!history.empty() &&
        isal_inflate_set_dict(state.get(), const_cast<uint8_t*>(history.data()), uint32_t(history.size())) != COMP_OK)
        return fail(Error::corrupt("invalid Deflate data"));
    state->next_in = const_cast<uint8_t*>(packed.data());
    state->avail_in = uint32_t(packed.size());
    state->next_out = out.data();
    state->avail_out = uint32_t(out.size());
    while (state->block_state != ISAL_BLOCK_FINISH && state->avail_in > 0) {
        const uint32_t in_before = state->avail_in, out_before = state->avail_out;
        if (isal_inflate(state.get()) < 0) return fail(Error::corrupt("invalid Deflate data"));
        // With out full and input left, a call can change neither count; without this the loop
        // would never end.
        if (state->avail_in == in_before && state->avail_out == out_before) break;
    }
    // With 4096 bytes of room and avail_out at 1000, the result is 3096.
    return out.size() - state->avail_out;
}

}  // namespace codecs
