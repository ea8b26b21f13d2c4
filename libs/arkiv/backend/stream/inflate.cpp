#include "arkiv/backend/stream/inflate.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <thread>
#include <vector>

#include "arkiv/pipe.hpp"

namespace arkiv::backend::stream {

using codecs::InflateCheckpoint;
using codecs::InflateWrapper;
using codecs::WrappedInflater;
using codecs::io::IoKind;
using codecs::io::IoResult;
using codecs::io::io_fail;

namespace {

constexpr size_t TAIL_CHUNK = 1 << 20;
// Parallel pieces: the largest piece, and the memory the pieces decoded ahead may take.
constexpr uint64_t MAX_PIECE = 16u << 20;
constexpr uint64_t PIECES_IN_MEMORY = 32u << 20;

using Points = std::vector<std::shared_ptr<const InflateCheckpoint>>;

// A decoder from the checkpoint (the start when null), over a reader of its own.
IoResult<std::unique_ptr<WrappedInflater>> decoder_at(const ArchiveSource& source, const InflateCheckpoint* from) {
    auto raw = source.open_reader();
    if (!raw) return std::unexpected(raw.error());
    if (!from) return WrappedInflater::open(std::move(*raw), InflateWrapper::Gzip);
    if (auto r = (*raw)->seek(int64_t(codecs::checkpoint_input(*from)), codecs::io::Whence::Start); !r)
        return std::unexpected(r.error());
    return WrappedInflater::resume(std::move(*raw), *from);
}

// Piece i runs from checkpoint i-1 (the start for 0) to checkpoint i and must end in its state.
IoResult<codecs::FillBuffer> decode_piece(const ArchiveSource& source, const Points& points, size_t i,
                                            codecs::FillBuffer bytes) {
    const InflateCheckpoint* from = i == 0 ? nullptr : points[i - 1].get();
    const InflateCheckpoint& to = *points[i];
    auto decoder = decoder_at(source, from);
    if (!decoder) return std::unexpected(decoder.error());
    const size_t length = size_t(codecs::checkpoint_output(to) - (from ? codecs::checkpoint_output(*from) : 0));
    // A recycled buffer is taken when it fits (growing one would copy it); room to spare lets it
    // fit the next pieces, whose lengths differ a little.
    if (bytes.capacity() < length) {
        bytes = {};
        bytes.reserve(length + length / 8);
    }
    bytes.resize(length);
    size_t filled = 0;
    while (filled < bytes.size()) {
        auto got = (*decoder)->read(std::span(bytes).subspan(filled));
        if (!got) {
            if (got.error().kind() == IoKind::Interrupted) continue;
            return std::unexpected(got.error());
        }
        if (*got == 0) return io_fail(IoKind::UnexpectedEof, "unexpected end of gzip data");
        filled += *got;
    }
    // The running checksum ties this piece to what the first decoding saw there.
    if (!(*decoder)->matches(to)) return io_fail(IoKind::InvalidData, "gzip CRC32 mismatch");
    return bytes;
}

// Decoded pieces waiting to be handed on in order, and the writers' turn-taking.
struct Pieces {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<IoResult<codecs::FillBuffer>>> done;
    size_t next_claim = 0;
    size_t handed_on = 0;
    size_t window = 0;
    bool stop = false;
};

}  // namespace

std::unique_ptr<codecs::io::Reader> parallel_inflate(ArchiveSource source, Points points, uint32_t threads) {
    if (points.size() < 2 || threads < 2) return nullptr;
    using codecs::checkpoint_output;
    uint64_t largest = checkpoint_output(*points[0]);
    for (size_t i = 1; i < points.size(); ++i)
        largest = std::max(largest, checkpoint_output(*points[i]) - checkpoint_output(*points[i - 1]));
    if (largest > MAX_PIECE) return nullptr;
    // Pieces decoded ahead of the one handed on: bounds the memory.
    const size_t window = std::clamp<size_t>(size_t(PIECES_IN_MEMORY / largest), 2, std::min<uint32_t>(threads, 8) + 1);
    return spawn_entry_decoder([source = std::move(source), points = std::move(points), window](PipeWriter& out) -> Result<void> {
        Pieces pieces;
        pieces.done.resize(points.size());
        const size_t workers = window - 1;
        pieces.window = window;
        std::vector<std::thread> crew;
        auto work = [&] {
            std::unique_lock lock(pieces.mutex);
            for (;;) {
                pieces.changed.wait(lock, [&] {
                    return pieces.stop || pieces.next_claim >= pieces.done.size() ||
                           pieces.next_claim < pieces.handed_on + pieces.window;
                });
                if (pieces.stop || pieces.next_claim >= pieces.done.size()) return;
                size_t i = pieces.next_claim++;
                lock.unlock();
                auto decoded = decode_piece(source, points, i, out.take_spare());
                lock.lock();
                pieces.done[i] = std::move(decoded);
                pieces.changed.notify_all();
            }
        };
        for (size_t w = 0; w < workers; ++w) crew.emplace_back(work);
        auto stop_crew = [&] {
            {
                std::lock_guard lock(pieces.mutex);
                pieces.stop = true;
                pieces.changed.notify_all();
            }
            for (auto& t : crew) t.join();
        };

        for (size_t i = 0; i < points.size(); ++i) {
            std::unique_lock lock(pieces.mutex);
            pieces.changed.wait(lock, [&] { return pieces.done[i].has_value(); });
            auto piece = std::move(*pieces.done[i]);
            pieces.done[i].reset();
            pieces.handed_on = i + 1;
            pieces.changed.notify_all();
            lock.unlock();
            if (!piece) {
                out.store_error(piece.error());
                stop_crew();
                return {};
            }
            // Once the reader has gone, the failed write ends the job.
            if (auto w = out.write_buffer(std::move(*piece)); !w) {
                stop_crew();
                return {};
            }
        }
        stop_crew();

        // The rest, from the last checkpoint to the end, with the trailer checked there.
        auto tail = decoder_at(source, points.empty() ? nullptr : points.back().get());
        if (!tail) {
            out.store_error(tail.error());
            return {};
        }
        for (;;) {
            codecs::FillBuffer chunk = out.take_spare();
            chunk.resize(TAIL_CHUNK);
            auto got = (*tail)->read(chunk);
            if (!got) {
                if (got.error().kind() == IoKind::Interrupted) continue;
                out.store_error(got.error());
                return {};
            }
            if (*got == 0) return {};
            chunk.resize(*got);
            if (auto w = out.write_buffer(std::move(chunk)); !w) return {};
        }
    });
}

}  // namespace arkiv::backend::stream
