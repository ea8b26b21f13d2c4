// The process-wide data-parallel pool. Work is given as a count of items; the pool splits the range
// in halves as its threads ask for work and hands each piece, a run of consecutive items, to one
// call of the body. A caller that must keep state per piece (an archive handle of its own) sets it
// up at the start of the body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace arkiv::pool {

// Runs body(begin, end) over pieces covering [0, count), on at most `threads` threads (the calling
// thread takes part); returns when every piece is done. Items of one piece run in order on one
// thread; a piece of one item is not divided.
void for_each_piece(uint32_t threads, size_t count, const std::function<void(size_t begin, size_t end)>& body);

}  // namespace arkiv::pool
