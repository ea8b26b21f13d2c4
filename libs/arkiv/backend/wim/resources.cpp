#include "arkiv/backend/wim/resources.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <future>
#include <memory>
#include <optional>
#include <utility>

#include "arkiv/backend/wim/xpress.hpp"
#include "arkiv/create/inputs.hpp"
#include "arkiv/pool.hpp"
#include "codecs/bytes.hpp"
#include "codecs/checksum.hpp"

namespace arkiv::backend::wim {
namespace io = codecs::io;

namespace {

constexpr size_t COPY_BLOCK = 1 << 20;
constexpr size_t ALWAYS_STORED = 256;  // chunks this short are never worth a 256-byte code table
constexpr size_t CHUNKS_PER_THREAD = 64;
constexpr uint32_t BATCH_THREADS_LIMIT = 64;  // bounds a batch at 32 MiB of input whatever is asked

uint64_t chunk_count(uint64_t size) { return (size + CHUNK_SIZE - 1) / CHUNK_SIZE; }
size_t table_width(uint64_t size) { return size >= (uint64_t(1) << 32) ? 8 : 4; }

Error changed(const WimStream& stream) {
    return Error::backend(fmt::format("{} changed while compressing", stream.name));
}

// The whole of out from reader; an end before it is full is "failed to fill whole buffer".
io::IoResult<void> read_chunk(io::Reader& reader, std::span<uint8_t> out) {
    size_t filled = 0;
    while (filled < out.size()) {
        auto got = reader.read(out.subspan(filled));
        if (!got && got.error().kind() == io::IoKind::Interrupted) continue;
        if (!got) return std::unexpected(got.error());
        if (*got == 0) return io::io_fail(io::IoKind::UnexpectedEof, "failed to fill whole buffer");
        filled += *got;
    }
    return {};
}

// An open source file, read through the job's counting reader up to its recorded size and hashed
// as it goes.
struct OpenSource {
    static Result<OpenSource> open(const WimStream& stream, const create::ReadCounting& counting) {
        auto file = create::open_input_file(stream.source);
        if (!file) return fail(Error::io(file.error()));
        OpenSource source;
        source.file = std::make_unique<io::FileReader>(std::make_shared<const io::File>(std::move(*file)));
        source.limited =
            std::make_unique<create::BoundedCountingReader>(*source.file, stream.uncompressed_size, counting);
        source.hash = std::make_unique<codecs::Sha1>();
        return source;
    }

    std::unique_ptr<io::FileReader> file;
    std::unique_ptr<create::BoundedCountingReader> limited;  // reads *file
    std::unique_ptr<codecs::Sha1> hash;
};

Result<void> write_stored(PositionedOutput& out, WimStream& stream, std::vector<uint8_t>& block,
                          const create::ReadCounting& counting, const OpContext& ctx) {
    auto source = OpenSource::open(stream, counting);
    if (!source) return fail(source.error());
    uint64_t remaining = stream.uncompressed_size;
    while (remaining > 0) {
        if (auto c = ctx.checkpoint(); !c) return c;
        const size_t want = size_t(std::min<uint64_t>(remaining, block.size()));
        auto got = source->limited->read(std::span(block).first(want));
        if (!got && got.error().kind() == io::IoKind::Interrupted) continue;
        if (!got) return fail(Error::from_io(ctx, got.error()));
        if (*got == 0) return fail(Error::unexpected_end());
        const auto data = std::span<const uint8_t>(block).first(*got);
        source->hash->update(data);
        if (auto w = out.write(data); !w) return fail(Error::from_io(ctx, w.error()));
        remaining -= *got;
    }
    if (source->hash->finish() != stream.hash) return fail(changed(stream));
    stream.size = stream.uncompressed_size;
    stream.flags = 0;
    return {};
}

// One chunk of a file stream, or the whole data of an in-memory stream (kept as it is).
struct Piece {
    size_t stream = 0;
    uint64_t chunk = 0;
    bool keep_as_is = false;
    std::vector<uint8_t> input;
    std::vector<uint8_t> encoded;  // the XPRESS form, only when it is shorter than the input

    std::span<const uint8_t> stored() const { return encoded.empty() ? std::span(input) : std::span(encoded); }
};

// Gathers pieces of consecutive streams into batches. A full batch is compressed on the pool by a
// helper thread while the caller writes out the batch before it, in order, and reads the next one
// into that buffer, so reading, hashing and writing overlap compressing. A stream whose chunks all sit in
// one batch gets its table written before its chunks; a longer one gets a placeholder that is
// filled in once its last chunk is written.
class ChunkedWriter {
public:
    ChunkedWriter(PositionedOutput& out, std::span<WimStream> streams, uint32_t threads, const OpContext& ctx)
        : out_(out), streams_(streams), threads_(threads), ctx_(ctx) {
        const size_t capacity = size_t(std::min(threads, BATCH_THREADS_LIMIT)) * CHUNKS_PER_THREAD;
        for (auto& batch : batches_) batch.resize(capacity);
    }

    // A free piece for the stream's next chunk (input sized by the caller); when the batch being
    // filled is full it is handed on first.
    Result<Piece*> next_piece(size_t stream, uint64_t chunk, bool keep_as_is) {
        if (used_ == batches_[filling_].size())
            if (auto h = hand_on(); !h) return fail(h.error());
        Piece& p = batches_[filling_][used_++];
        p.stream = stream;
        p.chunk = chunk;
        p.keep_as_is = keep_as_is;
        p.encoded.clear();
        return &p;
    }

    // Writes everything gathered.
    Result<void> finish() {
        if (auto h = hand_on(); !h) return h;
        return write_compressed();
    }

private:
    // Starts compressing the batch being filled, writes the one compressed before it and fills that
    // one next.
    Result<void> hand_on() {
        if (in_flight_.valid()) in_flight_.wait();
        const size_t compressed = std::exchange(in_flight_count_, used_);
        if (used_ != 0)
            in_flight_ = std::async(std::launch::async, [this, batch = filling_, count = used_] {
                pool::for_each_piece(threads_, count, [&](size_t begin, size_t end) {
                    for (size_t i = begin; i < end; ++i) encode(batches_[batch][i]);
                });
            });
        filling_ ^= 1;
        used_ = 0;
        return write_batch(std::span(batches_[filling_]).first(compressed));
    }

    // Waits for the batch in flight and writes it.
    Result<void> write_compressed() {
        if (!in_flight_.valid()) return {};
        in_flight_.wait();
        return write_batch(std::span(batches_[filling_ ^ 1]).first(std::exchange(in_flight_count_, 0)));
    }

    Result<void> write_batch(std::span<const Piece> batch) {
        for (size_t i = 0; i < batch.size(); ++i)
            if (auto e = emit(batch, i); !e) return e;
        return {};
    }

    static void encode(Piece& p) {
        if (p.keep_as_is || p.input.size() <= ALWAYS_STORED) return;
        p.encoded = xpress_compress(p.input, p.input.size());  // empty unless shorter
    }

    Result<void> emit(std::span<const Piece> batch, size_t index) {
        const Piece& p = batch[index];
        WimStream& s = streams_[p.stream];
        auto write = [&](std::span<const uint8_t> data) -> Result<void> {
            if (auto w = out_.write(data); !w) return fail(Error::from_io(ctx_, w.error()));
            return {};
        };
        if (p.keep_as_is) {
            s.offset = out_.position();
            s.size = p.input.size();
            s.flags = 0;
            return write(p.input);
        }
        const uint64_t chunks = chunk_count(s.uncompressed_size);
        const size_t width = table_width(s.uncompressed_size);
        if (p.chunk == 0) {
            s.offset = out_.position();
            stored_ = 0;
            sums_.clear();
            deferred_table_ = false;
            if (chunks > 1) {
                std::vector<uint8_t> table;
                table.reserve(size_t(chunks - 1) * width);
                if (index + chunks - 1 < batch.size()) {
                    uint64_t sum = 0;
                    for (size_t i = index; i < index + chunks - 1; ++i) {
                        sum += batch[i].stored().size();
                        put_entry(table, width, sum);
                    }
                } else {
                    deferred_table_ = true;
                    table.resize(size_t(chunks - 1) * width, 0);
                }
                if (auto w = write(table); !w) return w;
            }
        }
        if (auto w = write(p.stored()); !w) return w;
        stored_ += p.stored().size();
        const bool last = p.chunk + 1 == chunks;
        if (deferred_table_ && !last) put_entry(sums_, width, stored_);
        if (!last) return {};
        s.size = (chunks - 1) * width + stored_;
        s.flags = RESOURCE_COMPRESSED;
        if (!deferred_table_) return {};
        const uint64_t end = out_.position();
        if (auto k = out_.seek_to(s.offset); !k) return fail(Error::from_io(ctx_, k.error()));
        if (auto w = write(sums_); !w) return w;
        if (auto k = out_.seek_to(end); !k) return fail(Error::from_io(ctx_, k.error()));
        return {};
    }

    static void put_entry(std::vector<uint8_t>& table, size_t width, uint64_t value) {
        if (width == 8) codecs::put_le64(table, value);
        else codecs::put_le32(table, uint32_t(value));
    }

    PositionedOutput& out_;
    std::span<WimStream> streams_;
    uint32_t threads_;
    const OpContext& ctx_;
    std::array<std::vector<Piece>, 2> batches_;
    size_t filling_ = 0;          // the batch the caller fills
    size_t used_ = 0;             // its pieces in use
    size_t in_flight_count_ = 0;  // the pieces of the other batch, compressing or compressed
    // The stream being written: its stored chunk bytes so far and, when its table could not be
    // written first, the table's entries.
    uint64_t stored_ = 0;
    std::vector<uint8_t> sums_;
    bool deferred_table_ = false;
    // Declared last so that it is waited for before anything it uses goes away.
    std::future<void> in_flight_;
};

Result<void> add_chunks(ChunkedWriter& writer, size_t index, const WimStream& stream,
                        const create::ReadCounting& counting, const OpContext& ctx) {
    auto source = OpenSource::open(stream, counting);
    if (!source) return fail(source.error());
    const uint64_t chunks = chunk_count(stream.uncompressed_size);
    for (uint64_t c = 0; c < chunks; ++c) {
        if (auto k = ctx.checkpoint(); !k) return k;
        auto piece = writer.next_piece(index, c, false);
        if (!piece) return fail(piece.error());
        const uint64_t left = stream.uncompressed_size - c * CHUNK_SIZE;
        (*piece)->input.resize(size_t(std::min<uint64_t>(left, CHUNK_SIZE)));
        if (auto r = read_chunk(*source->limited, (*piece)->input); !r) return fail(Error::from_io(ctx, r.error()));
        source->hash->update((*piece)->input);
    }
    if (source->hash->finish() != stream.hash) return fail(changed(stream));
    return {};
}

}  // namespace

io::IoResult<void> PositionedOutput::write(std::span<const uint8_t> data) {
    if (auto w = inner_.write(data); !w) return w;
    position_ += data.size();
    return {};
}

io::IoResult<void> PositionedOutput::seek_to(uint64_t position) {
    auto at = inner_.seek(int64_t(position), io::Whence::Start);
    if (!at) return std::unexpected(at.error());
    position_ = *at;
    return {};
}

Result<void> write_streams(PositionedOutput& out, std::span<WimStream> streams, bool compress, uint32_t threads,
                           const create::ReadCounting& counting, const OpContext& ctx) {
    if (!compress) {
        std::vector<uint8_t> block(COPY_BLOCK);
        for (WimStream& s : streams) {
            if (auto c = ctx.checkpoint(); !c) return c;
            s.offset = out.position();
            if (s.in_memory) {
                if (auto w = out.write(s.bytes); !w) return fail(Error::from_io(ctx, w.error()));
                s.size = s.bytes.size();
                continue;
            }
            if (auto w = write_stored(out, s, block, counting, ctx); !w) return w;
        }
        return {};
    }
    ChunkedWriter writer(out, streams, std::max<uint32_t>(threads, 1), ctx);
    for (size_t i = 0; i < streams.size(); ++i) {
        if (auto c = ctx.checkpoint(); !c) return c;
        const WimStream& s = streams[i];
        if (s.in_memory) {
            auto piece = writer.next_piece(i, 0, true);
            if (!piece) return fail(piece.error());
            (*piece)->input.assign(s.bytes.begin(), s.bytes.end());
            continue;
        }
        if (auto a = add_chunks(writer, i, s, counting, ctx); !a) return a;
    }
    return writer.finish();
}

}  // namespace arkiv::backend::wim
