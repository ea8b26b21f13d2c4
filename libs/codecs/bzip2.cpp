// BZip2 decoding and encoding over libbz2; concatenated streams (pbzip2 output) decode as one.
#include <bzlib.h>

#include <algorithm>
#include <cstring>

#include "codecs/decoder_parts.hpp"
#include "codecs/encoder_parts.hpp"
#include "codecs/pull_input.hpp"

namespace codecs::detail {

namespace {

// Turns pulled compressed bytes into decoded ones, one libbz2 stream at a time. open_ is true from
// a successful init until that stream ends, so bz_ holds library memory exactly while it is set;
// done_ makes later reads return 0.
class Bzip2Reader final : public io::Reader {
public:
    Bzip2Reader(ReaderPtr input, bool multi_stream) : in_(std::move(input)), multi_(multi_stream) {}
    ~Bzip2Reader() override {
        // A read that failed in mid-stream leaves open_ set, so the library's state is released
        // here.
        if (open_) BZ2_bzDecompressEnd(&bz_);
    }

    io::IoResult<size_t> read(std::span<uint8_t> out) override {
        while (!done_ && !out.empty()) {
            if (auto f = in_.fill(); !f) return std::unexpected(f.error());
            auto avail = in_.available();
            if (!open_) {
                if (avail.empty()) {
                    // Input that ends before any stream is an error, while after a finished stream
                    // it is the normal end.
                    if (streams_ == 0) return io_fail(Error::unexpected_end());
                    done_ = true;
                    break;
                }
                // After the first stream, only another "BZh" header continues; other bytes end it.
                if (streams_ > 0 && (avail.size() < 3 ? avail[0] != 'B' : std::memcmp(avail.data(), "BZh", 3) != 0)) {
                    done_ = true;
                    break;
                }
                // Null allocator fields make libbz2 use malloc and free, and nothing of the
                // previous stream carries over.
                std::memset(&bz_, 0, sizeof bz_);
                const int r = BZ2_bzDecompressInit(&bz_, 0, 0);
                if (r != BZ_OK) return io_fail(r == BZ_MEM_ERROR ? Error::codec_memory() : Error::corrupt("bzip2 set-up"));
                open_ = true;
            }
            bz_.next_in = const_cast<char*>(reinterpret_cast<const char*>(avail.data()));
            bz_.avail_in = unsigned(avail.size());
            bz_.next_out = reinterpret_cast<char*>(out.data());
            // avail_out is a 32-bit count, so one call offers at most 1 GiB of a larger buffer and
            // the caller reads again for the rest.
            bz_.avail_out = unsigned(std::min<size_t>(out.size(), 1u << 30));
            const int r = BZ2_bzDecompress(&bz_);
            // avail_in now holds what libbz2 left unread. Only the bytes it took are consumed, so
            // those after a stream's end stay for the next header check.
            in_.consume(avail.size() - bz_.avail_in);
            const size_t produced = size_t(reinterpret_cast<uint8_t*>(bz_.next_out) - out.data());
            if (r == BZ_STREAM_END) {
                BZ2_bzDecompressEnd(&bz_);
                open_ = false;
                ++streams_;
                if (!multi_) done_ = true;
            } else if (r == BZ_MEM_ERROR) {
                return io_fail(Error::codec_memory());
            } else if (r != BZ_OK) {
                return io_fail(r == BZ_DATA_ERROR_MAGIC || r == BZ_DATA_ERROR ? Error::corrupt("invalid bzip2 data")
                                                                                  : Error::corrupt("bzip2 failure"));
            } else if (avail.empty() && produced == 0) {
                // With no input left, a call may still hand out data libbz2 was holding; only when
                // that yields nothing either was the stream cut short.
                return io_fail(Error::unexpected_end());
            }
            // A call may take input and produce nothing, or end an empty stream. Looping then
            // avoids returning 0, which is what a finished reader gives.
            if (produced) return produced;
        }
        return size_t(0);
    }

private:
    PullInput in_;
    bool multi_;
    bz_stream bz_{};
    bool open_ = false;
    bool done_ = false;
    uint64_t streams_ = 0;
};

class Bzip2Writer final : public Encoder {
public:
    Bzip2Writer(io::Writer& out, int level) : out_(out) {
        std::memset(&bz_, 0, sizeof bz_);
        // Levels outside libbz2's range are pulled in: 0 becomes 1 and 12 becomes 9. A constructor
        // has no result to return, so failure is kept in ok_ for the factory to test.
        ok_ = BZ2_bzCompressInit(&bz_, std::clamp(level, 1, 9), 0, 0) == BZ_OK;
    }
    ~Bzip2Writer() override {
        if (ok_) BZ2_bzCompressEnd(&bz_);
    }
    bool ok() const { return ok_; }

    io::IoResult<void> write(std::span<const uint8_t> data) override {
        if (finished_) return io_fail(Error::unsupported("writing after finish"));
        bz_.next_in = const_cast<char*>(reinterpret_cast<const char*>(data.data()));
        bz_.avail_in = unsigned(data.size());
        // One step may stop with its output buffer full, so steps repeat until libbz2 has taken
        // all the input; no pointer to data is needed after that.
        while (bz_.avail_in > 0)
            if (auto r = step(BZ_RUN); !r) return r;
        return {};
    }

    io::IoResult<void> finish() override {
        if (finished_) return {};
        finished_ = true;
        bz_.avail_in = 0;
        // Each pass drains up to one buffer of what libbz2 still holds, until it reports the
        // stream's end.
        for (;;) {
            auto r = step(BZ_FINISH);
            if (!r) return r;
            if (ended_) return {};
        }
    }

private:
    // Runs the compressor once into buf_ and passes on what came out. With 65,000 of the 65,536
    // bytes still free, 536 are written; with all free, the output isn't called, as when input is
    // only being gathered into a block.
    io::IoResult<void> step(int action) {
        bz_.next_out = reinterpret_cast<char*>(buf_);
        bz_.avail_out = sizeof buf_;
        const int r = BZ2_bzCompress(&bz_, action);
        if (r == BZ_STREAM_END) ended_ = true;
        else if (r < 0) return io_fail(Error::corrupt("bzip2 encoder failure"));
        const size_t n = sizeof buf_ - bz_.avail_out;
        if (n) return out_.write({buf_, n});
        return {};
    }

    io::Writer& out_;
    bz_stream bz_{};
    bool ok_ = false;
    bool finished_ = false;
    bool ended_ = false;
    uint8_t buf_[1 << 16];
};

}  // namespace

Result<ReaderPtr> make_bzip2(ReaderPtr input, const DecoderOptions& options) {
    return std::make_unique<Bzip2Reader>(std::move(input), options.multi_stream);
}

Result<EncoderPtr> make_bzip2_encoder(io::Writer& out, const EncoderOptions& options) {
    auto w = std::make_unique<Bzip2Writer>(out, options.level);
    if (!w->ok()) return fail(Error::codec_memory());
    return w;
}

}  // namespace codecs::detail
