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
#include "vitrine/viewer/keys.hpp"
#include "vitrine/viewer/listing.hpp"
#include "vitrine/viewer/services.hpp"

namespace {

using namespace vitrine;

struct NoWindow final : viewer::WindowServices {
    void show_error(std::string text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
    void show_info(std::string) override {}
    void confirm_archive_delete(viewer::DeleteFromArchive) override {}
    void confirm_disk_delete(viewer::DeleteFromDisk) override {}
    void submit_update(std::vector<arkiv::update::UpdateOp>) override {}
    void submit_extract(std::filesystem::path, arkiv::ExtractRequest, settings::FolderMode, bool) override {}
    void queue_shrink_extracts(std::vector<viewer::PendingShrink>) override {}
    bool can_shrink_extract(const std::filesystem::path&) override { return false; }
    std::optional<arkiv::Password> session_password_for(const std::filesystem::path&) override { return {}; }
    void prune_remembered_paths() override {}
    void listing_rebuilt() override {}
    void leave_start_page() override {}
    void clear_listing_cache() override {}
    void clear_pending_open() override {}
    void open_with_system(std::filesystem::path) override {}
};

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
    NoWindow window;
    viewer::Listing listing;
    bool opened = true;
    const double open_time = seconds_of([&] {
        auto archive = arkiv::open(argv[1], arkiv::OpContext::create());
        if (!archive) {
            std::fprintf(stderr, "%s\n", archive.error().display().c_str());
            opened = false;
            return;
        }
        viewer::ArchiveLevel level;
        level.path = argv[1];
        level.info = archive->backend->info();
        auto listed = archive->backend->entries();
        auto entries = std::make_shared<std::vector<arkiv::Entry>>(listed.begin(), listed.end());
        level.folders = viewer::build_folder_map(*entries);
        level.entries = std::move(entries);
        level.archive = std::make_shared<viewer::SharedArchive>();
        level.archive->archive = std::move(*archive);
        listing.path_stack.push_back(std::move(level));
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

    // The first keystroke folds the names once per listing; a keystroke after it is what typing costs.
    listing.filter_text = "1";
    viewer::filter_and_sort_rows(listing);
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
