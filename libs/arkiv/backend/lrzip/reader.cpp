/*
 * Unpacks an LRZIP file chunk by chunk and serves the result as a forward byte stream. Reading
 * hands out the current chunk's output and, once that is used up, decodes the next: two linked
 * chains of blocks are followed through the file and decompressed, then the control stream steers
 * how literals and copies of earlier output are joined. The next chunk's file position, the bytes
 * produced so far and a finished flag carry over between chunks. The source must be seekable,
 * since chains may visit blocks in any order.
 */
#include "arkiv/backend/lrzip/reader.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>

#include "codecs/checksum.hpp"
#include "codecs/decoder.hpp"
#include "codecs/wrapped_inflate.hpp"

namespace arkiv::backend::lrzip {

using codecs::io::IoError;
using codecs::io::IoKind;
using codecs::io::IoResult;
using codecs::io::io_fail;

namespace {

constexpr size_t INPUT_BUFFER = 1 << 20;

std::unexpected<IoError> invalid(std::string text) { return io_fail(IoKind::InvalidData, std::move(text)); }
std::unexpected<IoError> short_data() { return io_fail(IoKind::UnexpectedEof, "failed to fill whole buffer"); }
std::unexpected<IoError> too_big() { return io_fail(IoKind::OutOfMemory, "LRZIP block exceeds memory limit"); }
std::unexpected<IoError> chunk_too_big() { return io_fail(IoKind::OutOfMemory, "LRZIP chunk exceeds memory limit"); }

// Runs from the last byte down, so bytes 34 12 give 0x12, then 0x1234. A width above 8 would push
// the upper bytes out of the result.
uint64_t read_le(const uint8_t* p, size_t width) {
    uint64_t v = 0;
    for (size_t i = width; i-- > 0;) v = (v << 8) | p[i];
    return v;
}

uint64_t add_saturating(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Reads exactly want bytes from a decoder, failing when it gives more (more than want exist) or fewer.
IoResult<std::vector<uint8_t>> drain(codecs::io::Reader& decoder, uint64_t want, const char* mismatch,
                                     bool short_is_mismatch) {
    // One byte more than asked for, so a surplus shows without decoding the rest: with want 100,
    // 101 bytes read means too many. decode_chunk() has already held want to MAX_BLOCK, which
    // bounds this allocation.
    std::vector<uint8_t> out(size_t(want) + 1);
    auto got = codecs::io::read_full(decoder, out);
    if (!got) return std::unexpected(got.error());
    if (*got != want) {
        if (*got < want && !short_is_mismatch) return short_data();
        return invalid(mismatch);
    }
    out.resize(size_t(want));
    return out;
}

}  // namespace

// The raw file behind a read buffer; a seek empties the buffer.
class LrzipReader::Input {
public:
    explicit Input(std::unique_ptr<codecs::io::SeekReader> file) : file_(std::move(file)), buffer_(INPUT_BUFFER) {}

    IoResult<void> seek(uint64_t pos) {
        auto r = file_->seek(int64_t(pos), codecs::io::Whence::Start);
        if (!r) return std::unexpected(r.error());
        // The buffered bytes belong to the old place; left in, they would be handed out as if read
        // from pos.
        pos_ = end_ = 0;
        position_ = pos;
        return {};
    }
    // The file position of the next byte handed out.
    uint64_t position() const { return position_; }

    IoResult<void> read_exact(std::span<uint8_t> out) {
        size_t done = 0;
        while (done < out.size()) {
            if (pos_ == end_) {
                size_t want = out.size() - done;
                if (want >= buffer_.size()) {
                    auto got = codecs::io::read_full(*file_, out.subspan(done));
                    if (!got) return std::unexpected(got.error());
                    position_ += *got;
                    if (*got < want) return short_data();
                    return {};
                }
                auto got = codecs::io::read_full(*file_, buffer_);
                if (!got) return std::unexpected(got.error());
                pos_ = 0;
                end_ = *got;
                if (end_ == 0) return short_data();
            }
            size_t n = std::min(out.size() - done, end_ - pos_);
            std::memcpy(out.data() + done, buffer_.data() + pos_, n);
            pos_ += n;
            done += n;
            // Counts bytes handed out, not bytes fetched; the file itself stands ahead by end_ -
            // pos_. decode_chunk() takes its base from this count, so both read paths must keep it
            // exact.
            position_ += n;
        }
        return {};
    }

    IoResult<uint64_t> number(size_t width) {
        uint8_t b[8];
        if (auto r = read_exact({b, width}); !r) return std::unexpected(r.error());
        return read_le(b, width);
    }

private:
    std::unique_ptr<codecs::io::SeekReader> file_;
    std::vector<uint8_t> buffer_;
    size_t pos_ = 0, end_ = 0;
    uint64_t position_ = 0;
};

std::optional<Header> parse_header(std::span<const uint8_t> b) {
    if (b.size() < HEADER_SIZE || std::memcmp(b.data(), "LRZI", 4) != 0) return std::nullopt;
    Header h;
    h.major = b[4];
    h.minor = b[5];
    h.expected_size = read_le(b.data() + 6, 8);
    h.lzma_properties = b[16];
    h.dictionary_size = uint32_t(read_le(b.data() + 17, 4));
    h.md5 = b[21] != 0;
    return h;
}

std::optional<uint64_t> probe(codecs::io::Reader& reader) {
    uint8_t b[HEADER_SIZE];
    auto got = codecs::io::read_full(reader, b);
    if (!got || *got < HEADER_SIZE) return std::nullopt;
    auto h = parse_header(b);
    if (!h || h->expected_size == 0) return std::nullopt;
    return h->expected_size;
}

// Walks records of a type byte, a length and, for a non-zero type, a distance of width bytes. With
// 2-byte lengths and width 2, the literals abc and the records 00 03 00 and 01 06 00 03 00 give
// abc, then six bytes copied from 3 back: abcabcabc. A record of type 0 and length 0 ends the
// chunk; running out of control bytes before it is an error.
IoResult<std::vector<uint8_t>> expand_chunk(const ChunkLimits& limits, std::span<const uint8_t> control,
                                            std::span<const uint8_t> literals, uint8_t width) {
    if (control.empty()) return short_data();
    const size_t length_width = limits.minor == 4 ? 8 : 2;
    std::vector<uint8_t> out;
    size_t i = 0, lit = 0;
    for (;;) {
        if (control.size() - i < 1 + length_width) return short_data();
        uint8_t type = control[i];
        uint64_t n = read_le(control.data() + i + 1, length_width);
        i += 1 + length_width;
        if (type == 0 && n == 0) {
            // With an MD5 announced the control stream ends at this record; otherwise a 4-byte CRC
            // follows it.
            if (limits.md5) return out;
            if (control.size() - i < 4) return short_data();
            if (uint32_t(read_le(control.data() + i, 4)) != chunk_checksum(out))
                return invalid("LRZIP chunk CRC32 mismatch");
            return out;
        }
        // The bounds come before any use of n: they keep the casts and the vector growth below in
        // range, even with the 8-byte lengths of minor 4.
        if (n > MAX_BLOCK) return too_big();
        // However many records the control stream holds, the chunk's output stays within its cap.
        if (n > limits.output_cap - std::min<uint64_t>(out.size(), limits.output_cap)) return chunk_too_big();
        if (type == 0) {
            if (literals.size() - lit < n) return short_data();
            out.insert(out.end(), literals.begin() + lit, literals.begin() + lit + n);
            lit += size_t(n);
            continue;
        }
        if (control.size() - i < width) return short_data();
        uint64_t distance = read_le(control.data() + i, width);
        i += width;
        // Distance counts back from the end of the output, 1 being the last byte; a value beyond
        // out.size() would make from wrap around.
        if (distance == 0 || distance > out.size()) return invalid("LRZIP match offset out of range");
        size_t from = out.size() - size_t(distance);
        // With distance at least n the source ends at or before the old end of the output, so
        // memcpy sees no overlap. from is an index, not a pointer, because resize may move the
        // storage.
        if (distance >= n) {
            out.resize(out.size() + size_t(n));
            std::memcpy(out.data() + out.size() - n, out.data() + from, size_t(n));
        } else {
            // Overlapping: each copied byte may be one this match produced.
            out.reserve(out.size() + size_t(n));
            // With distance 1 and n 4 the last byte is repeated four times, since each step reads
            // what the step before wrote.
            for (uint64_t k = 0; k < n; ++k) out.push_back(out[from + k]);
        }
    }
}

LrzipReader::LrzipReader(std::optional<uint64_t> memory_limit, std::unique_ptr<codecs::io::SeekReader> source,
                         const Header& header, uint64_t data_end)
    : memory_limit_(memory_limit), source_(std::make_unique<Input>(std::move(source))), header_(header),
      data_end_(data_end) {}

LrzipReader::~LrzipReader() = default;

IoResult<size_t> LrzipReader::read(std::span<uint8_t> out) {
    if (out.empty()) return 0;
    // A loop, because a chunk may expand to nothing, and returning 0 for it would look like the
    // end of the stream.
    while (output_pos_ >= output_.size()) {
        if (finished_) return 0;
        if (header_.expected_size != 0 && produced_ >= header_.expected_size) {
            finished_ = true;
            return 0;
        }
        // Input ran out before the decoder was finished. With an unknown size (0) the first test
        // below never holds, so only a file without a single chunk counts as truncated.
        if (position_ >= data_end_) {
            if (produced_ < header_.expected_size || !chunk_seen_)
                return io_fail(IoKind::UnexpectedEof, "truncated LRZIP stream");
            finished_ = true;
            return 0;
        }
        if (auto r = decode_chunk(); !r) return std::unexpected(r.error());
    }
    size_t n = std::min(out.size(), output_.size() - output_pos_);
    std::memcpy(out.data(), output_.data() + output_pos_, n);
    output_pos_ += n;
    return n;
}

// packed is taken by value so that its storage can move into a decoder or straight out as the
// result. The caller must have bounded size already, since buffers here are allocated from it.
IoResult<std::vector<uint8_t>> LrzipReader::decode_block(uint8_t type, std::vector<uint8_t> packed, uint64_t size) {
    switch (type) {
        case 3:
            if (packed.size() != size) return invalid("LRZIP stored block length mismatch");
            return packed;
        case 4: {
            codecs::DecoderOptions options;
            options.memory_limit = memory_limit_;
            auto dec = codecs::make_decoder(codecs::Method::BZip2,
                                            std::make_unique<codecs::io::OwnedMemoryReader>(std::move(packed)), options);
            if (!dec) return std::unexpected(dec.error().to_io());
            return drain(**dec, size, "LRZIP BZip2 block length mismatch", true);
        }
        case 6: {
            codecs::DecoderOptions options;
            options.memory_limit = memory_limit_;
            options.unpacked_size = size;
            // Raw LZMA has no header of its own, so its five property bytes are rebuilt from the
            // file header: the lc/lp/pb byte, then the dictionary size, lowest byte first.
            // 0x00400000 becomes 00 00 40 00.
            options.properties = {header_.lzma_properties, uint8_t(header_.dictionary_size),
                                  uint8_t(header_.dictionary_size >> 8), uint8_t(header_.dictionary_size >> 16),
                                  uint8_t(header_.dictionary_size >> 24)};
            auto dec = codecs::make_decoder(codecs::Method::Lzma,
                                            std::make_unique<codecs::io::OwnedMemoryReader>(std::move(packed)), options);
            if (!dec) return std::unexpected(dec.error().to_io());
            std::vector<uint8_t> out(static_cast<size_t>(size));
            auto got = codecs::io::read_full(**dec, out);
            if (!got) return std::unexpected(got.error());
            if (*got < size) return short_data();
            return out;
        }
        case 7: {
            // Type 7 may hold either wrapper, told apart by the gzip magic. The test must come
            // before packed is moved away.
            bool gzip = packed.size() >= 2 && packed[0] == 0x1F && packed[1] == 0x8B;
            auto dec = codecs::WrappedInflater::open(std::make_unique<codecs::io::OwnedMemoryReader>(std::move(packed)),
                                                     gzip ? codecs::InflateWrapper::Gzip : codecs::InflateWrapper::Zlib);
            return drain(*dec, size, "LRZIP GZip block length mismatch", true);
        }
        case 5: return invalid("unsupported LRZIP compression type LZO");
        case 8: return invalid("unsupported LRZIP compression type ZPAQ");
        default: return invalid("unsupported LRZIP compression type " + std::to_string(type));
    }
}

IoResult<void> LrzipReader::decode_chunk() {
    const uint8_t v = header_.minor;
    if (auto r = source_->seek(position_); !r) return r;

    // Width of a match distance in the control stream: fixed up to minor 4, given by the chunk
    // itself from minor 5 on.
    uint8_t width = v <= 3 ? 4 : 8;
    bool more_chunks = false;
    uint64_t declared_chunk = 0;
    if (v >= 5) {
        uint8_t b = 0;
        if (auto r = source_->read_exact({&b, 1}); !r) return r;
        if (b < 1 || b > 8) return invalid("invalid LRZIP chunk_bytes");
        width = b;
    }
    if (v >= 7) {
        uint8_t prefilter = 0;
        if (auto r = source_->read_exact({&prefilter, 1}); !r) return r;
        if (prefilter != 0) return invalid("unsupported LRZIP chunk prefilter " + std::to_string(prefilter));
    }
    if (v >= 6) {
        uint8_t end_flag = 0;
        if (auto r = source_->read_exact({&end_flag, 1}); !r) return r;
        more_chunks = end_flag == 0;
        auto size = source_->number(width);
        if (!size) return std::unexpected(size.error());
        declared_chunk = *size;
    }
    // Width of the three numbers in a stream header, not always the distance width: minor 5 uses 8
    // whatever chunk_bytes says, while from 6 on both agree. A header thus takes 13 bytes up to
    // minor 3, 25 for 4 and 5, and 7 in a later file with width 2.
    const size_t w = v <= 3 ? 4 : (v <= 5 ? 8 : width);
    const uint64_t h = 1 + 3 * w;

    // The chunk's output may not grow past what the file declares, what is left of the expected
    // size, or the memory limit (the default ceiling without one).
    uint64_t cap = memory_limit_.value_or(codecs::default_memory_ceiling());
    if (declared_chunk != 0) cap = std::min(cap, declared_chunk);
    // Cannot wrap: read() calls here only while produced_ is below a known expected size.
    if (header_.expected_size != 0) cap = std::min(cap, header_.expected_size - produced_);

    uint64_t base = source_->position();
    struct StreamHeader {
        uint8_t type;
        uint64_t packed, size, head;
    };
    auto read_stream_header = [&]() -> IoResult<StreamHeader> {
        StreamHeader s{};
        if (auto r = source_->read_exact({&s.type, 1}); !r) return std::unexpected(r.error());
        uint64_t* fields[3] = {&s.packed, &s.size, &s.head};
        for (uint64_t* f : fields) {
            auto n = source_->number(w);
            if (!n) return std::unexpected(n.error());
            *f = *n;
        }
        return s;
    };
    auto first = read_stream_header();
    if (!first) return std::unexpected(first.error());
    // All-zero stored headers before the real pair are skipped, and base moves with them, because
    // block offsets count from the first header that is kept. The check against data_end_ ends the
    // loop in a file of nothing but such headers.
    while (first->type == 3 && first->packed == 0 && first->size == 0 && first->head == 0) {
        base += h;
        if (base >= data_end_) return invalid("corrupt LRZIP initial stream header");
        first = read_stream_header();
        if (!first) return std::unexpected(first.error());
    }
    auto second = read_stream_header();
    if (!second) return std::unexpected(second.error());
    // The two opening headers carry no data; only their head fields matter, as the starts of the
    // control and the literal chain.
    for (const StreamHeader* s : {&*first, &*second})
        if (s->type != 3 || s->packed != 0 || s->size != 0) return invalid("corrupt LRZIP initial stream header");

    // Blocks need not lie in chain order, so the largest end seen is kept, not the last; the next
    // chunk starts there.
    uint64_t furthest = add_saturating(base, 2 * h);
    const uint64_t memory = std::min<uint64_t>(MAX_BLOCK, memory_limit_.value_or(UINT64_MAX));
    // Shared by both chains, so a position can be used once per chunk: a loop, or a block claimed
    // by both streams, is refused and the walk must end.
    std::unordered_set<uint64_t> visited;
    std::vector<uint8_t> streams[2];
    const uint64_t heads[2] = {first->head, second->head};
    for (int stream = 0; stream < 2; ++stream) {
        uint64_t offset = heads[stream];
        while (offset != 0) {
            if (offset > UINT64_MAX - base) return invalid("LRZIP block offset overflow");
            uint64_t pos = base + offset;
            if (pos >= data_end_ || !visited.insert(pos).second) return invalid("invalid or cyclic LRZIP block offset");
            if (auto r = source_->seek(pos); !r) return r;
            auto block = read_stream_header();
            if (!block) return std::unexpected(block.error());
            if (stream == 1 && block->packed == 0 && block->size == 0 && block->head == 0) break;
            furthest = std::max(furthest, add_saturating(pos, h));
            // Tested before the allocation, so a damaged length fails here instead of claiming
            // memory.
            if (block->packed > memory) return too_big();
            std::vector<uint8_t> packed(size_t(block->packed));
            if (auto r = source_->read_exact(packed); !r) return r;
            furthest = std::max(furthest, add_saturating(pos, h + block->packed));
            if (block->size > memory) return too_big();
            if (block->size > cap - std::min<uint64_t>(streams[stream].size(), cap)) return chunk_too_big();
            auto decoded = decode_block(block->type, std::move(packed), block->size);
            if (!decoded) return std::unexpected(decoded.error());
            if (streams[stream].empty()) streams[stream] = std::move(*decoded);
            else streams[stream].insert(streams[stream].end(), decoded->begin(), decoded->end());
            offset = block->head;
        }
    }
    position_ = furthest;

    ChunkLimits limits{v, header_.md5, cap};
    auto out = expand_chunk(limits, streams[0], streams[1], width);
    if (!out) return std::unexpected(out.error());
    chunk_seen_ = true;
    produced_ = add_saturating(produced_, out->size());
    output_ = std::move(*out);
    output_pos_ = 0;
    // read() tests output_ before finished_, so setting the flag along with the last chunk still
    // lets its bytes out.
    finished_ = !(furthest < data_end_ && more_chunks && (header_.expected_size == 0 || produced_ < header_.expected_size));
    return {};
}

}  // namespace arkiv::backend::lrzip
