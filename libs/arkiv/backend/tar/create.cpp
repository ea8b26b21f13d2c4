/*
 * Turns a list of input items into a plain tar file or a compressed stream, and publishes the
 * result only when every step has succeeded. Each item passes from write_tar_records to
 * write_item, which writes a header and, for a file, its data and padding. Output flows through an
 * optional hand-off writer and an encoder, or directly, into a buffered writer over a staged
 * output. These layers must be finished from the outermost inwards: feed, encoder, buffer, then
 * commit. One copy buffer and one read counting object are shared by the items of a run.
 */
#include "arkiv/backend/tar/create.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "arkiv/backend/common/output.hpp"
#include "arkiv/backend/tar/header_writer.hpp"
#include "arkiv/create/hand_off.hpp"
#include "arkiv/create/staged.hpp"
#include "arkiv/create/stream_writer.hpp"

namespace arkiv::backend::tar {
namespace fs = std::filesystem;
using create::InputItem;

namespace {

// Caps both a single read and the shared copy buffer at 1 MiB. A 2.5 MiB file therefore takes at
// least three reads.
constexpr size_t COPY_BUFFER = 1 << 20;

// A missing time and a time before 1970 both become 0, so callers can convert the result to an
// unsigned value without a negative number turning into a huge one.
int64_t mtime_of(const InputItem& item) { return item.modified ? std::max<int64_t>(item.modified->seconds, 0) : 0; }

uint32_t mode_of(const InputItem& item, const create::EntryAttributes& attributes) {
    if (item.kind == 2) return 0777;
    const bool folder = item.kind == 1;
    if (!attributes.has_attributes) {
        if (attributes.word & create::ATTRIBUTE_READ_ONLY) return 0444;
        return 0644;
    }
    // The upper 16 bits of the attribute word hold a Unix mode. The mask keeps the permission,
    // setuid, setgid and sticky bits and drops the file type: 0x81A40000 gives 0100644, then 0644.
    uint32_t mode = (attributes.word >> 16) & 07777;
    // Zero permission bits are treated as not recorded, since an entry extracted with mode 0 could
    // not be opened by its owner.
    if (mode == 0) mode = folder ? 0755 : 0644;
    // Clears the three write bits and leaves the others alone: 0755 becomes 0555, and 0644 becomes
    // 0444.
    if (attributes.word & create::ATTRIBUTE_READ_ONLY) mode &= 07555;
    return mode;
}

// Strips every slash at both ends, so "/a/b/" becomes "a/b" and the stored name is relative.
// write_item relies on this when it adds exactly one slash to a folder's name. A name made only of
// slashes comes out empty.
std::string trimmed(std::string_view name) {
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    while (!name.empty() && name.back() == '/') name.remove_suffix(1);
    return std::string(name);
}

Error changed(const InputItem& item) { return Error::backend(fmt::format("{} changed while compressing", item.name)); }

// Exactly `size` bytes of the file: a header already holds that length. With a hand-off writer the
// data is read straight into its pieces; otherwise through the caller's copy buffer, kept from file
// to file and grown only as far as the largest file needs (up to 1 MiB), so that many small files do
// not each allocate and clear a whole buffer.
Result<void> copy_exactly(codecs::io::Writer& out, create::HandOffWriter* in_place, const InputItem& item,
                          std::shared_ptr<const codecs::io::File> file, uint64_t size, const OpContext& ctx,
                          const create::ReadCounting& counting, std::vector<uint8_t>& buffer) {
    codecs::io::FileReader reader(std::move(file));
    // Bounds the reads to the promised length, so bytes appended to the file after its size was
    // taken never reach the archive.
    create::BoundedCountingReader limited(reader, size, counting);
    // After this the buffer holds at least min(size, 1 MiB) bytes, which is what makes first(want)
    // below valid. If a 10 KiB file is followed by a 3 KiB one, the second reuses the 10 KiB
    // buffer. An empty file allocates nothing and skips the loop.
    if (!in_place && buffer.size() < COPY_BUFFER && buffer.size() < size)
        buffer.resize(size_t(std::min<uint64_t>(size, COPY_BUFFER)));
    uint64_t copied = 0;
    while (copied < size) {
        const size_t want = size_t(std::min<uint64_t>(size - copied, COPY_BUFFER));
        const std::span<uint8_t> into = in_place ? in_place->room(want) : std::span(buffer).first(want);
        auto got = limited.read(into);
        // An interrupted read has delivered nothing, so it is simply tried again; copied is
        // unchanged.
        if (!got && got.error().kind() == codecs::io::IoKind::Interrupted) continue;
        if (!got) return fail(Error::from_io(ctx, got.error()));
        // End of file before size bytes means the file shrank. Carrying on would leave the
        // header's length larger than the data, and a reader would take the next header for file
        // content.
        if (*got == 0) return fail(changed(item));
        // A read may return less than asked for, so only the bytes received are passed on; the
        // loop asks for the rest.
        auto w = in_place ? in_place->filled(*got) : out.write(into.first(*got));
        if (!w) return fail(Error::from_io(ctx, w.error()));
        copied += *got;
    }
    return {};
}

// The file's data, exactly `size` bytes of it, padded to a whole record.
Result<void> copy_file_data(codecs::io::Writer& out, create::HandOffWriter* in_place, const InputItem& item,
                            std::shared_ptr<const codecs::io::File> file, uint64_t size, const OpContext& ctx,
                            const create::ReadCounting& counting, std::vector<uint8_t>& buffer) {
    if (auto c = copy_exactly(out, in_place, item, std::move(file), size, ctx, counting, buffer); !c) return c;
    static constexpr std::array<uint8_t, RECORD> ZEROS{};
    // Headers start on record boundaries, so a partial last record is filled with zeros. With
    // tar's 512-byte records, 1300 bytes leave a tail of 276 and need 236 more. A length that is
    // already a multiple, zero included, gets no padding.
    if (const size_t tail = size_t(size % RECORD); tail != 0)
        if (auto w = out.write(std::span(ZEROS).first(RECORD - tail)); !w) return fail(Error::from_io(ctx, w.error()));
    return {};
}

// `in_place`, when given, is `out` itself: file data is then read straight into its pieces.
Result<void> write_item(codecs::io::Writer& out, create::HandOffWriter* in_place, const InputItem& item,
                        const OpContext& ctx, const create::ReadCounting& counting, std::vector<uint8_t>& buffer) {
    // Kind 1 is written as a folder and kind 2 as a symbolic link, both as headers without data;
    // any other kind is opened and copied as a file.
    auto attributes = create::entry_attributes(item);
    if (!attributes) return fail(attributes.error());
    HeaderFields h;
    h.name = trimmed(item.name);
    h.mode = mode_of(item, *attributes);
    h.mtime = mtime_of(item);
    auto write_header = [&]() -> Result<void> {
        if (auto w = out.write(header_records(h)); !w) return fail(Error::from_io(ctx, w.error()));
        return {};
    };
    if (item.kind == 1) {
        h.name += '/';
        h.type = '5';
        return write_header();
    }
    if (item.kind == 2) {
        h.type = '2';
        h.link_target = attributes->link_target.value_or("");
        return write_header();
    }
    // The file is opened and measured before its header is written, because the header comes first
    // in the stream and must carry the length of this very handle, not the size listed in the
    // item.
    auto file = create::open_input_file(item.source);
    if (!file) return fail(Error::io(file.error()));
    auto size = file->size();
    if (!size) return fail(Error::io(size.error()));
    h.size = *size;
    if (auto w = write_header(); !w) return w;
    return copy_file_data(out, in_place, item, std::make_shared<const codecs::io::File>(std::move(*file)), *size, ctx,
                          counting, buffer);
}

// Sums the sizes listed in the items, without opening anything, so it can set the progress total
// before the first file is read. Folders and links add nothing.
uint64_t total_file_bytes(std::span<const InputItem> items) {
    uint64_t total = 0;
    for (const auto& item : items)
        if (item.kind == 0) total += item.size;
    return total;
}

CreateSummary tar_summary(std::span<const InputItem> items, create::Committed committed) {
    CreateSummary s;
    // Folders are left out of the entry count, while links are included: two files, one link and
    // three folders count as 3.
    for (const auto& item : items)
        if (item.kind != 1) ++s.entries;
    s.bytes = total_file_bytes(items);
    s.size = committed.size;
    s.paths = std::move(committed.paths);
    return s;
}

// The way into a stream's encoder: with more than one thread through a hand-off writer, so that
// reading the inputs overlaps with compressing them (and with writing the output), else the encoder
// itself.
class Feed {
public:
    // The stream is held by reference and must outlive the Feed. Call finish() here before
    // finishing the encoder, or data still held by the hand-off writer would miss the end of the
    // stream.
    Feed(create::StreamWriter& stream, const CreateOptions& options, const OpContext& ctx) : stream_(stream) {
        if (create::requested_threads(options, ctx) > 1) hand_off_.emplace(stream);
    }
    codecs::io::Writer& writer() { return hand_off_ ? static_cast<codecs::io::Writer&>(*hand_off_) : stream_; }
    // The hand-off writer when there is one, for data read in place.
    create::HandOffWriter* in_place() { return hand_off_ ? &*hand_off_ : nullptr; }
    // Every byte written into the encoder, or the first error in doing so.
    codecs::io::IoResult<void> finish() { return hand_off_ ? hand_off_->finish() : codecs::io::IoResult<void>{}; }

private:
    create::StreamWriter& stream_;
    std::optional<create::HandOffWriter> hand_off_;
};

// Flushes the buffered writer and the staged writer, releases the writer and commits.
Result<create::Committed> commit(create::StagedOutput::Created& staged, create::BufferedSeekWriter& buffered,
                                 const OpContext& ctx) {
    if (auto f = buffered.flush(); !f) return fail(Error::from_io(ctx, f.error()));
    // The buffered writer was built on this writer, so nothing may be written through it from here
    // on.
    staged.writer.reset();
    return std::move(staged.output).commit();
}

// The tar records of the items (not the end), with file data read in place when `in_place` is `out`.
Result<void> write_tar_records(codecs::io::Writer& out, create::HandOffWriter* in_place, std::span<const InputItem> items,
                               const OpContext& ctx, const create::ReadCounting& counting) {
    // Stays empty when data is read in place, since copy_exactly then uses the hand-off writer's
    // own room.
    std::vector<uint8_t> buffer;
    for (const auto& item : items) {
        // Checked before every item, so a stopped run ends here without writing that item's
        // header.
        if (auto c = ctx.checkpoint(); !c) return c;
        ctx.progress->set_entry(item.name);
        if (auto w = write_item(out, in_place, item, ctx, counting, buffer); !w) return w;
    }
    return {};
}

}  // namespace

// Passes no hand-off writer, because out may be any kind of writer; file data then goes through
// the copy buffer.
Result<void> write_tar_items(codecs::io::Writer& out, std::span<const InputItem> items, const OpContext& ctx,
                             const create::ReadCounting& counting) {
    return write_tar_records(out, nullptr, items, ctx, counting);
}

Result<void> write_tar_end(codecs::io::Writer& out, const OpContext& ctx) {
    static constexpr std::array<uint8_t, 2 * RECORD> END{};
    if (auto w = out.write(END); !w) return fail(Error::from_io(ctx, w.error()));
    return {};
}

// The end records follow only if every item was written. An empty list yields an archive of end
// records alone.
Result<void> write_tar_stream(codecs::io::Writer& out, std::span<const InputItem> items, const OpContext& ctx,
                              const create::ReadCounting& counting) {
    if (auto w = write_tar_items(out, items, ctx, counting); !w) return w;
    return write_tar_end(out, ctx);
}

Result<CreateSummary> write_tar(const fs::path& destination, std::span<const InputItem> items,
                                const CreateOptions& options, const OpContext& ctx) {
    if (auto c = ctx.checkpoint(); !c) return fail(c.error());
    auto staged = create::StagedOutput::create(destination, options.volumes());
    if (!staged) return fail(staged.error());
    // Gathers every failure into one result. An early return skips commit, so the staged output is
    // not published.
    auto committed = [&]() -> Result<create::Committed> {
        create::BufferedSeekWriter buffered(*staged->writer);
        const auto counting = create::ReadCounting::for_job(ctx);
        ctx.progress->set_total(total_file_bytes(items));
        if (auto w = write_tar_stream(buffered, items, ctx, counting); !w) return fail(w.error());
        return commit(*staged, buffered, ctx);
    }();
    if (!committed) return fail(committed.error());
    return tar_summary(items, std::move(*committed));
}

Result<CreateSummary> write_compressed_stream(const fs::path& destination, std::span<const InputItem> items,
                                              const CreateOptions& options, const OpContext& ctx) {
    if (auto c = ctx.checkpoint(); !c) return fail(c.error());
    auto format = format_from_index(options.format);
    if (!format) return fail(Error::unknown_format());
    // Checked before any output is staged. Passing also guarantees exactly one item of kind 0,
    // which makes items[0] below valid.
    if (!options.tar_wrap) {
        if (items.size() > 1) return fail(Error::unsupported(*format, "storing more than one file without tar"));
        if (items.empty() || items[0].kind != 0) return fail(Error::unsupported(*format, "compressing a non-file"));
    }
    auto staged = create::StagedOutput::create(destination, options.volumes());
    if (!staged) return fail(staged.error());
    const auto counting = create::ReadCounting::for_job(ctx);
    uint64_t read = 0;
    auto committed = [&]() -> Result<create::Committed> {
        create::BufferedSeekWriter buffered(*staged->writer);
        if (options.tar_wrap) {
            // A tar has no single source file, so the encoder gets no name, time or size.
            auto stream = create::StreamWriter::create(buffered, options, ctx, std::nullopt);
            if (!stream) return fail(stream.error());
            ctx.progress->set_total(total_file_bytes(items));
            Feed feed(**stream, options, ctx);
            if (auto w = write_tar_records(feed.writer(), feed.in_place(), items, ctx, counting); !w)
                return fail(w.error());
            if (auto w = write_tar_end(feed.writer(), ctx); !w) return fail(w.error());
            // The hand-off writer must deliver its last bytes, the end records among them, before
            // the encoder closes its stream; only then does commit flush what the encoder
            // produced.
            if (auto f = feed.finish(); !f) return fail(Error::from_io(ctx, f.error()));
            if (auto f = (*stream)->finish(); !f) return fail(Error::from_io(ctx, f.error()));
            return commit(*staged, buffered, ctx);
        }
        const InputItem& item = items[0];
        auto file = create::open_input_file(item.source);
        if (!file) return fail(Error::io(file.error()));
        auto size = file->size();
        if (!size) return fail(Error::io(size.error()));
        create::StreamInput input;
        const std::string_view name = item.name;
        // Keeps only the part after the last slash: in "docs/a.txt" the slash is at 4, so the name
        // starts at 5 and is "a.txt". A name without a slash is kept whole.
        input.name = std::string(name.substr(name.rfind('/') == std::string_view::npos ? 0 : name.rfind('/') + 1));
        input.modified = uint32_t(uint64_t(mtime_of(item)));
        input.size = *size;
        auto stream = create::StreamWriter::create(buffered, options, ctx, input);
        if (!stream) return fail(stream.error());
        ctx.progress->set_total(*size);
        ctx.progress->set_entry(item.name);
        Feed feed(**stream, options, ctx);
        if (*format == Format::Zstd || *format == Format::Lrzip) {
            // The stream's header records the size, so exactly that much is compressed.
            auto shared = std::make_shared<const codecs::io::File>(std::move(*file));
            std::vector<uint8_t> buffer;
            if (auto c = copy_exactly(feed.writer(), feed.in_place(), item, std::move(shared), *size, ctx, counting, buffer);
                !c)
                return fail(c.error());
            read = *size;
        } else {
            // Here the file is read to its actual end, so the byte count comes from the copy and
            // may differ from the size taken above.
            create::CountingFileReader reader(counting, std::move(*file));
            auto copied = common::copy_stream(reader, feed.writer());
            if (!copied) return fail(Error::from_io(ctx, copied.error()));
            read = *copied;
        }
        if (auto f = feed.finish(); !f) return fail(Error::from_io(ctx, f.error()));
        if (auto f = (*stream)->finish(); !f) return fail(Error::from_io(ctx, f.error()));
        return commit(*staged, buffered, ctx);
    }();
    if (!committed) return fail(committed.error());
    // The byte count read is set only on the single-file path, so a tar takes its summary from the
    // items instead.
    if (options.tar_wrap) return tar_summary(items, std::move(*committed));
    CreateSummary s;
    s.entries = 1;
    s.bytes = read;
    s.size = committed->size;
    s.paths = std::move(committed->paths);
    return s;
}

}  // namespace arkiv::backend::tar
