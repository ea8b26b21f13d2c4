// gzip members: the header the writer chooses, raw Deflate (sequential, or in pieces on worker
// threads joined by sync flushes) and the CRC-32 and size trailer.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>

#include "codecs/encoder_parts.hpp"
#include "codecs/ordered_pieces.hpp"
#include "codecs/zlib_chunk.hpp"

namespace codecs::detail {

namespace {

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

// One piece in stored blocks (level 0); every piece but the last ends with a sync flush, the last
// with the final block.
Result<CompressedPiece> stored_piece(std::span<const uint8_t> piece, bool last, std::vector<uint8_t> reuse) {
    z_stream z{};
    if (deflateInit2(&z, 0, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return fail(Error::codec_memory());
    CompressedPiece out;
    out.bytes = std::move(reuse);
    out.input_size = piece.size();
    out.crc = crc32_of(0, piece);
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

// The bit positions, in a complete raw Deflate stream, of its last block's header and of the end of
// that block; found by decoding it block by block (the encoder does not report them).
struct LastBlock {
    uint64_t header_bit = 0;
    uint64_t end_bit = 0;
};

Result<LastBlock> find_last_block(std::span<const uint8_t> stream) {
    struct Inflater {
        z_stream z{};
        bool ready = false;
        ~Inflater() {
            if (ready) inflateEnd(&z);
        }
    };
    thread_local Inflater inflater;
    z_stream& z = inflater.z;
    if (!inflater.ready) {
        if (inflateInit2(&z, -15) != Z_OK) return fail(Error::codec_memory());
        inflater.ready = true;
    } else if (inflateReset(&z) != Z_OK) {
        return fail(Error::codec_memory());
    }
    // inflate keeps its own window, so the decoded bytes themselves are thrown away.
    std::array<uint8_t, 1 << 16> scratch;
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = uInt(stream.size());
    LastBlock found;
    for (;;) {
        z.next_out = scratch.data();
        z.avail_out = uInt(scratch.size());
        const int r = inflate(&z, Z_BLOCK);
        if (r != Z_OK) return fail(Error::corrupt("Deflate encoder failure"));
        // Bit 7 of data_type: stopped between blocks; bit 6: the block just ended was the last; bits
        // 0-2: the bits of the last byte read that are not used yet.
        if (z.data_type & 128) {
            const uint64_t at = uint64_t(z.total_in) * 8 - uint64_t(z.data_type & 7);
            if (z.data_type & 64) {
                found.end_bit = at;
                return found;
            }
            found.header_bit = at;
        } else if (z.avail_in == 0 && z.avail_out != 0) {
            return fail(Error::corrupt("Deflate encoder failure"));
        }
    }
}

// One piece as raw Deflate; every piece but the last is made to end on a byte boundary after a sync
// flush (its last block no longer marked final, then an empty stored block), the last one ends with
// the final block. libdeflate: at the same level it is faster than zlib and, even without the
// previous piece's window to match against, smaller.
Result<CompressedPiece> deflate_piece(int level, std::span<const uint8_t> piece, bool last, std::vector<uint8_t> reuse) {
    if (level == 0) return stored_piece(piece, last, std::move(reuse));
    CompressedPiece out;
    out.bytes = std::move(reuse);
    out.input_size = piece.size();
    out.crc = uint32_t(libdeflate_crc32(0, piece.data(), piece.size()));
    out.bytes.resize(deflate_compress_bound(piece.size()) + 5);
    const size_t n = deflate_compress(piece, level, out.bytes);
    if (n == 0) return fail(Error::corrupt("Deflate encoder failure"));
    out.bytes.resize(n);
    if (last) return out;
    auto block = find_last_block(out.bytes);
    if (!block) return fail(block.error());
    out.bytes[size_t(block->header_bit / 8)] &= uint8_t(~(1u << (block->header_bit % 8)));
    // The empty stored block: three zero header bits, zeros up to the byte boundary, LEN 0, NLEN ~0.
    const uint64_t end = block->end_bit;
    if (end % 8) out.bytes[size_t(end / 8)] &= uint8_t((1u << (end % 8)) - 1);
    out.bytes.resize(size_t((end + 3 + 7) / 8), 0);
    for (uint8_t b : {0x00, 0x00, 0xFF, 0xFF}) out.bytes.push_back(b);
    return out;
}

// Raw Deflate in pieces; the CRC-32 and size of the input are combined from the pieces'.
class ParallelDeflate final : public Encoder {
public:
    ParallelDeflate(io::Writer& out, int level, uint32_t threads, size_t piece_size)
        : out_(out),
          pieces_(threads, 2 * size_t(threads), piece_size,
                  [level](std::span<const uint8_t> piece, bool last, std::vector<uint8_t> reuse) {
                      return deflate_piece(level, piece, last, std::move(reuse));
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
