#include "arkiv/backend/aar/payload_writer.hpp"

#include <algorithm>

#include "arkiv/pool.hpp"
#include "codecs/bytes.hpp"
#include "codecs/lzfse.hpp"

namespace arkiv::backend::aar {

namespace {

// Blocks held for one parallel batch, whatever the thread count: 8 × 4 MiB in and out.
constexpr uint32_t MAX_BATCH_BLOCKS = 8;

codecs::io::IoResult<void> write_header(PayloadWriter& w) {
    if (w.header_written) return {};
    std::vector<uint8_t> header = {'p', 'b', 'z', 'e'};
    codecs::put_be64(header, PBZE_BLOCK_SIZE);
    w.header_written = true;
    return w.out.write(header);
}

// Compresses the first `count` blocks of the pending bytes (the last may be short) and writes them
// in order, then drops them from the pending bytes.
codecs::io::IoResult<void> emit_blocks(PayloadWriter& w, size_t count, size_t bytes) {
    if (auto h = write_header(w); !h) return h;
    auto block = [&](size_t i) {
        return std::span<const uint8_t>(w.pending).subspan(i * PBZE_BLOCK_SIZE, std::min(PBZE_BLOCK_SIZE, bytes - i * PBZE_BLOCK_SIZE));
    };
    std::vector<std::vector<uint8_t>> packed(count);
    pool::for_each_piece(w.threads, count, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) packed[i] = codecs::lzfse::encode(block(i));
    });
    for (size_t i = 0; i < count; ++i) {
        const auto raw = block(i);
        // The LZFSE form only when it is shorter; a reader tells them apart by the two sizes.
        const bool compressed = packed[i].size() < raw.size();
        const auto stored = compressed ? std::span<const uint8_t>(packed[i]) : raw;
        uint8_t sizes[16];
        codecs::set_be64(sizes, raw.size());
        codecs::set_be64(sizes + 8, stored.size());
        if (auto o = w.out.write(sizes); !o) return o;
        if (auto o = w.out.write(stored); !o) return o;
    }
    w.pending.erase(w.pending.begin(), w.pending.begin() + ptrdiff_t(bytes));
    return {};
}

uint32_t batch_blocks(const PayloadWriter& w) { return std::clamp<uint32_t>(w.threads, 1, MAX_BATCH_BLOCKS); }

}  // namespace

PayloadWriter::PayloadWriter(create::BufferedSeekWriter& out_, Mode mode_, uint32_t threads_)
    : out(out_), mode(mode_), threads(std::max<uint32_t>(threads_, 1)) {
    if (mode == Mode::Compressing) pending.reserve(1 << 16);
}

codecs::io::IoResult<void> write(PayloadWriter& w, std::span<const uint8_t> bytes) {
    if (w.mode == PayloadWriter::Mode::Plain) return w.out.write(bytes);
    const size_t batch = size_t(batch_blocks(w)) * PBZE_BLOCK_SIZE;
    while (!bytes.empty()) {
        const size_t take = std::min(bytes.size(), batch - w.pending.size());
        w.pending.insert(w.pending.end(), bytes.begin(), bytes.begin() + ptrdiff_t(take));
        bytes = bytes.subspan(take);
        if (w.pending.size() == batch)
            if (auto e = emit_blocks(w, batch_blocks(w), batch); !e) return e;
    }
    return {};
}

codecs::io::IoResult<void> finish(PayloadWriter& w) {
    if (w.mode == PayloadWriter::Mode::Compressing) {
        if (auto h = write_header(w); !h) return h;
        const size_t bytes = w.pending.size();
        if (bytes)
            if (auto e = emit_blocks(w, (bytes + PBZE_BLOCK_SIZE - 1) / PBZE_BLOCK_SIZE, bytes); !e) return e;
    }
    return w.out.flush();
}

}  // namespace arkiv::backend::aar
