// The listing model's costs on one archive: opening it (the loader's work: open, copy the entries,
// build the folder map) and listing its root, then a re-sort, a filter keystroke, Select All and a
// frame's model work (the key step and the rows a view draws), each the best of RUNS.
//   listing_bench ARCHIVE
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include "arkiv/archive.hpp"
#include "listing_entries.hpp"
#include "vitrine/viewer/keys.hpp"
#include "vitrine/viewer/listing.hpp"

namespace {

using namespace vitrine;

double seconds_of(const std::function<void()>& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double best_of(int runs, const std::function<void()>& prepare, const std::function<void()>& work) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        prepare();
        best = std::min(best, seconds_of(work));
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: listing_bench ARCHIVE\n");
        return 2;
    }
    const int runs = std::getenv("RUNS") ? std::atoi(std::getenv("RUNS")) : 3;
    app::AppShared app;
    testkit::QuietServices window;
    window.print_errors = true;
    viewer::Listing listing;
    bool opened = true;
    const double open_time = seconds_of([&] {
        auto archive = arkiv::open(argv[1], arkiv::OpContext::create());
        if (!archive) {
            std::fprintf(stderr, "%s\n", archive.error().display().c_str());
            opened = false;
            return;
        }
        auto listed = archive->backend->entries();
        viewer::ArchiveLevel& level =
            testkit::push_entries(listing, std::vector<arkiv::Entry>(listed.begin(), listed.end()), argv[1]);
        level.info = archive->backend->info();
        level.archive = std::make_shared<viewer::SharedArchive>();
        level.archive->archive = std::move(*archive);
        viewer::rebuild_rows(listing, app, window);
    });
    if (!opened) return 1;
    std::printf("rows %zu\n", listing.row_count());
    std::printf("open %.3f s\n", open_time);

    bool descending = false;
    const double resort = best_of(
        runs, [&] { descending = !descending; },
        [&] {
            listing.sort_column = viewer::SortColumn::Name;
            listing.sort_ascending = !descending;
            viewer::filter_and_sort_rows(listing);
        });
    std::printf("re-sort %.1f ms (goal 300)\n", resort * 1e3);

    // The rows' names were folded when they were built, so every keystroke, the first included, is
    // this one's cost.
    const double keystroke = best_of(
        runs, [&] { listing.filter_text = "1"; },
        [&] {
            listing.filter_text = "12";
            viewer::filter_and_sort_rows(listing);
        });
    std::printf("filter keystroke %.1f ms (goal 30)\n", keystroke * 1e3);
    listing.filter_text.clear();
    viewer::filter_and_sort_rows(listing);

    const double select_all = best_of(
        runs, [&] { listing.selection.clear(); }, [&] { listing.selection.insert_all(); });
    std::printf("select all %.2f ms (goal 5)\n", select_all * 1e3);

    // A frame: the key step with no presses, then the rows a window of 60 lines shows.
    size_t drawn = 0;
    const double frame = best_of(
        runs, [] {},
        [&] {
            viewer::FrameKeys keys;
            std::vector<viewer::ListingCommand> commands;
            viewer::run_listing_keys(listing, keys, commands);
            for (size_t i = 0; i < 60 && i < listing.row_count(); ++i) drawn += listing.row(i).name.size();
        });
    std::printf("frame model work %.3f ms (goal 2)\n", frame * 1e3);
    return drawn == 0 && listing.row_count() != 0;
}
