/*
 * Creates a disk image in two passes: the complete ISO image goes to an unnamed spool file first,
 * then is read back chunk by chunk, compressed in parallel and written to a staged output. The
 * spool is needed because the chunks are cut from a finished image whose length is known. While
 * the chunks are written, a run is recorded for each; the block table, property list and trailer
 * are built from those runs and follow the data. The output is committed only after everything has
 * been written and flushed, and an error on the way returns before the commit.
 */
#include "arkiv/backend/dmg/write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "arkiv/backend/dmg/udif.hpp"
#include "arkiv/backend/iso/write.hpp"
#include "arkiv/create/staged.hpp"
#include "arkiv/create/stream_writer.hpp"
#include "arkiv/create/tempfile.hpp"
#include "arkiv/pool.hpp"
#include "codecs/try.hpp"
#include "codecs/zlib_chunk.hpp"

namespace arkiv::backend::dmg {
namespace fs = std::filesystem;
using codecs::io::File;
using codecs::io::IoError;
using codecs::io::IoResult;

namespace {

// Chunks read, compressed in parallel and written in order per round: enough to keep every thread
// busy, little enough that memory stays a few MiB.
constexpr size_t CHUNKS_PER_THREAD = 4;
// Bounds a round at 256 chunks of 64 KiB, 16 MiB of image data plus up to as much for compressed
// copies, however many threads are requested.
constexpr size_t MAX_CHUNKS_PER_ROUND = 256;

// One slot of a round. Slots and their buffers are reused by later rounds, so pack has to set zero
// and packed_length anew each time.
struct Chunk {
    std::vector<uint8_t> data;    // up to CHUNK bytes of the disk
    std::vector<uint8_t> packed;  // the zlib stream when it came out smaller
    size_t packed_length = 0;
    bool zero = false;
};

// Keeps calling pread because one call may deliver less than asked. A result shorter than out
// therefore means the end of the file, not a partial read.
IoResult<size_t> read_up_to(const File& file, std::span<uint8_t> out, uint64_t offset) {
    size_t filled = 0;
    while (filled < out.size()) {
        auto got = file.pread(out.subspan(filled), offset + filled);
        if (!got) return std::unexpected(got.error());
        if (*got == 0) break;
        filled += *got;
    }
    return filled;
}

// Runs on the pool's threads and changes nothing but its own chunk, so it needs no lock.
void pack(Chunk& chunk, bool compress, int level) {
    chunk.zero = std::all_of(chunk.data.begin(), chunk.data.end(), [](uint8_t b) { return b == 0; });
    chunk.packed_length = 0;
    // An empty chunk counts as zero and leaves here too, so the size() - 1 below cannot wrap
    // around.
    if (chunk.zero || !compress) return;
    // Only a stream shorter than the chunk is kept, so the output never needs more room than that.
    chunk.packed.resize(chunk.data.size() - 1);
    // A length of 0 tells write_chunks to store the chunk raw.
    chunk.packed_length = codecs::zlib_compress(chunk.data, level, chunk.packed);
}

// The spooled image as chunks into the output; the runs describing them and the data fork length.
Result<uint64_t> write_chunks(const File& spool, uint64_t image_length, codecs::io::Writer& out,
                              std::vector<uint8_t>& runs, const CreateOptions& options, const OpContext& ctx) {
    const bool compress = options.level != 0;
    const int level = std::min<int>(options.level, 9);
    const uint32_t threads = std::max<uint32_t>(1, create::requested_threads(options, ctx));
    // With 8 threads a round has 32 slots, 2 MiB of the image; from 64 threads on the upper bound
    // applies.
    std::vector<Chunk> round(std::min<size_t>(MAX_CHUNKS_PER_ROUND, size_t(threads) * CHUNKS_PER_THREAD));
    uint64_t position = 0, sector = 0, data_offset = 0;
    while (position < image_length) {
        size_t count = 0;
        for (; count < round.size() && position < image_length; ++count) {
            if (auto c = ctx.checkpoint(); !c) return fail(c.error());
            Chunk& chunk = round[count];
            chunk.data.resize(CHUNK);
            auto got = read_up_to(spool, chunk.data, position);
            if (!got) return fail(Error::io(got.error()));
            if (*got == 0) break;
            chunk.data.resize(*got);
            position += *got;
        }
        // Chunks may finish compressing in any order; the loop below goes through them by index
        // once all are packed, which keeps data and runs in disk order.
        pool::for_each_piece(threads, count, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) pack(round[i], compress, level);
        });
        for (size_t i = 0; i < count; ++i) {
            const Chunk& chunk = round[i];
            // Exact because write pads the image to whole sectors; a full chunk is 128 sectors.
            const uint64_t sectors = chunk.data.size() / DISK_SECTOR;
            if (chunk.zero) {
                // A zero run stores no bytes, so data_offset stays where it is while sector moves
                // on. If a chunk packed to 1000 bytes is followed by a zero chunk and a raw one,
                // their data offsets are 0, 1000 and 1000.
                push_run(runs, RUN_ZERO, sector, sectors, data_offset, 0);
            } else {
                // Zero length covers both level 0, where nothing was compressed, and a stream that
                // did not come out shorter.
                const bool packed = chunk.packed_length != 0;
                const auto stored = packed ? std::span<const uint8_t>(chunk.packed).first(chunk.packed_length)
                                           : std::span<const uint8_t>(chunk.data);
                if (auto w = out.write(stored); !w) return fail(Error::from_io(ctx, w.error()));
                push_run(runs, packed ? RUN_ZLIB : RUN_RAW, sector, sectors, data_offset, stored.size());
                data_offset += stored.size();
            }
            sector += sectors;
        }
        if (count < round.size() && position < image_length) break;  // the file ended early
    }
    return data_offset;
}

}  // namespace

IoResult<File> spool_file(const fs::path& folder) {
    int fd = -1;
    // O_EXCL together with O_TMPFILE forbids linking the file into the folder later, so it can
    // never gain a name.
    do fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) return File(fd);
    // These three errors are how a file system or kernel without O_TMPFILE answers, and lead to
    // the named file below; others, such as a full disk or missing permission, are returned.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return std::unexpected(IoError::from_errno(errno));
    auto named = create::create_unique_file(folder, ".spool-", 0600);
    if (!named) return std::unexpected(named.error());
    // The open descriptor keeps the data reachable after the name is gone, and the space is
    // released when the last descriptor closes.
    if (::unlink(named->path.c_str()) != 0) return std::unexpected(IoError::from_errno(errno));
    return std::move(named->file);
}

Result<CreateSummary> write(const fs::path& destination, std::span<const create::InputItem> items,
                            const CreateOptions& options, const OpContext& ctx) {
    if (auto c = ctx.checkpoint(); !c) return fail(c.error());
    // Beside the destination, not in the temporary folder: the whole image lands here, and the
    // temporary folder is often held in memory.
    auto spool = spool_file(create::parent_folder(destination));
    if (!spool) return fail(Error::io(spool.error()));

    iso::ImageTotals totals;
    uint64_t image_length = 0;
    {
        // The writer gets a descriptor of its own, so its end at the closing brace leaves spool
        // open for reading. Both refer to the same file, and pread ignores the offset they share.
        const int second = ::dup(spool->fd());
        if (second < 0) return fail(Error::io(IoError::from_errno(errno)));
        create::FileSeekWriter spool_writer{File(second)};
        create::BufferedSeekWriter buffered(spool_writer);
        ZK_TRY(written, iso::write(buffered, items, iso::volume_label(destination), ctx));
        totals = written;
        auto length = buffered.position();
        if (!length) return fail(Error::io(length.error()));
        // The block table counts whole 512-byte sectors, so a partial last one is filled up: a
        // tail of 100 bytes gets 412 zeros.
        if (const uint64_t tail = *length % DISK_SECTOR; tail != 0) {
            const std::vector<uint8_t> zeros(DISK_SECTOR - tail, 0);
            if (auto w = buffered.write(zeros); !w) return fail(Error::io(w.error()));
        }
        // Must come before size(), which would otherwise miss the bytes still in the buffer.
        if (auto f = buffered.flush(); !f) return fail(Error::io(f.error()));
        auto size = spool->size();
        if (!size) return fail(Error::io(size.error()));
        image_length = *size;
    }
    const uint64_t sectors = image_length / DISK_SECTOR;

    // Staged only now, so a failure while building the ISO image returns before any output has
    // been started.
    ZK_TRY(staged, create::StagedOutput::create(destination, options.volumes()));
    auto committed = [&]() -> Result<create::Committed> {
        create::BufferedSeekWriter out(*staged.writer);
        std::vector<uint8_t> runs;
        ZK_TRY(data_fork, write_chunks(*spool, image_length, out, runs, options, ctx));
        // The end run covers no sectors and stands at the end of both the disk and the data fork.
        // It has to be in runs before block_table counts them.
        push_run(runs, RUN_END, sectors, 0, data_fork, 0);
        const std::string xml = property_list(block_table(sectors, runs));
        const auto xml_bytes = std::span(reinterpret_cast<const uint8_t*>(xml.data()), xml.size());
        if (auto w = out.write(xml_bytes); !w) return fail(Error::from_io(ctx, w.error()));
        if (auto w = out.write(trailer(data_fork, xml.size(), sectors)); !w) return fail(Error::from_io(ctx, w.error()));
        if (auto f = out.flush(); !f) return fail(Error::from_io(ctx, f.error()));
        // The flush above has already passed everything on, so the writer can be released before
        // the commit; out must not be written to after this.
        staged.writer.reset();
        return std::move(staged.output).commit();
    }();
    if (!committed) return fail(committed.error());
    CreateSummary s;
    s.entries = totals.entries;
    s.bytes = totals.bytes;
    s.size = committed->size;
    s.paths = std::move(committed->paths);
    return s;
}

}  // namespace arkiv::backend::dmg
