/*
 * Rewrites a tar archive into a temporary file and puts it in place of the old one with a final
 * commit. The backend's entries and the requested changes make a plan; each member the plan keeps
 * gets rebuilt headers, a raw copy of its stored bytes and zero padding. The added items and the
 * end of the archive follow. Headers go through a buffered writer while raw copies go straight to
 * the file underneath, so the buffer has to be flushed before each copy.
 */
#include "arkiv/backend/tar/update.hpp"

#include <array>

#include "arkiv/archive.hpp"
#include "arkiv/backend/tar/backend.hpp"
#include "arkiv/backend/tar/create.hpp"
#include "arkiv/backend/tar/header_writer.hpp"
#include "arkiv/backend/tar/kept_member.hpp"
#include "arkiv/create/counting.hpp"
#include "arkiv/create/sink.hpp"
#include "arkiv/update/output.hpp"
#include "arkiv/update/raw_copy.hpp"
#include "codecs/try.hpp"

namespace arkiv::backend::tar {
namespace fs = std::filesystem;

Result<CreateSummary> update_tar(const fs::path& path, std::vector<update::UpdateOp> changes, CreateOptions options,
                                 const OpContext& ctx) {
    ZK_CHECK(ctx.checkpoint());
    ZK_TRY(detection, volume::detect(path));
    if (detection.format != Format::Tar) return fail(Error::unsupported(detection.format, "updating archives"));
    // A set with a single member passes and is updated like an ordinary archive.
    if (detection.volumes && detection.volumes->members.size() >= 2)
        return fail(Error::unsupported(Format::Tar, "updating multi-volume archives"));
    ZK_TRY(locked, update::LockedArchive::open(path));
    ZK_TRY(backend, TarBackend::create(ArchiveSource::file(path), path, Format::Tar, ctx));
    const auto entries = backend->entries();
    const auto& locations = backend->locations();
    const update::UpdatePlan plan = update::plan(entries, changes, options.update_mode);

    const auto counting = create::ReadCounting::for_job(ctx);
    ZK_TRY(out, update::temp_file_beside(path));
    create::BufferedSeekWriter buffered(out.writer());
    auto write = [&](std::span<const uint8_t> bytes) -> Result<void> {
        if (auto w = buffered.write(bytes); !w) return fail(Error::from_io(ctx, w.error()));
        return {};
    };
    static constexpr std::array<uint8_t, RECORD> ZEROS{};
    CreateSummary summary;
    for (const auto& entry : entries) {
        ZK_CHECK(ctx.checkpoint());
        if (!plan.kept(entry.index)) continue;
        const EntryLocation& where = locations[entry.index];
        // Reads the old headers at the place the backend noted for this entry; locations is
        // indexed by entry.index, not by the position among the kept members.
        ZK_TRY(member, read_stored_member(locked.file(), where.header_offset, locked.size()));
        const std::string* renamed = plan.renamed(entry.index);
        std::string name = renamed ? *renamed : entry.name;
        // Applies to old and new names alike, so a folder's name must come here without its slash.
        if (entry.is_folder()) name += '/';
        const uint64_t stored = entry.packed_size.value_or(0);
        std::optional<std::string> link;
        if (entry.is_link()) link = entry.link_target.value_or("");
        ZK_CHECK(write(rebuilt_headers(member, name, link, stored)));
        // What lies between the header and the data (GNU sparse extension blocks), then the data.
        if (where.data_offset < member.after_header) return fail(Error::corrupt("tar member headers changed since the archive was read"));
        // Unsigned, hence the check above. With headers ending at 1024, data at 1536 and 700
        // stored bytes, one copy takes 512 + 700 = 1212 bytes.
        const uint64_t length = where.data_offset - member.after_header + stored;
        if (length > 0) {
            // copy_raw writes to out.file() past the buffer; without the flush this member's
            // headers would not yet be in the file.
            if (auto f = buffered.flush(); !f) return fail(Error::from_io(ctx, f.error()));
            ZK_CHECK(update::copy_raw(locked.file(), member.after_header, length, out.file(), counting, ctx));
        }
        // Fills the last record so that the next header starts on a record boundary. With a RECORD
        // of 512, a length of 1212 leaves a tail of 188 and takes 324 zeros.
        if (const size_t tail = size_t(length % RECORD); tail != 0) ZK_CHECK(write(std::span(ZEROS).first(RECORD - tail)));
        if (!entry.is_folder()) ++summary.entries;
    }
    ZK_CHECK(write_tar_items(buffered, plan.adds, ctx, counting));
    ZK_CHECK(write_tar_end(buffered, ctx));
    if (auto f = buffered.flush(); !f) return fail(Error::from_io(ctx, f.error()));
    ZK_TRY(size, std::move(out).commit(path, locked.permissions()));
    // Kept members count as entries but add nothing to bytes: two kept files and one added file of
    // 10 bytes give 3 entries and 10 bytes.
    for (const auto& item : plan.adds) {
        if (item.kind == 1) continue;
        ++summary.entries;
        summary.bytes += item.size;
    }
    summary.paths = {path};
    summary.size = size;
    return summary;
}

}  // namespace arkiv::backend::tar
