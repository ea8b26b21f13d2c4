#include "arkiv/create/hand_off.hpp"

#include <algorithm>

namespace arkiv::create {
using codecs::io::IoResult;

HandOffWriter::HandOffWriter(codecs::io::Writer& inner) : inner_(inner) {
    current_.reserve(PIECE);
    auto [full_sender, full_receiver] = codecs::unbounded_channel<std::vector<uint8_t>>();
    auto [empty_sender, empty_receiver] = codecs::unbounded_channel<std::vector<uint8_t>>();
    full_ = std::move(full_sender);
    empty_ = std::move(empty_receiver);
    thread_ = std::thread([this, full = std::move(full_receiver), empty = std::move(empty_sender)]() mutable {
        work(std::move(full), std::move(empty));
    });
}

HandOffWriter::~HandOffWriter() {
    dropping_ = true;
    (void)join();
}

void HandOffWriter::work(codecs::Receiver<std::vector<uint8_t>> full, codecs::Sender<std::vector<uint8_t>> empty) {
    // Returning drops both channel ends, which the producer sees as a failed send or receive.
    for (auto piece = full.recv(); piece; piece = full.recv()) {
        if (dropping_) return;
        if (auto w = inner_.write(*piece); !w) {
            error_ = w.error();
            return;
        }
        piece->clear();
        empty.send(std::move(*piece));
    }
}

IoResult<void> HandOffWriter::join() {
    full_.reset();
    if (thread_.joinable()) thread_.join();
    if (error_) return std::unexpected(*error_);
    return {};
}

IoResult<void> HandOffWriter::hand_over() {
    if (!full_.send(std::move(current_))) return join();
    if (pieces_ < PIECES) {
        ++pieces_;
        current_ = {};
        current_.reserve(PIECE);
        return {};
    }
    auto reused = empty_.recv();
    if (!reused) return join();
    current_ = std::move(*reused);
    return {};
}

IoResult<void> HandOffWriter::write(std::span<const uint8_t> data) {
    while (!data.empty()) {
        const size_t n = std::min(data.size(), PIECE - current_.size());
        current_.insert(current_.end(), data.begin(), data.begin() + ptrdiff_t(n));
        data = data.subspan(n);
        if (current_.size() == PIECE)
            if (auto h = hand_over(); !h) return h;
    }
    return {};
}

IoResult<void> HandOffWriter::finish() {
    if (!current_.empty() && !full_.send(std::move(current_))) return join();
    current_ = {};
    return join();
}

}  // namespace arkiv::create
