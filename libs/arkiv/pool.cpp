#include "arkiv/pool.hpp"

#include <algorithm>

#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

namespace arkiv::pool {

void for_each_piece(uint32_t threads, size_t count, const std::function<void(size_t, size_t)>& body) {
    if (count == 0) return;
    if (threads <= 1 || count == 1) {
        body(0, count);
        return;
    }
    // An arena bounds this job to its thread count; the workers themselves are the process's one
    // shared set, so concurrent jobs do not multiply threads. More than the processors would add no
    // speed, and the library warns on standard error when asked for it.
    tbb::task_arena arena{std::min(int(threads), tbb::info::default_concurrency())};
    arena.execute([&] {
        tbb::parallel_for(
            tbb::blocked_range<size_t>(0, count, 1),
            [&](const tbb::blocked_range<size_t>& r) { body(r.begin(), r.end()); }, tbb::auto_partitioner());
    });
}

}  // namespace arkiv::pool
