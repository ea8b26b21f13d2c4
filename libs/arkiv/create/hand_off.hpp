// A writer whose bytes are written to another writer on a thread of its own, so that producing a
// stream (reading the input files, building tar records) overlaps with compressing it.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <thread>

#include "codecs/channel.hpp"
#include "codecs/io.hpp"

namespace arkiv::create {

class HandOffWriter final : public codecs::io::Writer {
public:
    // Bytes are handed over in pieces of this size; at most PIECES of them exist, so the producer
    // waits once it is that far ahead.
    static constexpr size_t PIECE = 4u << 20;
    static constexpr size_t PIECES = 4;

    // `inner` must outlive this writer and is written only from its thread until finish().
    explicit HandOffWriter(codecs::io::Writer& inner);
    // Without finish(), the pieces not yet written are dropped.
    ~HandOffWriter() override;
    HandOffWriter(const HandOffWriter&) = delete;
    HandOffWriter& operator=(const HandOffWriter&) = delete;

    // All of data, queued; fails with the inner writer's error once that has failed.
    codecs::io::IoResult<void> write(std::span<const uint8_t> data) override;
    // The free end of the current piece, at most `want` bytes and never empty before finish(), for
    // the producer to fill in place (file data read straight into it is not copied again); then filled(n) queues the
    // first n bytes put there. Any other call in between discards what was put there.
    std::span<uint8_t> room(size_t want);
    codecs::io::IoResult<void> filled(size_t n);
    // Hands over the last piece and waits until the inner writer took everything; its first error.
    // The inner writer is the caller's again afterwards.
    codecs::io::IoResult<void> finish();

private:
    // Its buffer is made without clearing: every byte handed over was written first.
    struct Piece {
        std::unique_ptr<uint8_t[]> bytes;
        size_t size = 0;
    };
    static Piece new_piece();
    codecs::io::IoResult<void> hand_over();
    // Stops the thread and gives the error it stopped on, if any.
    codecs::io::IoResult<void> join();
    void work(codecs::Receiver<Piece> full, codecs::Sender<Piece> empty);

    codecs::io::Writer& inner_;
    Piece current_;
    size_t pieces_ = 1;  // allocated so far, current_ among them
    codecs::Sender<Piece> full_;
    codecs::Receiver<Piece> empty_;
    std::atomic<bool> dropping_{false};
    std::optional<codecs::io::IoError> error_;  // the thread's, read only after joining it
    std::thread thread_;
};

}  // namespace arkiv::create
