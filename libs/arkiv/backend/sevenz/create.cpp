/*
 * Builds a 7z archive from input items through a staged output that is committed only once
 * everything has been written and flushed. Items become records that pair an entry with the source
 * of its bytes; the records are split into stored, compressed and empty groups and handed to one
 * writer in that order. Compressed records go out either as solid runs or as one block per record,
 * where small ones are prepared on the pool and appended in sequence. The thread count and the
 * coder budget chosen at the top bound how many encoders run at once. The writer must be finished,
 * the buffer flushed and both output handles released before the commit.
 */
#include "arkiv/backend/sevenz/create.hpp"

#include <unistd.h>

#include <algorithm>
#include <optional>

#include "arkiv/backend/sevenz/backend.hpp"
#include "arkiv/backend/sevenz/encoder_options.hpp"
#include "arkiv/create/staged.hpp"
#include "arkiv/create/store_masks.hpp"
#include "arkiv/pool.hpp"
#include "codecs/decoder.hpp"
#include "codecs/try.hpp"

namespace arkiv::backend::sevenz {
namespace fs = std::filesystem;
namespace sz = containers::sevenz;
namespace io = codecs::io;

namespace {

// Records under this size are batched and compressed in parallel, each by one thread.
constexpr uint64_t BATCH_RECORD_LIMIT = 32ull << 20;
// A batch takes records while its sizes total less than this.
constexpr uint64_t BATCH_TOTAL_LIMIT = 128ull << 20;
// Seconds from the FILETIME epoch in 1601 to the Unix epoch in 1970.
constexpr int64_t FILETIME_UNIX_OFFSET = 11'644'473'600;

// Gives nothing for a missing time, one before 1601, one too large for 64 bits, or one that lands
// exactly on tick 0. Unix second 0 with 250 ns becomes 11644473600 * 10000000 + 2 =
// 116444736000000002.
std::optional<uint64_t> filetime_of(const std::optional<Timestamp>& t) {
    // Both bounds are tested before the addition below, so the signed sum can neither go negative
    // nor overflow.
    if (!t || t->seconds < -FILETIME_UNIX_OFFSET || t->seconds > INT64_MAX - FILETIME_UNIX_OFFSET) return std::nullopt;
    const uint64_t seconds = uint64_t(t->seconds + FILETIME_UNIX_OFFSET);
    const uint64_t sub = t->nanoseconds / 100;
    // Rearranged so that the check itself cannot wrap: it holds exactly when seconds * 10000000 +
    // sub would pass UINT64_MAX.
    if (seconds > (UINT64_MAX - sub) / 10'000'000u) return std::nullopt;
    const uint64_t ticks = seconds * 10'000'000u + sub;
    if (ticks == 0) return std::nullopt;
    return ticks;
}

// Drops slashes at both ends and keeps those inside: "/a/b/" becomes "a/b", and a name of slashes
// alone becomes empty.
std::string trimmed_name(std::string_view name) {
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    while (!name.empty() && name.back() == '/') name.remove_suffix(1);
    return std::string(name);
}


// A memory limit overrides even an explicit thread request. Otherwise the creation options win
// over the context, and the processor count is the last resort. The result is at least 1, which
// the clamp in write_separately relies on.
uint32_t thread_count(const CreateOptions& options, const OpContext& ctx) {
    if (ctx.memory_limit) return 1;
    if (options.threads) return std::max<uint32_t>(*options.threads, 1);
    if (ctx.threads) return std::max<uint32_t>(*ctx.threads, 1);
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? uint32_t(online) : 1;
}

// The reader of a record's data; files count their bytes into the job's progress.
sz::Result<std::unique_ptr<io::Reader>> open_record(const EntryRecord& record, const create::ReadCounting& progress) {
    if (const auto* path = std::get_if<fs::path>(&record.source)) {
        auto file = create::open_input_file(*path);
        if (!file) return fail(sz::Error::io(file.error()));
        // Files alone are counted, which matches the progress total set in write_new_archive; link
        // targets and spool slices add nothing to it.
        return std::unique_ptr<io::Reader>(std::make_unique<create::CountingFileReader>(progress, std::move(*file)));
    }
    if (const auto* slice = std::get_if<SpoolSlice>(&record.source))
        return slice->spool->slice(slice->offset, record.source_size);
    if (const auto* bytes = std::get_if<std::shared_ptr<const std::vector<uint8_t>>>(&record.source))
        return std::unique_ptr<io::Reader>(std::make_unique<io::MemoryReader>(std::span(**bytes)));
    return std::unique_ptr<io::Reader>(std::make_unique<io::MemoryReader>(std::span<const uint8_t>()));
}

// Compresses each run of records as one block, in order; the job's control is checked before each.
Result<void> write_blocks(sz::Writer& writer, std::span<EntryRecord> records, std::span<const size_t> block_sizes,
                          const sz::CoderConfig& config, const OpContext& ctx, const create::ReadCounting& progress) {
    // block_sizes cuts the flat record list into consecutive runs: sizes {2, 1} put records 0 and
    // 1 in the first block and record 2 in the second. The sizes must not add up to more than the
    // number of records.
    std::vector<std::vector<sz::NewEntry>> blocks;
    size_t at = 0;
    for (size_t n : block_sizes) {
        auto& entries = blocks.emplace_back();
        for (size_t i = at; i < at + n; ++i) entries.push_back(records[i].entry);
        at += n;
    }
    // The index runs across all blocks, not within one, so it addresses the same flat list the
    // blocks were cut from.
    auto open = [&](size_t i) { return open_record(records[i], progress); };
    // The facility's error type cannot carry the control's own error, so that one is kept here and
    // a placeholder goes through the writer to make it stop. On failure the kept error takes
    // precedence over the converted placeholder.
    std::optional<Error> stopped;
    auto checkpoint = [&](size_t) -> sz::Result<void> {
        if (auto r = ctx.control->checkpoint(); !r) {
            stopped = r.error();
            return fail(sz::Error::unsupported("stopped"));
        }
        return {};
    };
    if (auto r = writer.add_blocks(std::move(blocks), open, config, checkpoint); !r)
        return fail(stopped ? *stopped : convert(r.error(), ctx));
    return {};
}

// Cuts before the record that would push a block past the limit. With a limit of 100 and sizes 60,
// 30, 20, the first two make 90 and the third would make 110, so the blocks hold 2 and 1 records.
// Without a limit everything goes into one block.
Result<void> write_solid(sz::Writer& writer, std::vector<EntryRecord>& data, const CreateOptions& options,
                         uint32_t threads, std::optional<uint64_t> budget, const OpContext& ctx,
                         const create::ReadCounting& progress) {
    ZK_TRY(config, encoder_options(options, threads, true));
    if (budget) fit_threads(config, *budget);
    std::vector<size_t> block_sizes;
    size_t begin = 0;
    uint64_t held = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        // The test on begin keeps a block from being cut while empty, so a record larger than the
        // limit still gets a block of its own. A block may fill the limit exactly.
        if (i > begin && options.solid_block && *options.solid_block < held + data[i].source_size) {
            block_sizes.push_back(i - begin);
            begin = i;
            held = 0;
        }
        held += data[i].source_size;
    }
    // The last run is closed here; with no records at all the list of sizes stays empty.
    if (begin < data.size()) block_sizes.push_back(data.size() - begin);
    return write_blocks(writer, data, block_sizes, config, ctx, progress);
}

// Compresses the batch on the pool, one record per block, and appends the blocks in order.
Result<void> write_batch(sz::Writer& writer, std::span<EntryRecord> batch, const sz::CoderConfig& config,
                         uint32_t threads, const OpContext& ctx, const create::ReadCounting& progress) {
    // One slot per record, written only by the task that owns its index, so no lock is needed. An
    // empty slot afterwards means its task never ran, as distinct from one that ran and failed.
    std::vector<std::optional<sz::Result<sz::PreparedBlock>>> prepared(batch.size());
    pool::for_each_piece(threads, batch.size(), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            auto data = open_record(batch[i], progress);
            if (!data) prepared[i] = fail(data.error());
            else prepared[i] = sz::Writer::prepare_block(**data, config, batch[i].source_size);
        }
    });
    // Appending happens on the calling thread in record order, whatever order the tasks finished
    // in, and the first failure in that order is the one returned.
    for (size_t i = 0; i < batch.size(); ++i) {
        if (!prepared[i] || !*prepared[i]) {
            if (!prepared[i]) return fail(Error::backend("a pool task did not run"));
            return fail(convert(prepared[i]->error(), ctx));
        }
        auto r = writer.append_prepared(batch[i].entry, std::move(**prepared[i]));
        // Releases the slot as soon as its block is appended, before the next one is handled.
        prepared[i].reset();
        if (!r) return fail(convert(r.error(), ctx));
    }
    return {};
}

Result<void> write_separately(sz::Writer& writer, std::vector<EntryRecord>& data, const CreateOptions& options,
                              uint32_t threads, std::optional<uint64_t> budget, const OpContext& ctx,
                              const create::ReadCounting& progress) {
    // Two configurations: single for batches, where the parallelism is one record per thread, and
    // multi for large records, where LZMA2 may spread chunks of its input over the threads.
    ZK_TRY(single, encoder_options(options, threads, false));
    ZK_TRY(multi, encoder_options(options, threads, true));
    if (budget) fit_threads(multi, *budget);
    // Each thread of a batch holds its own encoder: no more threads than fit under the ceiling.
    const uint64_t need = std::max<uint64_t>(encoder_memory(single), 1);
    // With a budget of 2 GiB and 700 MiB per encoder, 2 threads run. A need above the budget still
    // gives 1, and methods with no memory estimate count as 1 byte and so get all the threads.
    const uint32_t pool_threads =
        uint32_t(std::clamp<uint64_t>(budget.value_or(codecs::default_memory_ceiling()) / need, 1, threads));
    // Every round takes at least one record: if the first is too large for a batch, or batches are
    // off, the other branch accepts that same record.
    for (size_t next = 0; next < data.size();) {
        ZK_CHECK(ctx.control->checkpoint());
        size_t end = next;
        // Under a memory limit no batch is formed and all records go through write_blocks one per
        // block. Otherwise the total is tested before a record is added, so a batch can pass 128
        // MiB but stays below 160 MiB.
        if (!ctx.memory_limit) {
            uint64_t total = 0;
            while (end < data.size() && data[end].source_size < BATCH_RECORD_LIMIT && total < BATCH_TOTAL_LIMIT)
                total += data[end++].source_size;
        }
        if (end > next) {
            ZK_CHECK(write_batch(writer, std::span(data).subspan(next, end - next), single, pool_threads, ctx, progress));
        } else {
            // The large records up to the next small one, each a block of its own; they share the
            // coder threads, so a record of few chunks does not leave the others idle.
            while (end < data.size() && (ctx.memory_limit || data[end].source_size >= BATCH_RECORD_LIMIT)) ++end;
            const std::vector<size_t> one_each(end - next, 1);
            ZK_CHECK(write_blocks(writer, std::span(data).subspan(next, end - next), one_each, multi, ctx, progress));
        }
        next = end;
    }
    return {};
}

}  // namespace

Error convert(const sz::Error& e, const OpContext& ctx) {
    if (e.kind() == sz::Error::Kind::Io) return Error::from_io(ctx, e.io_error());
    return map_error(e);
}

// Ends with a seek to the end, so that a later write appends instead of overwriting the data
// behind the header.
io::IoResult<void> SeekArchiveOutput::write_start(std::span<const uint8_t> signature_header) {
    if (auto r = out_.seek(0, io::Whence::Start); !r) return std::unexpected(r.error());
    if (auto r = out_.write(signature_header); !r) return r;
    if (auto r = out_.seek(0, io::Whence::End); !r) return std::unexpected(r.error());
    return {};
}

Result<EntryRecord> entry_record(const create::InputItem& item) {
    ZK_TRY(attributes, create::entry_attributes(item));
    EntryRecord record;
    record.entry.name = trimmed_name(item.name);
    record.entry.folder = item.kind == 1;
    record.entry.has_data = !record.entry.folder;
    record.entry.modified = filetime_of(item.modified);
    record.entry.attributes = attributes.word;
    // An empty file keeps has_data but gets no source, so write_entries puts it with the entries
    // that need no block.
    if (item.kind == 0 && item.size > 0) {
        record.source = item.source;
        record.source_size = item.size;
    } else if (item.kind == 2 || item.kind == 3) {
        const std::string& target = attributes.link_target ? *attributes.link_target : std::string();
        // A link's target text is its data and is compressed like a file's content; the shared
        // vector keeps the bytes alive when the record is copied or moved.
        record.source = std::make_shared<const std::vector<uint8_t>>(target.begin(), target.end());
        record.source_size = target.size();
    }
    record.entry.size = record.source_size;
    return record;
}

Result<std::vector<EntryRecord>> prepare_entries(std::span<const create::InputItem> items) {
    std::vector<EntryRecord> records;
    records.reserve(items.size());
    for (const auto& item : items) {
        ZK_TRY(record, entry_record(item));
        records.push_back(std::move(record));
    }
    return records;
}

// Splits the records into three groups, keeping their order within each. Store masks are matched
// against the trimmed entry name, and only records with a source can match.
Result<void> write_entries(sz::Writer& writer, std::vector<EntryRecord> records, const CreateOptions& options,
                           const OpContext& ctx, const create::ReadCounting& progress,
                           std::optional<uint64_t> coder_budget) {
    const uint32_t threads = thread_count(options, ctx);
    auto matcher = create::store_mask_matcher(options.store_masks);

    std::vector<EntryRecord> stored, data, empty;
    for (auto& r : records) {
        if (r.has_source() && matcher && *matcher && (*matcher)->matches(r.entry.name)) stored.push_back(std::move(r));
        else if (r.has_source()) data.push_back(std::move(r));
        else empty.push_back(std::move(r));
    }
    if (!stored.empty()) {
        // Stored records take the same path again with the method switched to Store. Clearing the
        // masks stops them from being set aside a second time; the solid and password settings
        // carry over.
        CreateOptions store = options.clone();
        store.method = Method::Store;
        store.store_masks.clear();
        ZK_CHECK(write_entries(writer, std::move(stored), store, ctx, progress, coder_budget));
    }
    if (options.solid) ZK_CHECK(write_solid(writer, data, options, threads, coder_budget, ctx, progress));
    else ZK_CHECK(write_separately(writer, data, options, threads, coder_budget, ctx, progress));
    for (auto& r : empty) writer.add_empty(std::move(r.entry));
    return {};
}

Result<CreateSummary> write_new_archive(const fs::path& destination, std::span<const create::InputItem> items,
                             const CreateOptions& options, const OpContext& ctx) {
    ZK_CHECK(ctx.control->checkpoint());
    ZK_TRY(created, create::StagedOutput::create(destination, options.volumes()));
    auto buffered = std::make_unique<create::BufferedSeekWriter>(*created.writer);
    SeekArchiveOutput output(*buffered);
    auto started = sz::Writer::start(output);
    if (!started) return fail(convert(started.error(), ctx));
    sz::Writer& writer = *started;
    // Encrypting names needs only the encryption part of a configuration, so it is built for one
    // thread and the rest is dropped. Without a password the flag has no effect.
    if (options.password && options.encrypt_names) {
        auto header = encoder_options(options, 1, false);
        if (!header) return fail(header.error());
        writer.encrypt_header(std::move(header->encryption));
    }
    const auto progress = create::ReadCounting::for_job(ctx);
    // All metadata and link targets are read before the first record is compressed, so an
    // unreadable item fails early.
    ZK_TRY(records, prepare_entries(items));

    CreateSummary summary;
    // Folders are left out of the entry count, and only files add to the byte total.
    for (const auto& item : items) {
        if (item.kind == 0) summary.bytes += item.size;
        if (item.kind != 1) ++summary.entries;
    }
    if (ctx.progress) ctx.progress->set_total(summary.bytes);
    ZK_CHECK(write_entries(writer, std::move(records), options, ctx, progress));
    // Finishing may still write through the buffer, so the flush has to follow it. The buffer
    // refers to the staged writer and is therefore destroyed first, and both are gone before the
    // commit.
    if (auto r = writer.finish(); !r) return fail(convert(r.error(), ctx));
    if (auto r = buffered->flush(); !r) return fail(Error::from_io(ctx, r.error()));
    buffered.reset();
    created.writer.reset();
    ZK_TRY(committed, std::move(created.output).commit());
    summary.paths = std::move(committed.paths);
    summary.size = committed.size;
    return summary;
}

}  // namespace arkiv::backend::sevenz
