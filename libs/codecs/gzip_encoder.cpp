// gzip members: the header the writer chooses, raw Deflate (sequential, or in pieces on worker
// threads joined by sync flushes) and the CRC-32 and size trailer.
#include <zlib.h>

#include <algorithm>
#include <array>

#include "codecs/encoder_parts.hpp"
#include "codecs/ordered_pieces.hpp"

namespace codecs::detail {

namespace {

constexpr size_t DEFLATE_WINDOW = 32768;

std::vector<uint8_t> gzip_header(int level, const GzipHeader& header) {
    std::vector<uint8_t> h = {0x1f, 0x8b, 8, uint8_t(header.name ? 0x08 : 0)};
    for (int i = 0; i < 4; ++i) h.push_back(uint8_t(header.modified >> (8 * i)));
    h.push_back(level >= 9 ? 2 : level == 1 ? 4 : 0);  // extra flags: slowest / fastest
    h.push_back(3);                                      // Unix
    if (header.name) {
        h.insert(h.end(), header.name->begin(), header.name->end());
        h.push_back(0);
    }
    return h;
}

std::array<uint8_t, 8> gzip_trailer(uint32_t crc, uint64_t size) {
    std::array<uint8_t, 8> t{};
    for (int i = 0; i < 4; ++i) {
        t[size_t(i)] = uint8_t(crc >> (8 * i));
        t[size_t(4 + i)] = uint8_t(uint32_t(size) >> (8 * i));
    }
    return t;
}

uint32_t crc32_of(uint32_t crc, std::span<const uint8_t> data) {
    while (!data.empty()) {
        const size_t n = std::min<size_t>(data.size(), 1u << 30);
        crc = uint32_t(crc32(crc, data.data(), uInt(n)));
        data = data.subspan(n);
    }
    return crc;
}

class SequentialGzip final : public Encoder {
public:
    SequentialGzip(io::Writer& out, EncoderPtr deflate) : out_(out), deflate_(std::move(deflate)) {}
    io::IoResult<void> write(std::span<const uint8_t> data) override {
        crc_ = crc32_of(crc_, data);
        size_ += data.size();
        return deflate_->write(data);
    }
    io::IoResult<void> finish() override {
        if (finished_) return {};
        finished_ = true;
        if (auto e = deflate_->finish(); !e) return e;
        return out_.write(gzip_trailer(crc_, size_));
    }

private:
    io::Writer& out_;
    EncoderPtr deflate_;
    uint32_t crc_ = 0;
    uint64_t size_ = 0;
    bool finished_ = false;
};

// One piece as raw Deflate primed with the window before it; every piece but the last ends on a
// byte boundary after a sync flush, the last with the final block.
Result<CompressedPiece> deflate_piece(int level, std::span<const uint8_t> history, std::span<const uint8_t> piece,
                                      bool last, std::vector<uint8_t> reuse) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return fail(Error::codec_memory());
    CompressedPiece out;
    out.bytes = std::move(reuse);
    out.input_size = piece.size();
    out.crc = crc32_of(0, piece);
    if (!history.empty() && deflateSetDictionary(&z, history.data(), uInt(history.size())) != Z_OK) {
        deflateEnd(&z);
        return fail(Error::corrupt("Deflate encoder failure"));
    }
    out.bytes.resize(deflateBound(&z, uLong(piece.size())) + 16);
    z.next_in = const_cast<Bytef*>(piece.data());
    z.avail_in = uInt(piece.size());
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        if (z.total_out == out.bytes.size()) out.bytes.resize(out.bytes.size() * 2);
        z.next_out = out.bytes.data() + z.total_out;
        z.avail_out = uInt(out.bytes.size() - z.total_out);
        const int r = deflate(&z, flush);
        if (r == Z_STREAM_END) break;
        if (r != Z_OK && r != Z_BUF_ERROR) {
            deflateEnd(&z);
            return fail(Error::corrupt("Deflate encoder failure"));
        }
        if (!last && z.avail_in == 0 && z.avail_out > 0) break;  // the sync flush is complete
    }
    out.bytes.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Raw Deflate in pieces; the CRC-32 and size of the input are combined from the pieces'.
class ParallelDeflate final : public Encoder {
public:
    ParallelDeflate(io::Writer& out, int level, uint32_t threads, size_t piece_size)
        : out_(out),
          pieces_(threads, piece_size, DEFLATE_WINDOW,
                  [level](std::span<const uint8_t> history, std::span<const uint8_t> piece, bool last,
                          std::vector<uint8_t> reuse) {
                      return deflate_piece(level, history, piece, last, std::move(reuse));
                  },
                  [this](const CompressedPiece& piece) -> io::IoResult<void> {
                      crc_ = uint32_t(crc32_combine(crc_, piece.crc, z_off_t(piece.input_size)));
                      size_ += piece.input_size;
                      return out_.write(piece.bytes);
                  }) {}
    io::IoResult<void> write(std::span<const uint8_t> data) override {
        if (finished_) return io_fail(Error::unsupported("writing after finish"));
        return pieces_.write(data);
    }
    io::IoResult<void> finish() override {
        if (finished_) return {};
        finished_ = true;
        return pieces_.finish();
    }
    uint32_t crc() const { return crc_; }
    uint64_t size() const { return size_; }

private:
    io::Writer& out_;
    OrderedPieces pieces_;
    uint32_t crc_ = 0;
    uint64_t size_ = 0;
    bool finished_ = false;
};

class ParallelGzip final : public Encoder {
public:
    ParallelGzip(io::Writer& out, int level, uint32_t threads, size_t piece_size)
        : out_(out), deflate_(out, level, threads, piece_size) {}
    io::IoResult<void> write(std::span<const uint8_t> data) override { return deflate_.write(data); }
    io::IoResult<void> finish() override {
        if (finished_) return {};
        finished_ = true;
        if (auto e = deflate_.finish(); !e) return e;
        return out_.write(gzip_trailer(deflate_.crc(), deflate_.size()));
    }

private:
    io::Writer& out_;
    ParallelDeflate deflate_;
    bool finished_ = false;
};

}  // namespace

}  // namespace codecs::detail

namespace codecs {

Result<std::unique_ptr<Encoder>> make_gzip_encoder(io::Writer& out, int level, const GzipHeader& header,
                                                   uint32_t threads, size_t piece_size) {
    level = std::clamp(level, 0, 9);
    if (header.name && header.name->find('\0') != std::string::npos)
        return fail(Error::unsupported("a gzip name with a NUL byte"));
    if (auto h = out.write(detail::gzip_header(level, header)); !h) return fail(Error::io(h.error()));
    if (threads > 1 && piece_size > 0) return std::make_unique<detail::ParallelGzip>(out, level, threads, piece_size);
    EncoderOptions deflate;
    deflate.level = level;
    auto inner = make_encoder(Method::Deflate, out, deflate);
    if (!inner) return fail(inner.error());
    return std::make_unique<detail::SequentialGzip>(out, std::move(*inner));
}

Result<std::unique_ptr<Encoder>> make_parallel_deflate_encoder(io::Writer& out, int level, uint32_t threads,
                                                               size_t piece_size) {
    return std::make_unique<detail::ParallelDeflate>(out, std::clamp(level, 0, 9), threads, piece_size);
}

}  // namespace codecs
