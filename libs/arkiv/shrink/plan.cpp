// Planning a shrink-extract: the order of the batches, the room they take, the free space, and the
// request every round extracts with.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "arkiv/shrink/engine.hpp"
#include "arkiv/shrink/flush.hpp"
#include "codecs/try.hpp"

namespace arkiv::shrink::engine {
namespace fs = std::filesystem;

// Sums of sizes that can pass 64 bits, and go below zero while space is given back.
__extension__ typedef __int128 Wide;
// Holds block count times block size in free_space, which can pass 64 bits before it is clamped.
__extension__ typedef unsigned __int128 WideUnsigned;

// Rounds a file up to whole 4096-byte blocks: 1 becomes 4096, 4097 becomes 8192, 0 stays 0.
// Folders, links and files of unknown size count as 0.
uint64_t entry_need(const Entry& entry) {
    if (entry.kind != EntryKind::File || !entry.size) return 0;
    uint64_t size = *entry.size;
    // Adding 4095 to a size this close to the maximum would wrap to a tiny need, so it saturates.
    if (size > std::numeric_limits<uint64_t>::max() - 4095) return std::numeric_limits<uint64_t>::max();
    return (size + 4095) / 4096 * 4096;
}

uint64_t batch_need(std::span<const Entry> entries, const Batch& batch) {
    uint64_t need = 0;
    for (uint32_t i : batch.indices) {
        uint64_t n = i < entries.size() ? entry_need(entries[i]) : 0;
        // Compares with the room left below the maximum, because need + n could itself wrap. An
        // index outside the entry list adds nothing.
        need = n > std::numeric_limits<uint64_t>::max() - need ? std::numeric_limits<uint64_t>::max() : need + n;
    }
    return need;
}

// Uses decimal units: 999 gives "999 bytes", 1500 gives "1.5 KB". TB is the last unit, so larger
// values just grow in it.
std::string size_text(uint64_t bytes) {
    if (bytes < 1000) return fmt::format("{} bytes", bytes);
    static const char* const units[] = {"KB", "MB", "GB", "TB"};
    double value = double(bytes) / 1000.0;
    size_t unit = 0;
    while (value >= 1000.0 && unit < 3) {
        value /= 1000.0;
        ++unit;
    }
    return fmt::format("{:.1f} {}", value, units[unit]);
}

// Highest start first, because the archive shrinks from its end. round() depends on this order
// when it records the last batch of a round as the lowest one finished.
void sort_batches(std::vector<Batch>& batches) {
    std::stable_sort(batches.begin(), batches.end(), [](const Batch& a, const Batch& b) {
        return a.start != b.start ? a.start > b.start : a.cut > b.cut;
    });
}

// Filters by start as well, since only the ZIP layout applies the limit itself. With a limit of
// 4000 the batch starting at 4000 is finished and dropped, and one at 3000 is kept.
Result<std::vector<Batch>> batches(ShrinkBackend& backend, std::optional<uint64_t> limit) {
    ZK_TRY(layout, backend.layout(limit.value_or(std::numeric_limits<uint64_t>::max())));
    std::vector<Batch> kept;
    for (auto& b : layout.batches)
        if (!limit || b.start < *limit) kept.push_back(std::move(b));
    sort_batches(kept);
    return kept;
}

// Replays the run on paper. Archive 10000, tail 500, needs 8192 and 4096 with cuts at 6000 and 0:
// usage climbs to 8692, falls to 4692 after the first cut, then reaches the peak of 8788. On
// different volumes nothing is given back and the peak is 12788.
SpacePlan space_plan(std::span<const Entry> entries, const std::vector<Batch>& sorted, uint64_t archive_length,
                     uint64_t tail_length, bool same) {
    Wide current = tail_length, peak = tail_length;
    Wide remaining = archive_length;
    SpacePlan plan;
    Wide total = 0;
    for (const auto& b : sorted) {
        uint64_t n = batch_need(entries, b);
        total += n;
        plan.largest = std::max(plan.largest, n);
        current += n;
        // Taken before the freed bytes are subtracted, because a batch is fully written before the
        // archive is cut.
        peak = std::max(peak, current);
        if (same) {
            // A cut at or above the present length frees nothing, and remaining never grows.
            Wide freed = b.cut < remaining ? remaining - b.cut : 0;
            remaining = std::min<Wide>(remaining, b.cut);
            current -= freed;
        }
    }
    constexpr Wide max = std::numeric_limits<uint64_t>::max();
    plan.total = uint64_t(std::min(total, max));
    plan.peak = peak < 0 ? 0 : uint64_t(std::min(peak, max));
    return plan;
}

namespace {

// The path itself or its nearest existing ancestor ("." when none), with its metadata.
std::optional<struct stat> nearest_existing(fs::path p, fs::path* reached = nullptr) {
    struct stat st{};
    for (;;) {
        if (::stat(p.c_str(), &st) == 0) break;
        fs::path parent = p.parent_path();
        // The climb stops at the root, which is its own parent, or when a relative path runs out:
        // "a/b" tries "a", then ".".
        if (parent.empty() || parent == p) {
            p = ".";
            if (::stat(p.c_str(), &st) != 0) return std::nullopt;
            break;
        }
        p = parent;
    }
    if (reached) *reached = p;
    return st;
}

}  // namespace

// Compares the nearest existing ancestors, so an output folder not made yet still gets an answer.
// If either lookup fails the answer is false.
bool same_volume(const fs::path& a, const fs::path& b) {
    auto sa = nearest_existing(a), sb = nearest_existing(b);
    return sa && sb && sa->st_dev == sb->st_dev;
}

Result<uint64_t> free_space(const fs::path& path) {
    // The system calls stop at the first NUL, so such a path would be measured as a different,
    // shorter one.
    if (path.native().find('\0') != std::string::npos) return fail(Error::io(codecs::io::IoError::from_errno(EINVAL)));
    fs::path at;
    if (!nearest_existing(path, &at)) at = ".";
    struct statvfs v{};
    if (::statvfs(at.c_str(), &v) != 0) return fail(Error::io(codecs::io::IoError::from_errno(errno)));
    WideUnsigned bytes = (WideUnsigned)v.f_bavail * v.f_frsize;
    return uint64_t(std::min<WideUnsigned>(bytes, std::numeric_limits<uint64_t>::max()));
}

// Takes paths, naming and restore options from the journal so that a resumed run writes like the
// first; only the limits come from the caller. The selection is left for round() to fill in.
ExtractRequest prepare_request(const journal::Journal& journal, const ExtractRequest& caller) {
    ExtractRequest r;
    r.max_unpacked_size = caller.max_unpacked_size;
    r.max_entries = caller.max_entries;
    r.max_ratio = caller.max_ratio;
    r.destination = journal.output;
    // A strip prefix wins over flat; with neither, the request keeps its default path mode.
    if (journal.strip) r.path_mode = ExtractPathMode::strip_prefix(*journal.strip);
    else if (journal.flat) r.path_mode = ExtractPathMode::flatten();
    r.restore_times = journal.restore_times;
    r.restore_attributes = journal.restore_attributes;
    r.keep_broken = false;
    // A round stopped before it was journaled is extracted again, so its files may already exist.
    r.overwrite = OverwritePolicy::Overwrite;
    // With a file-system-wide flush, RoundFlush makes the whole round durable at once; otherwise
    // each file must be flushed as it is written.
    r.durability = has_filesystem_flush ? Durability::SizeChecked : Durability::EachFile;
    return r;
}

void merge_summary(ExtractSummary& into, ExtractSummary&& from) {
    into.files += from.files;
    into.folders += from.folders;
    into.bytes += from.bytes;
    into.skipped += from.skipped;
    for (auto& f : from.failures) into.failures.push_back(std::move(f));
}

// Folders and links are left out because finish() makes them from the journal. Indices follow
// batch order, and round() sorts them before use.
std::vector<uint32_t> round_files(std::span<const Entry> entries, std::span<const Batch> batches) {
    std::vector<uint32_t> out;
    for (const auto& b : batches)
        for (uint32_t i : b.indices)
            if (i < entries.size() && entries[i].kind == EntryKind::File) out.push_back(i);
    return out;
}

}  // namespace arkiv::shrink::engine
