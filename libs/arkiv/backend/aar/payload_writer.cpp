#include "arkiv/backend/aar/payload_writer.hpp"

#include <algorithm>

#include "arkiv/pool.hpp"
#include "codecs/bytes.hpp"
#include "codecs/large_vector.hpp"
#include "codecs/lzfse.hpp"

namespace arkiv::backend::aar {

namespace {

// Blocks held for one parallel batch, whatever the thread count: 8 × 4 MiB in and out, three times
// over while one batch is written, one compressed and one filled.
constexpr uint32_t MAX_BATCH_BLOCKS = 8;
constexpr size_t PLAIN_SPACE = 1 << 20;

using Batch = PayloadWriter::Batch;

codecs::io::IoResult<void> write_header(PayloadWriter& w) {
    if (w.header_written) return {};
    std::vector<uint8_t> header = {'p', 'b', 'z', 'e'};
    codecs::put_be64(header, PBZE_BLOCK_SIZE);
    w.header_written = true;
    return w.out.write(header);
}

size_t batch_bytes(const PayloadWriter& w) { return size_t(std::clamp<uint32_t>(w.threads, 1, MAX_BATCH_BLOCKS)) * PBZE_BLOCK_SIZE; }

size_t block_count(const Batch& b) { return (b.filled + PBZE_BLOCK_SIZE - 1) / PBZE_BLOCK_SIZE; }

// The encoded form of a block takes at most this much; block i's is at i × ROOM in the batch's
// one buffer (one buffer, so that huge pages cover nearly all of it).
const size_t ROOM = codecs::lzfse::encoded_bound(PBZE_BLOCK_SIZE);

std::span<uint8_t> packed_room(Batch& b, size_t i) { return std::span(b.packed).subspan(i * ROOM, ROOM); }

std::span<const uint8_t> block(const Batch& b, size_t i) {
    const size_t at = i * PBZE_BLOCK_SIZE;
    return std::span(b.raw).subspan(at, std::min(PBZE_BLOCK_SIZE, b.filled - at));
}

// Encodes the batch's blocks (of 4 MiB, the last may be short) on the pool. The buffers keep their
// size from batch to batch, so they are cleared and faulted in only once, in huge pages where the
// system has them: page faults on fresh memory otherwise cost as much as compressing random data.
void compress(const PayloadWriter& w, Batch& b) {
    const size_t count = block_count(b);
    if (b.packed.empty()) {
        codecs::reserve_large(b.packed, b.raw.size() / PBZE_BLOCK_SIZE * ROOM);
        b.packed.resize(b.raw.size() / PBZE_BLOCK_SIZE * ROOM);
    }
    b.packed_size.resize(count);
    pool::for_each_piece(w.threads, count, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) b.packed_size[i] = codecs::lzfse::encode_to(block(b, i), packed_room(b, i));
    });
}

codecs::io::IoResult<void> write_blocks(PayloadWriter& w, const Batch& b) {
    for (size_t i = 0; i < block_count(b); ++i) {
        const auto raw = block(b, i);
        // The LZFSE form only when it is shorter; a reader tells them apart by the two sizes.
        const bool compressed = b.packed_size[i] < raw.size();
        const auto stored = compressed ? std::span<const uint8_t>(b.packed).subspan(i * ROOM, b.packed_size[i]) : raw;
        uint8_t sizes[16];
        codecs::set_be64(sizes, raw.size());
        codecs::set_be64(sizes + 8, stored.size());
        if (auto o = w.out.write(sizes); !o) return o;
        if (auto o = w.out.write(stored); !o) return o;
    }
    return {};
}

// The outcome of a batch written behind the caller, once it is done; success when there is none.
codecs::io::IoResult<void> collect(Batch& b) {
    if (!b.written.valid()) return {};
    auto outcome = b.written.get();
    b.written = {};
    return outcome;
}

// The filled batch goes out. With one thread it is compressed and written here. Otherwise a job
// compresses it, waits for the batch before it to be written, and writes it; the caller goes on
// with the next batch, once the one that last used that buffer is written.
codecs::io::IoResult<void> emit_filled(PayloadWriter& w) {
    Batch& b = w.batches[w.filling];
    if (auto h = write_header(w); !h) return h;
    if (w.threads == 1) {
        compress(w, b);
        auto e = write_blocks(w, b);
        b.filled = 0;
        return e;
    }
    const size_t before = (w.filling + w.batches.size() - 1) % w.batches.size();
    b.written = std::async(std::launch::async, [&w, &b, previous = w.batches[before].written] {
                    compress(w, b);
                    if (previous.valid())
                        if (auto p = previous.get(); !p) return p;
                    return write_blocks(w, b);
                }).share();
    w.filling = (w.filling + 1) % w.batches.size();
    Batch& next = w.batches[w.filling];
    auto outcome = collect(next);
    next.filled = 0;
    return outcome;
}

}  // namespace

PayloadWriter::PayloadWriter(create::BufferedSeekWriter& out_, Mode mode_, uint32_t threads_)
    : out(out_), mode(mode_), threads(std::max<uint32_t>(threads_, 1)) {}

PayloadWriter::~PayloadWriter() {
    for (auto& b : batches)
        if (b.written.valid()) b.written.wait();
}

std::span<uint8_t> write_space(PayloadWriter& w) {
    if (w.mode == PayloadWriter::Mode::Plain) {
        if (w.plain_space.empty()) w.plain_space.resize(PLAIN_SPACE);
        return w.plain_space;
    }
    Batch& b = w.batches[w.filling];
    if (b.raw.empty()) {
        codecs::reserve_large(b.raw, batch_bytes(w));
        b.raw.resize(batch_bytes(w));
    }
    return std::span(b.raw).subspan(b.filled);
}

codecs::io::IoResult<void> commit(PayloadWriter& w, size_t n) {
    if (w.mode == PayloadWriter::Mode::Plain) return w.out.write(std::span(w.plain_space).first(n));
    Batch& b = w.batches[w.filling];
    b.filled += n;
    if (b.filled == b.raw.size()) return emit_filled(w);
    return {};
}

codecs::io::IoResult<void> write(PayloadWriter& w, std::span<const uint8_t> bytes) {
    if (w.mode == PayloadWriter::Mode::Plain) return w.out.write(bytes);
    while (!bytes.empty()) {
        const auto space = write_space(w);
        const size_t take = std::min(bytes.size(), space.size());
        std::copy_n(bytes.begin(), take, space.begin());
        bytes = bytes.subspan(take);
        if (auto e = commit(w, take); !e) return e;
    }
    return {};
}

codecs::io::IoResult<void> finish(PayloadWriter& w) {
    if (w.mode == PayloadWriter::Mode::Compressing) {
        // Each batch's outcome includes those before it; all are waited for before the last one is
        // written here.
        codecs::io::IoResult<void> outcome;
        for (size_t k = 1; k <= w.batches.size(); ++k) {
            auto c = collect(w.batches[(w.filling + k) % w.batches.size()]);
            if (!c && outcome) outcome = c;
        }
        if (!outcome) return outcome;
        if (auto h = write_header(w); !h) return h;
        Batch& b = w.batches[w.filling];
        if (b.filled) {
            compress(w, b);
            if (auto e = write_blocks(w, b); !e) return e;
        }
        b.filled = 0;
    }
    return w.out.flush();
}

}  // namespace arkiv::backend::aar
