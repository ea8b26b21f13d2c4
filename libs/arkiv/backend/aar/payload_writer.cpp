#include "arkiv/backend/aar/payload_writer.hpp"

#include <algorithm>

#include "arkiv/pool.hpp"
#include "codecs/bytes.hpp"
#include "codecs/lzfse.hpp"

namespace arkiv::backend::aar {

namespace {

// Blocks held for one parallel batch, whatever the thread count: 8 × 4 MiB in and out, twice over
// while one batch is written behind the next.
constexpr uint32_t MAX_BATCH_BLOCKS = 8;

codecs::io::IoResult<void> write_header(PayloadWriter& w) {
    if (w.header_written) return {};
    std::vector<uint8_t> header = {'p', 'b', 'z', 'e'};
    codecs::put_be64(header, PBZE_BLOCK_SIZE);
    w.header_written = true;
    return w.out.write(header);
}

// Compresses the batch in blocks of 4 MiB (the last may be short) and writes them in order.
codecs::io::IoResult<void> emit_blocks(PayloadWriter& w, std::span<const uint8_t> batch) {
    const size_t count = (batch.size() + PBZE_BLOCK_SIZE - 1) / PBZE_BLOCK_SIZE;
    auto block = [&](size_t i) { return batch.subspan(i * PBZE_BLOCK_SIZE, std::min(PBZE_BLOCK_SIZE, batch.size() - i * PBZE_BLOCK_SIZE)); };
    w.packed.resize(count);
    pool::for_each_piece(w.threads, count, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) codecs::lzfse::encode_into(block(i), w.packed[i]);
    });
    for (size_t i = 0; i < count; ++i) {
        const auto raw = block(i);
        // The LZFSE form only when it is shorter; a reader tells them apart by the two sizes.
        const bool compressed = w.packed[i].size() < raw.size();
        const auto stored = compressed ? std::span<const uint8_t>(w.packed[i]) : raw;
        uint8_t sizes[16];
        codecs::set_be64(sizes, raw.size());
        codecs::set_be64(sizes + 8, stored.size());
        if (auto o = w.out.write(sizes); !o) return o;
        if (auto o = w.out.write(stored); !o) return o;
    }
    return {};
}

// The outcome of the batch written behind the caller, once it is done; success when there is none.
codecs::io::IoResult<void> collect(PayloadWriter& w) {
    if (!w.in_flight.valid()) return {};
    return w.in_flight.get();
}

// The pending bytes as the next batch: after the one before it is written, and with more than one
// thread compressed and written behind the caller, who goes on filling the buffer of the batch
// before.
codecs::io::IoResult<void> emit_pending(PayloadWriter& w) {
    if (auto c = collect(w); !c) return c;
    if (auto h = write_header(w); !h) return h;
    if (w.threads == 1) {
        auto e = emit_blocks(w, w.pending);
        w.pending.clear();
        return e;
    }
    std::swap(w.pending, w.compressing);
    w.pending.clear();
    w.in_flight = std::async(std::launch::async, [&w] { return emit_blocks(w, w.compressing); });
    return {};
}

size_t batch_bytes(const PayloadWriter& w) { return size_t(std::clamp<uint32_t>(w.threads, 1, MAX_BATCH_BLOCKS)) * PBZE_BLOCK_SIZE; }

}  // namespace

PayloadWriter::PayloadWriter(create::BufferedSeekWriter& out_, Mode mode_, uint32_t threads_)
    : out(out_), mode(mode_), threads(std::max<uint32_t>(threads_, 1)) {
    if (mode == Mode::Compressing) pending.reserve(1 << 16);
}

codecs::io::IoResult<void> write(PayloadWriter& w, std::span<const uint8_t> bytes) {
    if (w.mode == PayloadWriter::Mode::Plain) return w.out.write(bytes);
    const size_t batch = batch_bytes(w);
    while (!bytes.empty()) {
        if (w.pending.capacity() < batch && w.pending.size() + bytes.size() > w.pending.capacity()) w.pending.reserve(batch);
        const size_t take = std::min(bytes.size(), batch - w.pending.size());
        w.pending.insert(w.pending.end(), bytes.begin(), bytes.begin() + ptrdiff_t(take));
        bytes = bytes.subspan(take);
        if (w.pending.size() == batch)
            if (auto e = emit_pending(w); !e) return e;
    }
    return {};
}

codecs::io::IoResult<void> finish(PayloadWriter& w) {
    if (w.mode == PayloadWriter::Mode::Compressing) {
        if (auto c = collect(w); !c) return c;
        if (auto h = write_header(w); !h) return h;
        if (!w.pending.empty())
            if (auto e = emit_blocks(w, w.pending); !e) return e;
        w.pending.clear();
    }
    return w.out.flush();
}

}  // namespace arkiv::backend::aar
