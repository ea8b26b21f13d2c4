// The status bar's per-frame work at a million rows, all selected: the sums it shows (kept until the
// rows or the selection change) and its texts, against the first frame after a change, which walks
// the rows once.
//   status_bench [ROWS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "vitrine/viewer/status_bar_model.hpp"

namespace {

using namespace vitrine;

// Builds a listing of made-up rows, all selected, and times the status bar's texts in two states:
// with nothing changed between frames, and with a change before each one. One ListingSums object
// lives through both measurements, so the sums it keeps can be reused in the first and must be
// worked out again in the second. Times are averaged over a batch of calls, and the best of three
// batches counts, which keeps the first frame's walk out of the steady figure when a later batch
// is faster.
double ms_per_call(int calls, const std::function<void()>& call) {
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i) call();
        best = std::min(
            best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / calls);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t rows = argc > 1 ? size_t(std::atoll(argv[1])) : 1'000'000;
    viewer::Listing listing;
    listing.all_rows.reserve(rows);
    for (size_t i = 0; i < rows; ++i) {
        viewer::Row row;
        row.size = i * 37;
        row.is_folder = i % 10 == 0;
        listing.all_rows.push_back(row);
        // These are indexes into all_rows; listing them all in order gives a view with no filter
        // and no sorting.
        listing.rows.push_back(uint32_t(i));
    }
    listing.rows_stamp = viewer::next_stamp();
    // The selection is given its row count first, as insert_all takes no count of its own.
    listing.selection.reset(rows);
    listing.selection.insert_all();
    arkiv::ArchiveInfo info;
    info.format = arkiv::Format::Gzip;
    info.inner = arkiv::Format::Tar;
    info.unpacked_size = 123456789;
    info.packed_size = 23456789;
    std::vector<conveyor::JobSnapshot> jobs(3);

    viewer::ListingSums sums;
    // Adding up the text lengths and printing a digit of the sum keeps the compiler from dropping
    // the calls as unused.
    size_t sink = 0;
    auto frame = [&] {
        sink += viewer::selection_text(sums.selection(listing)).size();
        sink += viewer::totals_text(sums.totals(listing)).size();
        sink += viewer::archive_details(info, false, 1).size() + viewer::format_label(info).size();
        sink += viewer::tasks_look(jobs) ? 1 : 0;
    };
    const double steady = ms_per_call(2000, frame);
    const double changed = ms_per_call(20, [&] {
        // The new stamp marks the rows as changed, so this frame pays for the walk. Its cost is
        // why 20 calls make a batch here, not 2,000.
        listing.rows_stamp = viewer::next_stamp();
        listing.selection.insert_all();
        frame();
    });
    std::printf("status bar frame, %zu rows all selected: %.4f ms (goal 0.1); after a change: %.3f ms  [%zu]\n", rows,
                steady, changed, sink % 10);
    // Only the steady frame decides the exit code; the time after a change is just printed.
    return steady <= 0.1 ? 0 : 1;
}
