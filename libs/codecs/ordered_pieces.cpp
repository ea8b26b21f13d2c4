#include "codecs/ordered_pieces.hpp"

#include <algorithm>

namespace codecs::detail {

OrderedPieces::OrderedPieces(uint32_t threads, size_t piece_size, size_t history, Compress compress, Emit emit)
    : threads_(std::max<uint32_t>(threads, 1)), piece_size_(std::max<size_t>(piece_size, 1)), history_(history),
      compress_(std::move(compress)), emit_(std::move(emit)) {}

OrderedPieces::~OrderedPieces() {
    for (auto& f : in_flight_)
        if (f.valid()) f.wait();
}

std::vector<uint8_t> OrderedPieces::take_spare(std::vector<std::vector<uint8_t>>& spares) {
    if (spares.empty()) return {};
    auto buffer = std::move(spares.back());
    spares.pop_back();
    buffer.clear();
    return buffer;
}

void OrderedPieces::dispatch(bool last) {
    auto input = std::move(buffer_);
    const size_t history = history_len_;
    std::vector<uint8_t> reuse;
    {
        std::lock_guard lock(spare_mutex_);
        buffer_ = take_spare(spare_inputs_);
        reuse = take_spare(spare_outputs_);
    }
    // The next piece's history is the tail of this piece (and of its history when the piece is short).
    history_len_ = std::min(history_, input.size());
    buffer_.reserve(history_len_ + piece_size_);
    buffer_.assign(input.end() - ptrdiff_t(history_len_), input.end());
    in_flight_.push_back(std::async(std::launch::async, [this, input = std::move(input), history, last,
                                                         reuse = std::move(reuse)]() mutable {
        std::span<const uint8_t> all(input);
        auto piece = compress_(all.first(history), all.subspan(history), last, std::move(reuse));
        std::lock_guard lock(spare_mutex_);
        spare_inputs_.push_back(std::move(input));
        return piece;
    }));
}

io::IoResult<void> OrderedPieces::emit_front() {
    auto piece = in_flight_.front().get();
    in_flight_.pop_front();
    if (!piece) return io_fail(piece.error());
    auto written = emit_(*piece);
    std::lock_guard lock(spare_mutex_);
    spare_outputs_.push_back(std::move(piece->bytes));
    return written;
}

io::IoResult<void> OrderedPieces::write(std::span<const uint8_t> data) {
    while (!data.empty()) {
        if (buffer_.size() - history_len_ == piece_size_) {
            if (in_flight_.size() >= threads_)
                if (auto e = emit_front(); !e) return e;
            dispatch(false);
        }
        const size_t room = piece_size_ - (buffer_.size() - history_len_);
        const size_t n = std::min(room, data.size());
        buffer_.insert(buffer_.end(), data.begin(), data.begin() + ptrdiff_t(n));
        data = data.subspan(n);
    }
    return {};
}

io::IoResult<void> OrderedPieces::finish() {
    dispatch(true);
    while (!in_flight_.empty())
        if (auto e = emit_front(); !e) return e;
    return {};
}

}  // namespace codecs::detail
