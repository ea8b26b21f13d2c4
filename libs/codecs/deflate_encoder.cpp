// Raw Deflate encoding over zlib, which gives the exact zlib levels.
#include <zlib.h>

#include <algorithm>

#include "codecs/encoder_parts.hpp"

namespace codecs::detail {

namespace {

class DeflateWriter final : public Encoder {
public:
    explicit DeflateWriter(io::Writer& out) : out_(out) {}
    ~DeflateWriter() override {
        if (open_) deflateEnd(&z_);
    }
    bool open(int level) {
        // Negative window bits ask zlib for a raw stream, with a 32 KiB window and no zlib header
        // or trailer. open_ records whether z_ holds state to release, so the destructor skips
        // deflateEnd after a failed open.
        open_ = deflateInit2(&z_, std::clamp(level, 0, 9), Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        return open_;
    }
    io::IoResult<void> write(std::span<const uint8_t> data) override {
        if (finished_) return io_fail(Error::unsupported("writing after finish"));
        z_.next_in = const_cast<Bytef*>(data.data());
        z_.avail_in = uInt(data.size());
        // One call can stop because the 64 KiB buffer is full, so step repeats until zlib has
        // taken all the input; data need not outlive this call. zlib may still hold compressed
        // bytes back, which come out in a later write or in finish.
        while (z_.avail_in > 0)
            if (auto r = step(Z_NO_FLUSH); !r) return r;
        return {};
    }
    io::IoResult<void> finish() override {
        if (finished_) return {};
        finished_ = true;
        z_.avail_in = 0;
        // Z_FINISH gives Z_OK while output still waits for room, so the loop runs until step sees
        // Z_STREAM_END. With 150 KiB pending it takes three rounds: 64, 64 and 22 KiB.
        while (!ended_)
            if (auto r = step(Z_FINISH); !r) return r;
        return {};
    }

private:
    io::IoResult<void> step(int flush) {
        z_.next_out = buf_;
        z_.avail_out = sizeof buf_;
        const int r = deflate(&z_, flush);
        if (r == Z_STREAM_END) ended_ = true;
        else if (r != Z_OK && r != Z_BUF_ERROR) return io_fail(Error::corrupt("Deflate encoder failure"));
        const size_t n = sizeof buf_ - z_.avail_out;
        if (n) return out_.write({buf_, n});
        return {};
    }
    io::Writer& out_;
    z_stream z_{};
    bool open_ = false;
    bool finished_ = false;
    bool ended_ = false;
    uint8_t buf_[1 << 16];
};

// Holds nothing back, so finish has nothing to flush.
class CopyWriter final : public Encoder {
public:
    explicit CopyWriter(io::Writer& out) : out_(out) {}
    io::IoResult<void> write(std::span<const uint8_t> data) override { return out_.write(data); }
    io::IoResult<void> finish() override { return {}; }

private:
    io::Writer& out_;
};

}  // namespace

Result<EncoderPtr> make_deflate_encoder(io::Writer& out, const EncoderOptions& options) {
    auto w = std::make_unique<DeflateWriter>(out);
    if (!w->open(options.level)) return fail(Error::codec_memory());
    return w;
}

}  // namespace codecs::detail

namespace codecs {

Result<std::unique_ptr<Encoder>> make_encoder(Method method, io::Writer& out, const EncoderOptions& options) {
    switch (method) {
        case Method::Copy: return std::make_unique<detail::CopyWriter>(out);
        case Method::Deflate: return detail::make_deflate_encoder(out, options);
        case Method::BZip2: return detail::make_bzip2_encoder(out, options);
        // These three share one constructor, which gets the method to tell them apart.
        case Method::Lzma: case Method::Lzma2: case Method::Xz: return detail::make_liblzma_encoder(method, out, options);
        case Method::Lzip: return detail::make_lzip_encoder(out, options);
        case Method::Zstd: return detail::make_zstd_encoder(out, options);
        case Method::Brotli: return detail::make_brotli_encoder(out, options);
        case Method::Lz4: return detail::make_lz4_encoder(out, options);
        case Method::PpmdH: return detail::make_ppmd_h_encoder(out, options);
        case Method::PpmdI: return detail::make_ppmd_i_encoder(out, options);
        // A method without an encoder is reported at run time, by name.
        default: return fail(Error::unsupported(std::string(method_name(method)) + " encoding"));
    }
}

}  // namespace codecs
