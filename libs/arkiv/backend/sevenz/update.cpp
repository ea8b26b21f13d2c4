#include "arkiv/backend/sevenz/update.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "arkiv/archive.hpp"
#include "arkiv/backend/common/password.hpp"
#include "arkiv/backend/sevenz/backend.hpp"
#include "arkiv/backend/sevenz/create.hpp"
#include "arkiv/backend/sevenz/encoder_options.hpp"
#include "arkiv/create/counting.hpp"
#include "arkiv/create/sink.hpp"
#include "arkiv/create/tempfile.hpp"
#include "arkiv/update/output.hpp"
#include "arkiv/update/raw_copy.hpp"
#include "arkiv/update/spool.hpp"
#include "codecs/try.hpp"

namespace arkiv::backend::sevenz {
namespace fs = std::filesystem;
namespace sz = containers::sevenz;
namespace io = codecs::io;

namespace {

constexpr size_t SPOOL_PIECE = 1 << 20;
// What the decoding of a partly kept block, and later the coders of the recompression, may hold at
// once, so that either with the rest of the update (buffers, header, the process itself) stays under
// about 512 MiB whatever the block's size and the thread count: the LZMA2 pieces of a large block
// are decoded fewer at a time, and multi-threaded LZMA2 runs fewer threads when each thread's
// encoder, chunk and piece would pass it.
constexpr uint64_t CODER_BUDGET = 384ull << 20;

// The entries of each block, in archive order.
std::vector<std::vector<uint32_t>> entries_by_block(const sz::Database& db) {
    std::vector<std::vector<uint32_t>> members(db.blocks.size());
    for (uint32_t i = 0; i < db.entry_block.size(); ++i)
        if (db.entry_block[i] && *db.entry_block[i] < members.size()) members[*db.entry_block[i]].push_back(i);
    return members;
}

// The entry as it is written again: its stored name unless renamed, its times, attributes and flags.
sz::NewEntry carried_entry(const sz::Entry& old, const update::UpdatePlan& plan, uint32_t index) {
    sz::NewEntry e;
    const std::string* renamed = plan.renamed(index);
    e.name = renamed ? *renamed : old.name;
    e.has_data = old.has_data;
    e.folder = old.folder;
    e.modified = old.modified;
    e.created = old.created;
    e.accessed = old.accessed;
    e.attributes = old.attributes;
    e.size = old.size;
    e.anti = old.anti;
    return e;
}

// The block's stored form, checked against the archive's bookkeeping and the file's length.
Result<sz::RawBlock> raw_block(const sz::Database& db, uint32_t b, std::span<const uint32_t> members,
                               uint64_t file_size, uint64_t& packed_offset) {
    if (b >= db.blocks.size()) return fail(Error::corrupt(fmt::format("push_raw_block: no block {}", b)));
    const sz::Block& block = db.blocks[b];
    const uint64_t first = block.first_pack_stream, count = block.inputs.size();
    if (first > db.pack_sizes.size() || count > db.pack_sizes.size() - first || db.pack_offsets.size() != db.pack_sizes.size())
        return fail(Error::corrupt(fmt::format("push_raw_block: block {} is missing from the stream map", b)));
    if (members.size() != block.entry_count)
        return fail(Error::corrupt(
            fmt::format("push_raw_block: block {} has {} entries for {} sub-streams", b, members.size(), block.entry_count)));
    sz::RawBlock raw;
    raw.block = block;
    for (uint32_t i : members) {
        if (!db.entries[i].crc) return fail(Error::corrupt(fmt::format("push_raw_block: block {} has an entry without a CRC", b)));
        raw.entry_sizes.push_back(db.entries[i].size);
        raw.entry_crcs.push_back(*db.entries[i].crc);
    }
    packed_offset = count ? db.pack_offsets[first] : 0;
    uint64_t end = packed_offset;
    for (uint64_t s = first; s < first + count; ++s) {
        // The streams of a block lie one after another; that is how they are copied.
        if (db.pack_offsets[s] != end || db.pack_sizes[s] > UINT64_MAX - end)
            return fail(Error::corrupt(fmt::format("push_raw_block: block {} lies past the end of any file", b)));
        end += db.pack_sizes[s];
        raw.pack_sizes.push_back(db.pack_sizes[s]);
    }
    if (end > file_size) return fail(Error::corrupt(fmt::format("push_raw_block: block {} is truncated", b)));
    return raw;
}

// The password of the archive's encrypted blocks: asked for until an answer decodes the block whose
// first entry is smallest through that entry, whose CRC then matches.
Result<Password> blocks_password(const ArchiveSource& source, const sz::Database& db,
                                 const std::vector<std::vector<uint32_t>>& members, const std::string& label,
                                 const OpContext& ctx) {
    std::optional<uint32_t> probe;
    const auto first_size = [&](uint32_t b) { return db.entries[members[b].front()].size; };
    for (uint32_t b = 0; b < members.size(); ++b)
        if (db.blocks[b].encrypted() && !members[b].empty() && (!probe || first_size(b) < first_size(*probe)))
            probe = b;
    if (!probe) return fail(Error::password_required());
    common::PasswordSupply passwords(ctx, label, std::nullopt);
    while (passwords.ask()) {
        ZK_CHECK(ctx.checkpoint());
        DecodeSetup setup(passwords.current(), ctx);
        auto reader = reopen_source(source, 0);
        if (!reader) return fail(Error::io(reader.error()));
        auto visit = [&](uint32_t, io::Reader& data) -> sz::Result<sz::Step> {
            io::CountingWriter discard;
            if (auto n = io::copy_all(data, discard); !n) return sz::fail(sz::Error::from_io(n.error()));
            return sz::Step::Stop;
        };
        auto decoded = sz::decode_block(**reader, db, *probe, setup.options, visit);
        if (decoded) return *passwords.take();
        // A wrong key shows as any kind of damage; only these say nothing about the password.
        Error e = map_error(decoded.error());
        if (e.tag() == Error::Tag::Cancelled || e.tag() == Error::Tag::Io) return fail(std::move(e));
    }
    return fail(passwords.give_up());
}

uint32_t decode_threads(const CreateOptions& options, const OpContext& ctx) {
    if (options.threads) return std::max<uint32_t>(*options.threads, 1);
    return ctx.thread_count();
}

}  // namespace

Result<CreateSummary> update_sevenz(const fs::path& path, std::vector<update::UpdateOp> changes, CreateOptions options,
                                    const OpContext& ctx) {
    ZK_CHECK(ctx.checkpoint());
    ZK_TRY(detection, volume::detect(path));
    if (detection.volumes && detection.volumes->members.size() >= 2)
        return fail(Error::unsupported(Format::SevenZip, "updating multi-volume archives"));
    ZK_TRY(locked, update::LockedArchive::open(path));
    ZK_TRY(opened, open_source(ArchiveSource::file(path), ctx));
    if (opened.start != 0) return fail(Error::unsupported(Format::SevenZip, "updating self-extracting archives"));
    const std::string label = path.string();
    ZK_TRY(header, read_header(opened.source, 0, label, ctx));
    const sz::Database& db = header.database;
    const std::vector<Entry> entries = build_entries(db, label);
    const update::UpdatePlan plan = update::plan(entries, changes, options.update_mode);
    const auto members = entries_by_block(db);

    std::optional<Password> decode_password = header.password ? header.password : options.password;
    bool decodes_encrypted = false, encrypted_blocks = false;
    for (uint32_t b = 0; b < members.size(); ++b) {
        const auto kept = std::count_if(members[b].begin(), members[b].end(), [&](uint32_t i) { return plan.kept(i); });
        if (!db.blocks[b].encrypted()) continue;
        encrypted_blocks = true;
        if (kept > 0 && size_t(kept) < members[b].size()) decodes_encrypted = true;
    }
    // Survivors of an encrypted block are decoded, and new data beside encrypted data is encrypted
    // too: both need the archive's own password.
    if (!decode_password && (decodes_encrypted || (encrypted_blocks && !plan.adds.empty()))) {
        ZK_TRY(password, blocks_password(opened.source, db, members, label, ctx));
        decode_password = std::move(password);
    }
    CreateOptions o = options.clone();
    if (!o.password) o.password = decode_password;
    // An encrypted header stays encrypted, whichever password the new archive is written with.
    if (o.password && header.names_encrypted) o.encrypt_names = true;

    ZK_TRY(out, update::temp_file_beside(path));
    create::BufferedSeekWriter buffered(out.writer());
    SeekArchiveOutput output(buffered);
    auto started = sz::Writer::start(output);
    if (!started) return fail(convert(started.error(), ctx));
    sz::Writer& writer = *started;
    if (o.password && o.encrypt_names) {
        ZK_TRY(header_coder, encoder_options(o, 1, false));
        writer.encrypt_header(std::move(header_coder.encryption));
    }

    if (auto again = reopen_source(opened.source, 0); !again) return fail(Error::io(again.error()));
    int second = ::fcntl(locked.file().fd(), F_DUPFD_CLOEXEC, 0);
    if (second < 0) return fail(Error::io(io::IoError::from_errno(errno)));
    io::FileReader archive(std::make_shared<const io::File>(second));
    const auto counting = create::ReadCounting::for_job(ctx);

    DecodeSetup setup(decode_password, ctx);
    setup.options.threads = decode_threads(options, ctx);
    setup.options.parallel_budget = CODER_BUDGET;
    std::shared_ptr<update::Spool> spool;
    std::vector<EntryRecord> survivors;
    CreateSummary summary;
    // Blocks kept whole that lie one after another in the old archive are copied as one run; the
    // run is copied before anything else is written to the new one.
    uint64_t run_offset = 0, run_length = 0;
    auto copy_run = [&]() -> Result<void> {
        if (run_length == 0) return {};
        if (auto f = buffered.flush(); !f) return fail(Error::from_io(ctx, f.error()));
        ZK_CHECK(update::copy_raw(locked.file(), run_offset, run_length, out.file(), counting, ctx));
        run_length = 0;
        return {};
    };
    for (uint32_t b = 0; b < members.size(); ++b) {
        ZK_CHECK(ctx.checkpoint());
        const auto& in_block = members[b];
        const size_t kept = size_t(std::count_if(in_block.begin(), in_block.end(), [&](uint32_t i) { return plan.kept(i); }));
        if (kept == 0) continue;
        summary.entries += kept;
        if (kept == in_block.size()) {
            uint64_t offset = 0;
            ZK_TRY(raw, raw_block(db, b, in_block, locked.size(), offset));
            uint64_t length = 0;
            for (uint64_t s : raw.pack_sizes) length += s;
            if (run_length > 0 && offset != run_offset + run_length) ZK_CHECK(copy_run());
            if (run_length == 0) run_offset = offset;
            run_length += length;
            std::vector<sz::NewEntry> carried;
            for (uint32_t i : in_block) carried.push_back(carried_entry(db.entries[i], plan, i));
            if (auto r = writer.adopt_raw_block(std::move(carried), raw); !r) return fail(convert(r.error(), ctx));
            continue;
        }
        // Partly kept: decoded once, front to back; survivors go to the spool, the rest is passed over.
        if (!spool) {
            auto created = update::Spool::create(create::parent_folder(path), decode_password.has_value());
            if (!created) return fail(Error::io(created.error()));
            spool = std::move(*created);
        }
        uint64_t decoded = 0;
        std::vector<uint8_t> piece(SPOOL_PIECE);
        auto visit = [&](uint32_t index, io::Reader& data) -> sz::Result<sz::Step> {
            const bool keep = plan.kept(index);
            const uint64_t offset = spool->size();
            uint64_t size = 0;
            for (;;) {
                auto n = data.read(piece);
                if (!n) return std::unexpected(sz::Error::io(n.error()));
                if (*n == 0) break;
                size += *n;
                if (keep)
                    if (auto w = spool->append(std::span(piece).first(*n)); !w) return std::unexpected(sz::Error::io(w.error()));
                if (auto a = counting.account(*n); !a) return std::unexpected(sz::Error::io(a.error()));
            }
            decoded += size;
            if (keep) {
                EntryRecord record;
                record.entry = carried_entry(db.entries[index], plan, index);
                record.entry.size = size;
                record.source = SpoolSlice{spool, offset};
                record.source_size = size;
                survivors.push_back(std::move(record));
            }
            return sz::Step::Continue;
        };
        if (auto r = sz::decode_block(archive, db, b, setup.options, visit); !r) return fail(convert(r.error(), ctx));
        if (decoded != db.blocks[b].unpack_size())
            return fail(Error::corrupt("decoded block size does not match its declared size"));
    }
    ZK_CHECK(copy_run());
    for (uint32_t i = 0; i < db.entries.size(); ++i) {
        if (db.entry_block[i] || !plan.kept(i)) continue;
        writer.add_empty(carried_entry(db.entries[i], plan, i));
        if (!db.entries[i].folder) ++summary.entries;
    }
    // Survivors count as compressed again: set aside after the raw copies, they are read once more.
    uint64_t added_bytes = 0;
    for (const auto& item : plan.adds)
        if (item.kind == 0) added_bytes += item.size;
    ctx.progress->set_total(added_bytes);
    ZK_TRY(records, prepare_entries(plan.adds));
    for (const auto& item : plan.adds)
        if (item.kind != 1) ++summary.entries;
    summary.bytes = added_bytes;
    survivors.insert(survivors.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
    ZK_CHECK(write_entries(writer, std::move(survivors), o, ctx, create::ReadCounting::for_job(ctx), CODER_BUDGET));
    if (auto r = writer.finish(); !r) return fail(convert(r.error(), ctx));
    if (auto f = buffered.flush(); !f) return fail(Error::from_io(ctx, f.error()));
    ZK_TRY(size, std::move(out).commit(path, locked.permissions()));
    summary.paths = {path};
    summary.size = size;
    return summary;
}

}  // namespace arkiv::backend::sevenz
