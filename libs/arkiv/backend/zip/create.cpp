/*
 * Turns a list of gathered items into a ZIP archive and commits it only after every step has
 * succeeded. write_zip opens a staged output, has write_items add the entries, then has
 * finish_writer write the closing records before the flush and the commit. write_items settles one
 * Job for the whole run and goes through the items either one after another or in batches prepared
 * on the pool. Either way the calling thread alone touches the ZipWriter, so entries land in item
 * order whatever the pool's timing.
 */
#include "arkiv/backend/zip/create.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <variant>

#include "arkiv/backend/zip/structures.hpp"
#include "arkiv/create/counting.hpp"
#include "arkiv/create/staged.hpp"
#include "arkiv/create/store_masks.hpp"
#include "arkiv/create/stream_writer.hpp"
#include "arkiv/pool.hpp"

namespace arkiv::backend::zip {
namespace fs = std::filesystem;
using containers::zip::EntryOptions;
using containers::zip::PreparedEntry;
using containers::zip::WriteMethod;
using create::InputItem;

namespace {

// Indexed by the level after zip_method has capped it at 9, hence ten values: level 5 gives 10,
// level 9 gives 22, and levels 0 and 1 both give 1. A higher cap needs a longer table.
constexpr std::array<int, 10> ZSTD_LEVEL = {1, 1, 3, 5, 7, 10, 13, 16, 19, 22};

// Drops slashes at both ends and keeps the inner ones: "/a/b/" becomes "a/b", and a name of
// slashes alone becomes empty. entry_options relies on this to end a folder's name in exactly one
// slash.
std::string trimmed(std::string_view name) {
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    while (!name.empty() && name.back() == '/') name.remove_suffix(1);
    return std::string(name);
}

// The settings shared by all entries of a run. Pool threads read it at the same time, so it must
// not change once a batch has started. The password is only a view into the options' password,
// which has to outlive the job.
struct Job {
    ZipMethod method;
    std::optional<create::StoreMaskMatcher> store;
    containers::zip::Encryption encryption = containers::zip::Encryption::None;
    std::span<const uint8_t> password;
    uint32_t threads = 1;
};

// Item kinds are 0 for a file, 1 for a folder and 2 for a link. Both the pool and the one-by-one
// path get their options here, so an item's method, times and attributes do not depend on which
// path writes it. link_target is set only on success.
Result<EntryOptions> entry_options(const Job& job, const InputItem& item, std::optional<std::string>& link_target) {
    auto attributes = create::entry_attributes(item);
    if (!attributes) return fail(attributes.error());
    EntryOptions o;
    o.name = trimmed(item.name);
    if (item.kind == 1) o.name += '/';
    // An empty file is stored: some readers stop at the known size of 0 and report the few bytes an
    // empty compressed stream still takes as data past the end.
    const bool stored = item.kind != 0 || item.size == 0 || (job.store && job.store->matches(item.name));
    o.method = stored ? WriteMethod::Store : job.method.method;
    o.level = stored ? 0 : job.method.level;
    o.symlink = item.kind == 2;
    if (!o.symlink) o.external_attributes = attributes->word;
    link_target = attributes->link_target;
    std::optional<int64_t> seconds;
    if (item.modified) seconds = item.modified->seconds;
    const auto dos = containers::zip::dos_date_time(seconds);
    o.dos_time = dos.time;
    o.dos_date = dos.date;
    // The field holds signed 32-bit seconds, so times outside that range are held at its ends:
    // 2147483648 becomes 2147483647, where a bare cast would wrap to -2147483648, a date in 1901.
    if (seconds) o.unix_mtime = int32_t(std::clamp<int64_t>(*seconds, INT32_MIN, INT32_MAX));
    // Decided from the recorded size, before the data is read. A file that grows past the limit
    // afterwards no longer fits this choice, which is why prepare_small compares the two again.
    o.large = item.kind == 0 && item.size >= MAX32;
    // Folders carry no data to encrypt. A link does, its target, so it is encrypted like a file.
    if (item.kind != 1) o.encryption = job.encryption;
    o.threads = job.threads;
    return o;
}

Error zip_error(const OpContext& ctx, const InputItem& item, const containers::zip::Error& e) {
    using Kind = containers::zip::Error::Kind;
    // Outgrown and Io are picked out first because they need what map_error is not given: the
    // item's name for the message, and the context for the I/O error.
    if (e.kind() == Kind::Outgrown) return Error::backend(fmt::format("{} changed while compressing", item.name));
    if (e.kind() == Kind::Io) return Error::from_io(ctx, e.io_error());
    return map_error(e);
}

// A small file read into memory to its end (it may have changed since it was gathered), each read
// counted, reported and followed by the checkpoint.
codecs::io::IoResult<std::vector<uint8_t>> read_whole(codecs::io::File& file, uint64_t expected,
                                                      const create::ReadCounting& counting) {
    std::vector<uint8_t> data(size_t(expected) + 1);  // one byte more shows at once whether it grew
    size_t filled = 0;
    for (;;) {
        // A full buffer has to grow before the next read, since reading into an empty span would
        // return 0 and pass for the end of the file. With 10 bytes expected the buffer starts at
        // 11; a file that has grown to 15 fills it, doubles it to 22, and the next read brings the
        // last 4. The extra byte at the start also keeps the size from being 0, which doubling
        // could not enlarge.
        if (filled == data.size()) data.resize(data.size() * 2);
        auto got = file.read(std::span(data).subspan(filled));
        if (!got) return std::unexpected(got.error());
        // Comes before the test for the end, so the final read of 0 bytes passes the checkpoint as
        // well, even for an empty file.
        if (auto a = counting.account(*got); !a) return std::unexpected(a.error());
        if (*got == 0) break;
        filled += *got;
    }
    data.resize(filled);
    return data;
}

// An item that is not a file to be streamed, as a complete entry: folders and links carry their
// data (none, or the link target) with them.
Result<PreparedEntry> prepare_small(const Job& job, const InputItem& item, EntryOptions options,
                                    const std::optional<std::string>& link_target, const create::ReadCounting& counting,
                                    const OpContext& ctx) {
    // Stays empty for a folder, and for a link whose target is not known. Only write_batch brings
    // files here; write_item streams them.
    std::vector<uint8_t> data;
    if (item.kind == 2 && link_target) data.assign(link_target->begin(), link_target->end());
    if (item.kind == 0) {
        auto file = create::open_input_file(item.source);
        if (!file) return fail(Error::io(file.error()));
        auto read = read_whole(*file, item.size, counting);
        if (!read) return fail(Error::from_io(ctx, read.error()));
        data = std::move(*read);
        // The options were made for the recorded size. If the file has since reached MAX32 without
        // the large form, the job fails with the message that the file changed.
        if (data.size() >= MAX32 && !options.large) return fail(zip_error(ctx, item, containers::zip::Error::outgrown()));
    }
    auto prepared = containers::zip::prepare_entry(std::move(options), data, job.password);
    if (!prepared) return fail(zip_error(ctx, item, prepared.error()));
    return std::move(*prepared);
}

// Sequential mode's handling of one item: small things as complete entries, files streamed.
Result<void> write_item(containers::zip::ZipWriter& writer, const Job& job, const InputItem& item,
                        const create::ReadCounting& counting, const OpContext& ctx) {
    std::optional<std::string> link_target;
    auto options = entry_options(job, item, link_target);
    if (!options) return fail(options.error());
    if (item.kind != 0) {
        auto prepared = prepare_small(job, item, std::move(*options), link_target, counting, ctx);
        if (!prepared) return fail(prepared.error());
        if (auto a = writer.add_prepared(std::move(*prepared)); !a) return fail(zip_error(ctx, item, a.error()));
        return {};
    }
    // Files of every size are streamed here, so this path never holds a whole file's input in a
    // buffer of its own.
    auto file = create::open_input_file(item.source);
    if (!file) return fail(Error::io(file.error()));
    create::CountingFileReader reader(counting, std::move(*file));
    auto added = writer.add_stream(std::move(*options), reader, job.password);
    if (!added) return fail(zip_error(ctx, item, added.error()));
    return {};
}

// What the pool made of one item of a batch: a complete entry, or nothing (the item is written on
// the job's thread as sequential mode does), or the error that stops the job.
using Prepared = std::variant<std::monostate, PreparedEntry, Error>;

// Works in two phases. The pool fills one result slot per item, each index written by a single
// piece, so the slots need no lock. Once all pieces are done, the calling thread walks the slots
// in order and does all the writing.
Result<void> write_batch(containers::zip::ZipWriter& writer, const Job& job, std::span<const InputItem> batch,
                         uint32_t threads, const create::ReadCounting& counting, const OpContext& ctx) {
    std::vector<Prepared> results(batch.size());
    pool::for_each_piece(threads, batch.size(), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const InputItem& item = batch[i];
            // A cancelled piece leaves its remaining slots empty, just as a file meant for
            // streaming does. The writing loop therefore runs its checkpoint before it looks at a
            // slot.
            if (ctx.control->is_cancelled()) return;
            if (item.kind == 0 && item.size >= IN_MEMORY_LIMIT) continue;
            std::optional<std::string> link_target;
            auto options = entry_options(job, item, link_target);
            if (!options) {
                // An error is kept in its slot and the piece goes on with its other items. The
                // writing loop then reports the first error in item order, not the first in time.
                results[i] = options.error();
                continue;
            }
            auto prepared = prepare_small(job, item, std::move(*options), link_target, counting, ctx);
            if (prepared) results[i] = std::move(*prepared);
            else results[i] = prepared.error();
        }
    });
    for (size_t i = 0; i < batch.size(); ++i) {
        if (auto c = ctx.checkpoint(); !c) return c;
        ctx.progress->set_entry(batch[i].name);
        if (auto* error = std::get_if<Error>(&results[i])) return fail(std::move(*error));
        if (auto* entry = std::get_if<PreparedEntry>(&results[i])) {
            if (auto a = writer.add_prepared(std::move(*entry)); !a) return fail(zip_error(ctx, batch[i], a.error()));
            continue;
        }
        // The slot is empty: the file is at or above IN_MEMORY_LIMIT and is read and compressed
        // only now, at its place in the order.
        if (auto w = write_item(writer, job, batch[i], counting, ctx); !w) return w;
    }
    return {};
}

}  // namespace

Result<ZipMethod> zip_method(const CreateOptions& options) {
    // Levels above 9 count as 9. Level 0 means storing only for Automatic; Deflate and BZip2 asked
    // for by name raise it to 1. XZ and PPMd get a fixed 6 whatever level was asked for.
    const int level = std::min<int>(options.level, 9);
    switch (options.method) {
        case Method::Automatic:
            if (options.level == 0) return ZipMethod{WriteMethod::Store, 0};
            return ZipMethod{WriteMethod::Deflate, std::max(level, 1)};
        case Method::Store: return ZipMethod{WriteMethod::Store, 0};
        case Method::Deflate: return ZipMethod{WriteMethod::Deflate, std::max(level, 1)};
        case Method::Bzip2: return ZipMethod{WriteMethod::Bzip2, std::max(level, 1)};
        case Method::Lzma2: return ZipMethod{WriteMethod::Xz, 6};
        case Method::Ppmd: return ZipMethod{WriteMethod::Ppmd, 6};
        case Method::Zstd: return ZipMethod{WriteMethod::Zstd, ZSTD_LEVEL[size_t(level)]};
        default: break;
    }
    return fail(Error::unsupported_method(fmt::format("{} in zip", method_name(options.method))));
}

std::vector<std::pair<size_t, size_t>> cut_batches(std::span<const InputItem> items) {
    const auto streamed = [](const InputItem& item) { return item.kind == 0 && item.size >= IN_MEMORY_LIMIT; };
    std::vector<std::pair<size_t, size_t>> batches;
    size_t begin = 0;
    while (begin < items.size()) {
        // The first item is taken without any test, so each round moves forward by at least one
        // item and the loop ends.
        size_t end = begin + 1;
        // A file too large to hold in memory is streamed in a batch of its own, so that no batch holds
        // the entries compressed beside it while it streams.
        if (!streamed(items[begin])) {
            // The budget is tested before the next file is added, so the last one may carry it
            // past BATCH_BYTES: three files of 60 MiB make one batch of 180 MiB, because 120 is
            // still under 128. Folders and links add no bytes and are bounded by BATCH_ITEMS
            // alone.
            uint64_t budget = items[begin].kind == 0 ? items[begin].size : 0;
            while (end < items.size() && !streamed(items[end]) && budget < BATCH_BYTES && end - begin < BATCH_ITEMS) {
                if (items[end].kind == 0) budget += items[end].size;
                ++end;
            }
        }
        batches.emplace_back(begin, end);
        begin = end;
    }
    return batches;
}

Result<ItemsWritten> write_items(containers::zip::ZipWriter& writer, std::span<const InputItem> items,
                                 const CreateOptions& options, const OpContext& ctx) {
    auto method = zip_method(options);
    if (!method) return fail(method.error());
    Job job;
    job.method = *method;
    if (auto matcher = create::store_mask_matcher(options.store_masks); matcher) job.store = std::move(*matcher);
    if (options.password) {
        // An empty password is refused for the legacy encryption only, and before any entry is
        // written.
        if (options.zip_legacy && options.password->empty()) return fail(Error::wrong_password());
        job.encryption = options.zip_legacy ? containers::zip::Encryption::ZipCrypto : containers::zip::Encryption::Aes256;
        job.password = options.password->bytes();
    }
    const auto counting = create::ReadCounting::for_job(ctx);
    ItemsWritten written;
    uint64_t total = 0;
    for (const auto& item : items) {
        // Two sums are kept. The progress total covers files alone, as only their reads are
        // counted, while the summary includes links too: a folder, a file of 100 bytes and a link
        // of size 7 give a total of 100, but 2 entries and 107 bytes.
        if (item.kind == 0) total += item.size;
        if (item.kind == 1) continue;
        ++written.entries;
        written.bytes += item.size;
    }
    ctx.progress->set_total(total);

    const uint32_t threads = create::requested_threads(options, ctx);
    // A batch keeps finished entries in memory until they are written, which does not go together
    // with a memory limit. Without the parallel mode job.threads stays at 1.
    const bool parallel = threads >= 2 && !options.password && !ctx.memory_limit;
    if (parallel) {
        job.threads = threads;
        for (auto [begin, end] : cut_batches(items))
            if (auto b = write_batch(writer, job, items.subspan(begin, end - begin), threads, counting, ctx); !b)
                return fail(b.error());
    } else {
        for (const auto& item : items) {
            if (auto c = ctx.checkpoint(); !c) return fail(c.error());
            ctx.progress->set_entry(item.name);
            if (auto w = write_item(writer, job, item, counting, ctx); !w) return fail(w.error());
        }
    }
    return written;
}

// Call it once, after the last entry. No item belongs to an error at this point, so apart from I/O
// errors everything goes through map_error.
Result<void> finish_writer(containers::zip::ZipWriter& writer, std::span<const uint8_t> comment, const OpContext& ctx) {
    if (auto f = writer.finish(comment); !f) {
        if (f.error().kind() == containers::zip::Error::Kind::Io) return fail(Error::from_io(ctx, f.error().io_error()));
        return fail(map_error(f.error()));
    }
    return {};
}

Result<CreateSummary> write_zip(const fs::path& destination, std::span<const InputItem> items,
                                const CreateOptions& options, const OpContext& ctx) {
    if (auto c = ctx.checkpoint(); !c) return fail(c.error());
    auto staged = create::StagedOutput::create(destination, options.volumes());
    if (!staged) return fail(staged.error());

    ItemsWritten written;
    auto committed = [&]() -> Result<create::Committed> {
        create::BufferedSeekWriter buffered(*staged->writer);
        containers::zip::ZipWriter writer(buffered);
        std::span<const uint8_t> comment;
        if (options.comment)
            comment = {reinterpret_cast<const uint8_t*>(options.comment->data()), options.comment->size()};
        // Checked before the items are written, so that an unacceptable comment fails at once and
        // not after all the compression.
        if (auto c = containers::zip::check_comment(comment); !c) return fail(map_error(c.error()));
        auto w = write_items(writer, items, options, ctx);
        if (!w) return fail(w.error());
        written = *w;
        if (auto f = finish_writer(writer, comment, ctx); !f) return fail(f.error());
        // Has to follow finish_writer, whose records may still sit in the buffer; committing
        // without the flush could leave the archive without its end. The staged writer is then
        // released before the output is committed.
        if (auto f = buffered.flush(); !f) return fail(Error::from_io(ctx, f.error()));
        staged->writer.reset();
        return std::move(staged->output).commit();
    }();
    if (!committed) return fail(committed.error());
    CreateSummary s;
    s.entries = written.entries;
    s.bytes = written.bytes;
    s.size = committed->size;
    s.paths = std::move(committed->paths);
    return s;
}

}  // namespace arkiv::backend::zip
