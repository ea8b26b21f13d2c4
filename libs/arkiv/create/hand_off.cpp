/*
 * Moves filled buffers between a producer and one writing thread through two channels: full pieces
 * go out on one and emptied pieces come back on the other for reuse. The producer fills current_
 * through write(), or through room() and filled(), and hand_over() swaps it for another piece. An
 * inner failure ends the thread, which closes its channel ends; the producer notices at its next
 * send or receive and fetches the error through join().
 */
#include "arkiv/create/hand_off.hpp"

#include <algorithm>
#include <cstring>

namespace arkiv::create {
using codecs::io::IoResult;

HandOffWriter::Piece HandOffWriter::new_piece() { return {std::make_unique_for_overwrite<uint8_t[]>(PIECE), 0}; }

HandOffWriter::HandOffWriter(codecs::io::Writer& inner) : inner_(inner), current_(new_piece()) {
    auto [full_sender, full_receiver] = codecs::unbounded_channel<Piece>();
    auto [empty_sender, empty_receiver] = codecs::unbounded_channel<Piece>();
    full_ = std::move(full_sender);
    empty_ = std::move(empty_receiver);
    thread_ = std::thread([this, full = std::move(full_receiver), empty = std::move(empty_sender)]() mutable {
        work(std::move(full), std::move(empty));
    });
}

HandOffWriter::~HandOffWriter() {
    // Set before join() closes the channel, so the thread quits at the next queued piece; a write
    // already under way is still waited for.
    dropping_ = true;
    (void)join();
}

void HandOffWriter::work(codecs::Receiver<Piece> full, codecs::Sender<Piece> empty) {
    // Returning drops both channel ends, which the producer sees as a failed send or receive.
    for (auto piece = full.recv(); piece; piece = full.recv()) {
        if (dropping_) return;
        if (auto w = inner_.write(std::span<const uint8_t>(piece->bytes.get(), piece->size)); !w) {
            error_ = w.error();
            return;
        }
        piece->size = 0;
        empty.send(std::move(*piece));
    }
}

IoResult<void> HandOffWriter::join() {
    // Closing the sending end lets the thread's receive loop end; joining first would wait
    // forever. Only after the join may error_ be read, as the thread sets it without a lock.
    full_.reset();
    if (thread_.joinable()) thread_.join();
    if (error_) return std::unexpected(*error_);
    return {};
}

IoResult<void> HandOffWriter::hand_over() {
    if (!full_.send(std::move(current_))) return join();
    // pieces_ starts at 1, so the first three hand-overs allocate and the fourth waits for an
    // emptied piece, which caps the buffers at 16 MiB.
    if (pieces_ < PIECES) {
        ++pieces_;
        current_ = new_piece();
        return {};
    }
    auto reused = empty_.recv();
    if (!reused) return join();
    current_ = std::move(*reused);
    return {};
}

IoResult<void> HandOffWriter::write(std::span<const uint8_t> data) {
    if (!current_.bytes && !data.empty()) return codecs::io::io_fail(codecs::io::IoKind::Other, "writing after finish");
    while (!data.empty()) {
        // Ten MiB written to a fresh writer go in as 4, 4 and 2 MiB: two pieces are handed over
        // and the last 2 MiB stay in current_ until more data or finish().
        const auto space = room(data.size());
        std::memcpy(space.data(), data.data(), space.size());
        data = data.subspan(space.size());
        if (auto f = filled(space.size()); !f) return f;
    }
    return {};
}

std::span<uint8_t> HandOffWriter::room(size_t want) {
    // A piece is handed over as soon as it is full, so the current one always has space.
    if (!current_.bytes) return {};
    return {current_.bytes.get() + current_.size, std::min(std::max<size_t>(want, 1), PIECE - current_.size)};
}

IoResult<void> HandOffWriter::filled(size_t n) {
    if (!current_.bytes) return codecs::io::io_fail(codecs::io::IoKind::Other, "writing after finish");
    current_.size += std::min(n, PIECE - current_.size);
    if (current_.size == PIECE) return hand_over();
    return {};
}

IoResult<void> HandOffWriter::finish() {
    if (current_.size != 0 && !full_.send(std::move(current_))) return join();
    // Leaves no buffer, which is how write(), room() and filled() recognise a finished writer.
    current_ = {};
    return join();
}

}  // namespace arkiv::create
