#include "arkiv/backend/stream/inflate.hpp"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <vector>

namespace arkiv::backend::stream {

using codecs::io::IoKind;
using codecs::io::IoResult;
using codecs::io::io_fail;

namespace {

constexpr size_t INPUT_BUFFER = 1 << 20;

class InflateReader final : public codecs::io::Reader {
public:
    InflateReader(std::unique_ptr<codecs::io::Reader> input, Wrapper wrapper)
        : input_(std::move(input)), wrapper_(wrapper), buffer_(INPUT_BUFFER) {
        start_member();
    }

    IoResult<size_t> read(std::span<uint8_t> out) override {
        if (done_ || out.empty()) return 0;
        for (;;) {
            if (state_.avail_in == 0 && !input_end_) {
                if (auto r = refill(); !r) return std::unexpected(r.error());
            }
            state_.next_out = out.data();
            state_.avail_out = uint32_t(std::min<size_t>(out.size(), UINT32_MAX));
            int ret = isal_inflate(&state_);
            size_t produced = size_t(state_.next_out - out.data());
            if (ret == ISAL_INCORRECT_CHECKSUM)
                return io_fail(IoKind::InvalidData, wrapper_ == Wrapper::Gzip ? "gzip CRC32 mismatch" : "zlib Adler-32 mismatch");
            if (ret == ISAL_INVALID_WRAPPER || ret == ISAL_UNSUPPORTED_METHOD)
                return io_fail(IoKind::InvalidData, wrapper_ == Wrapper::Gzip ? "invalid gzip header" : "invalid zlib header");
            if (ret < 0) return io_fail(IoKind::InvalidData, "invalid Deflate data");
            if (state_.block_state == ISAL_BLOCK_FINISH) {
                if (auto r = after_member(); !r) return std::unexpected(r.error());
                if (produced) return produced;
                if (done_) return 0;
                continue;
            }
            if (produced) return produced;
            if (state_.avail_in == 0 && input_end_) return io_fail(IoKind::UnexpectedEof, "unexpected end of gzip data");
        }
    }

private:
    void start_member() {
        isal_inflate_init(&state_);
        state_.crc_flag = wrapper_ == Wrapper::Gzip ? ISAL_GZIP : ISAL_ZLIB;
    }

    // Reads after the first `keep` bytes of the buffer, which the caller has filled.
    IoResult<void> refill(size_t keep = 0) {
        IoResult<size_t> got;
        do got = input_->read(std::span(buffer_).subspan(keep));
        while (!got && got.error().kind() == IoKind::Interrupted);
        if (!got) return std::unexpected(got.error());
        if (*got == 0) input_end_ = true;
        state_.next_in = buffer_.data();
        state_.avail_in = uint32_t(keep + *got);
        return {};
    }

    // A concatenated gzip file goes on when the next bytes begin another member; anything else
    // after a member (zero padding, trailing junk) ends the data, as gzip itself treats it.
    IoResult<void> after_member() {
        if (wrapper_ != Wrapper::Gzip) {
            done_ = true;
            return {};
        }
        uint8_t* next = state_.next_in;
        uint32_t avail = state_.avail_in;
        if (avail < 2 && !input_end_) {
            // Read on, keeping a leftover byte, so a member that starts across a refill is seen.
            if (avail) buffer_[0] = next[0];
            if (auto r = refill(avail); !r) return r;
            next = state_.next_in;
            avail = state_.avail_in;
        }
        if (avail >= 2 && next[0] == 0x1F && next[1] == 0x8B) {
            start_member();
            state_.next_in = next;
            state_.avail_in = avail;
            return {};
        }
        done_ = true;
        return {};
    }

    std::unique_ptr<codecs::io::Reader> input_;
    Wrapper wrapper_;
    std::vector<uint8_t> buffer_;
    inflate_state state_{};
    bool input_end_ = false;
    bool done_ = false;
};

}  // namespace

std::unique_ptr<codecs::io::Reader> inflate_reader(std::unique_ptr<codecs::io::Reader> input, Wrapper wrapper) {
    return std::make_unique<InflateReader>(std::move(input), wrapper);
}

}  // namespace arkiv::backend::stream
