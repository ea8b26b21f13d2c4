/*
 * Turns the directory trees of WIM images into one flat listing and reads the listed streams back
 * out. open() checks the header, loads the stream table, then decodes and hash-checks each image's
 * metadata and walks it with read_dentries(), which has list_directory() parse one directory at a
 * time. Each listed entry has a locator at the same index that points into the context's stream
 * records, so entries and locators must grow together and the records must keep their order.
 * Reparse entries are only marked during the walk; they become links once all images are merged. A
 * batch first serves streams packed in solid blocks, block by block, then the rest through
 * extract().
 */
#include "relic/wim/archive.hpp"

#include <algorithm>
#include <string>

#include "codecs/bytes.hpp"
#include "codecs/checksum.hpp"
#include "codecs/try.hpp"
#include "codecs/utf8.hpp"
#include "relic/util/copy.hpp"
#include "relic/util/in_order.hpp"
#include "relic/util/writers.hpp"

namespace relic::wim {

namespace {

constexpr size_t DENTRY_FIXED = 102;
constexpr size_t STREAM_ENTRY_FIXED = 38;
constexpr uint32_t MAX_DEPTH = 1024;
constexpr uint32_t ATTR_DIRECTORY = 0x10;
constexpr uint32_t ATTR_REPARSE = 0x400;
constexpr uint32_t TAG_MOUNT_POINT = 0xA0000003;
constexpr uint32_t TAG_SYMLINK = 0xA000000C;
constexpr uint64_t FILETIME_PER_SECOND = 10'000'000;
constexpr int64_t FILETIME_UNIX_EPOCH = 11'644'473'600;

uint64_t align8(uint64_t v) { return (v + 7) & ~uint64_t(7); }

// FILETIME counts 100 ns ticks from 1601, so the whole seconds are shifted to the Unix epoch and
// the remainder becomes nanoseconds. 116444736015000000 gives 11644473601 seconds and 5000000
// ticks, hence Time{1, 500000000}. Zero means no time was recorded. Times before 1970 come out
// with negative seconds and a nanosecond part that still counts forward.
std::optional<Time> filetime(uint64_t t) {
    if (t == 0) return std::nullopt;
    return Time{int64_t(t / FILETIME_PER_SECOND) - FILETIME_UNIX_EPOCH,
                uint32_t(t % FILETIME_PER_SECOND) * 100};
}

// A subdirectory found but not yet listed: where its entries start in the metadata, and the path
// they are listed under.
struct Pending {
    uint64_t offset;
    std::string prefix;
};

struct NamedStream {
    std::string name;
    std::optional<size_t> stream;
};

uint64_t stream_size(const ImageWalk& walk, std::optional<size_t> stream) {
    return stream ? walk.streams[*stream].size() : 0;
}

// Lists the entries of the directory at offset a; its subdirectories are added to pending in the
// order met.
Result<void> list_directory(ImageWalk& walk, uint64_t a, const std::string& prefix, bool root,
                            std::vector<Pending>& pending) {
    const auto md = walk.metadata;
    const uint64_t size = md.size();
    // The size test comes first so that size - 8 cannot wrap. From here on the loop keeps one
    // rule: at least 8 bytes are readable at pos, enough for the length field.
    if (size < 8 || a > size - 8) return corrupt("truncated WIM directory");
    // Every real entry has bytes of its own; more entries than the metadata could hold means the
    // directories share entries, which would multiply the listing without bound.
    const size_t entry_bound = size / STREAM_ENTRY_FIXED + 1;
    uint64_t pos = a;
    for (;;) {
        const uint8_t* p = md.data() + pos;
        const uint64_t length = codecs::le64(p);
        // A zero length closes the directory. It must be tested before the other fields are read,
        // as only these 8 bytes are known to exist.
        if (length == 0) return {};
        // Once this holds, the whole entry lies inside the metadata and the fixed fields below
        // need no checks of their own.
        if (length < DENTRY_FIXED || length > size - pos) return corrupt("bad WIM directory entry");
        const uint32_t attributes = codecs::le32(p + 8);
        const uint64_t subdir = codecs::le64(p + 16);
        const auto mtime = filetime(codecs::le64(p + 56));
        Sha1 sha1;
        std::copy_n(p + 64, sha1.size(), sha1.begin());
        const uint32_t tag = codecs::le32(p + 88);
        const uint16_t stream_count = codecs::le16(p + 96);
        const uint16_t name_length = codecs::le16(p + 100);
        std::string name;
        // A name that would run past its entry is left empty instead of failing the directory.
        if (DENTRY_FIXED + name_length <= length) {
            name = codecs::utf16le_to_utf8(std::span<const uint8_t>(p + DENTRY_FIXED, name_length));
            // Both separators are replaced so that one stored name stays one path component and
            // cannot add levels to the listing.
            std::replace(name.begin(), name.end(), '/', '_');
            std::replace(name.begin(), name.end(), '\\', '_');
        }
        std::optional<size_t> data = lookup_hash(*walk.index, sha1);
        // An all-zero hash means the entry names no stream, so only a non-zero hash that was not
        // found counts as missing. In a split set the stream may sit in another part, so nothing
        // is marked there.
        const bool data_missing =
            !data && walk.complete && std::any_of(sha1.begin(), sha1.end(), [](uint8_t b) { return b != 0; });

        std::vector<NamedStream> named;
        uint64_t next = pos + length;
        for (uint16_t k = 0; k < stream_count; ++k) {
            // next may already be past the end, since it was rounded up after the previous stream
            // entry; comparing it with size first keeps size - next from wrapping.
            if (next > size || size - next < STREAM_ENTRY_FIXED) return corrupt("truncated WIM stream entry");
            const uint8_t* s = md.data() + next;
            const uint64_t stream_length = codecs::le64(s);
            if (stream_length < STREAM_ENTRY_FIXED || stream_length > size - next)
                return corrupt("bad WIM stream entry");
            Sha1 stream_sha1;
            std::copy_n(s + 16, stream_sha1.size(), stream_sha1.begin());
            const uint16_t stream_name_length = codecs::le16(s + 36);
            std::string stream_name;
            if (STREAM_ENTRY_FIXED + stream_name_length <= stream_length)
                stream_name =
                    codecs::utf16le_to_utf8(std::span<const uint8_t>(s + STREAM_ENTRY_FIXED, stream_name_length));
            auto found = lookup_hash(*walk.index, stream_sha1);
            // A stream with a name becomes an entry of its own. One without a name is the file's
            // content, used only when the directory entry's own hash and earlier unnamed streams
            // gave none.
            if (!stream_name.empty())
                named.push_back({std::move(stream_name), found});
            else if (!data)
                data = found;
            // Stream entries start on 8-byte boundaries: one of 50 bytes at 200 ends at 250, and
            // the next begins at 256.
            next = align8(next + stream_length);
        }

        // A directory with the reparse attribute is a link such as a mount point. It is treated as
        // a file, so its stream with the reparse data is kept and the walk does not descend into
        // it.
        const bool is_dir = (attributes & ATTR_DIRECTORY) && !(attributes & ATTR_REPARSE);
        // The nameless root only leads to the top-level directory: it gets no entry, and its
        // children take the prefix unchanged.
        if (root && is_dir && name.empty()) {
            if (subdir != 0) pending.push_back({subdir, prefix});
        } else {
            std::string path = join_path(prefix, name);
            Entry entry;
            entry.name = path;
            if (!is_dir) entry.size = stream_size(walk, data);
            entry.attributes = attributes;
            entry.mtime = mtime;
            entry.is_dir = is_dir;
            // The index is taken before the push, so it is the one this entry is about to get.
            if (attributes & ATTR_REPARSE) walk.reparse_marks.emplace_back(walk.table.entries.size(), tag);
            walk.table.push(std::move(entry), is_dir ? Locator{} : Locator{data, data_missing});
            for (auto& stream : named) {
                Entry side;
                side.name = path + ":" + stream.name;
                side.size = stream_size(walk, stream.stream);
                // The stream is listed as a file even when its owner is a folder, so the directory
                // bit is cleared.
                side.attributes = attributes & ~ATTR_DIRECTORY;
                side.mtime = mtime;
                walk.table.push(std::move(side), Locator{stream.stream});
            }
            if (walk.table.entries.size() > entry_bound) return corrupt("bad WIM directory tree");
            if (is_dir && subdir != 0) pending.push_back({subdir, std::move(path)});
        }
        pos = next;
        if (pos > size || size - pos < 8) return corrupt("truncated WIM directory");
    }
}

}  // namespace

Result<void> read_dentries(ImageWalk& walk, uint64_t offset, std::string prefix, uint32_t depth, bool root) {
    // The walk keeps its own stack so that a deep tree costs heap, not the thread's stack.
    struct Frame {
        std::vector<Pending> pending;
        // The first element of pending not yet entered; the frame is popped when it reaches the
        // end.
        size_t next = 0;
        uint32_t depth = 0;
    };
    std::vector<Frame> stack;
    auto enter = [&](uint64_t at, const std::string& path, uint32_t level, bool is_root) -> Result<void> {
        if (level > MAX_DEPTH) return {};
        // Offsets are recorded before the directory is listed, so a directory that leads back to
        // itself ends here. The folder naming it stays in the listing, without contents; the depth
        // limit above acts the same way.
        if (!walk.walked.insert(at).second) return {};
        Frame frame;
        frame.depth = level;
        ZK_CHECK(list_directory(walk, at, path, is_root, frame.pending));
        stack.push_back(std::move(frame));
        return {};
    };
    ZK_CHECK(enter(offset, prefix, depth, root));
    while (!stack.empty()) {
        auto& top = stack.back();
        if (top.next == top.pending.size()) {
            stack.pop_back();
            continue;
        }
        // The item and its level are copied out of the frame before enter() runs, because pushing
        // a new frame may move the stack's storage and leave top dangling.
        Pending sub = std::move(top.pending[top.next++]);
        const uint32_t level = top.depth + 1;
        ZK_CHECK(enter(sub.offset, sub.prefix, level, false));
    }
    return {};
}

// The data opens with four 16-bit fields: offset and length of the substitute name, then of the
// print name. Names follow at byte 8 for mount points and at byte 12 for symbolic links, which
// have 4 bytes of flags in between. The print name is preferred unless it is empty. A symbolic
// link with print offset 0 and length 14 uses bytes 12 to 25, so it needs at least 26 bytes.
std::optional<std::string> reparse_target(uint32_t tag, std::span<const uint8_t> data) {
    size_t buffer_start = 0;
    if (tag == TAG_MOUNT_POINT)
        buffer_start = 8;
    else if (tag == TAG_SYMLINK)
        buffer_start = 12;
    else
        return std::nullopt;
    if (data.size() < buffer_start) return std::nullopt;
    const uint16_t substitute_offset = codecs::le16(data.data());
    const uint16_t substitute_length = codecs::le16(data.data() + 2);
    const uint16_t print_offset = codecs::le16(data.data() + 4);
    const uint16_t print_length = codecs::le16(data.data() + 6);
    const size_t offset = print_length != 0 ? print_offset : substitute_offset;
    const size_t length = print_length != 0 ? print_length : substitute_length;
    if (buffer_start + offset + length > data.size()) return std::nullopt;
    return codecs::utf16le_to_utf8(data.subspan(buffer_start + offset, length));
}

Result<std::unique_ptr<Archive>> open(SharedSource source) {
    ZK_TRY(header, check_header(source));
    ResourceContext context(source);
    context.method = header.method;
    context.chunk_bits = header.chunk_bits;
    context.part = header.part;
    if (header.resources_end > source.len()) return corrupt("unexpected end of data");
    ZK_TRY(table, read_stream_table(context, header.stream_table));
    // A cut file may keep its stream table yet lose the images' metadata records.
    if (header.part == 1 && header.image_count && table.metadata.size() < *header.image_count)
        return corrupt("WIM image metadata missing");
    context.streams = std::move(table.streams);
    context.blocks = std::move(table.blocks);
    const HashIndex index = index_streams(context.streams);

    EntryTable<Locator> listing;
    std::vector<std::pair<size_t, uint32_t>> reparse_marks;
    const bool several = table.metadata.size() >= 2;
    for (size_t k = 0; k < table.metadata.size(); ++k) {
        ZK_TRY(metadata, read_resource(context, table.metadata[k]));
        codecs::Sha1 digest;
        digest.update(metadata);
        // The hash is checked before anything in the metadata is parsed, so a damaged image fails
        // as a checksum error.
        if (digest.finish() != table.metadata[k].sha1) return std::unexpected(Error::crc());
        if (metadata.size() < 8) return corrupt("short WIM metadata");
        const uint32_t security_length = codecs::le32(metadata.data());
        // The root entry follows the security data, whose length includes its own 8-byte header:
        // 20 is rounded up to 24. An offset past the end is refused by list_directory().
        const uint64_t root = security_length == 0 ? 8 : align8(security_length);
        // With two or more images each gets a numbered top folder, counted from 1; a single image
        // is listed without one.
        const std::string prefix = several ? std::to_string(k + 1) : std::string();

        ImageWalk walk;
        walk.metadata = metadata;
        walk.index = &index;
        walk.streams = context.streams;
        walk.complete = header.total_parts < 2;
        ZK_CHECK(read_dentries(walk, root, prefix, 0, true));

        if (several) {
            Entry folder;
            folder.name = prefix;
            folder.is_dir = true;
            listing.push(std::move(folder), Locator{});
        }
        // Marks count from the start of their own image, so they are shifted by what is already
        // listed, the image's folder included: with base 5, mark 3 becomes entry 8.
        const size_t base = listing.entries.size();
        for (size_t i = 0; i < walk.table.entries.size(); ++i)
            listing.push(std::move(walk.table.entries[i]), walk.table.locators[i]);
        for (auto [entry, tag] : walk.reparse_marks) reparse_marks.emplace_back(base + entry, tag);
    }

    // Resolving links is best effort. If the reparse data cannot be read or names no target, the
    // entry stays a plain file holding that data, and the archive still opens. A resolved link
    // drops its stream, so extracting it yields no bytes.
    for (auto [entry, tag] : reparse_marks) {
        auto& locator = listing.locators[entry];
        if (!locator.stream) continue;
        auto data = read_resource(context, context.streams[*locator.stream]);
        if (!data) continue;
        auto target = reparse_target(tag, *data);
        if (!target) continue;
        listing.entries[entry].link_target = std::move(*target);
        listing.entries[entry].size = 0;
        locator.stream.reset();
    }
    util::add_implied_dirs(listing, Locator{});

    ArchiveInfo info;
    info.format_name = "Wim";
    info.physical_size = source.len();
    info.volume_count = header.total_parts >= 2 ? header.total_parts : 1;
    info.solid = !context.blocks.empty();
    return std::make_unique<WimArchive>(std::move(context), std::move(listing), std::move(info));
}

Result<uint64_t> WimArchive::extract(size_t index, PasswordBytes, codecs::io::Writer& sink, Progress& progress) {
    if (index >= table_.entries.size()) return std::unexpected(index_out_of_range(index));
    const auto& locator = table_.locators[index];
    if (locator.missing) return std::unexpected(Error::corrupt("WIM stream missing from the stream table"));
    if (!locator.stream) return uint64_t(0);
    const auto& record = context_.streams[*locator.stream];
    ZK_TRY(opened, open_resource(context_, record));
    util::ProgressWriter counted(sink, progress);
    util::DigestWriter hashed(counted, true);
    ZK_TRY(written, util::copy_exact(*opened.reader, opened.size, hashed, progress));
    // The hash is known only after the last byte, so the sink has already received the data when a
    // mismatch is reported.
    if (hashed.finish() != record.sha1) return std::unexpected(Error::crc());
    return written;
}

Result<void> WimArchive::extract_batch(std::span<const size_t> indices, PasswordBytes password, BatchSink& sink) {
    // All indices are checked before any output, so a bad one fails the batch with nothing
    // written.
    for (size_t index : indices)
        if (index >= table_.entries.size()) return std::unexpected(index_out_of_range(index));

    std::vector<std::vector<util::OrderedItem>> per_block(context_.blocks.size());
    std::vector<size_t> single;
    for (size_t index : indices) {
        const auto& locator = table_.locators[index];
        if (locator.stream) {
            const auto& record = context_.streams[*locator.stream];
            if ((record.flags & FLAG_SOLID) && record.part == context_.part && record.solid_block &&
                *record.solid_block < per_block.size()) {
                const auto& block = *context_.blocks[*record.solid_block];
                // Offsets of solid streams count through the whole run of blocks, so the block's
                // start is subtracted: offset 1200 in a block starting at 1000 is byte 200 of its
                // output. For these streams stored_size is the length in decoded bytes.
                per_block[*record.solid_block].push_back({index, record.offset - block.start, record.stored_size});
                continue;
            }
        }
        single.push_back(index);
    }

    std::optional<Error> first_error;
    for (size_t b = 0; b < per_block.size(); ++b) {
        if (per_block[b].empty()) continue;
        // The block is opened from its beginning whatever offset is asked for, which is why
        // stream_start answers 0. verify may dereference the stream because only items with one
        // were put in per_block.
        util::OrderedStream stream{
            .open_stream = [this, b](uint64_t) { return open_block(context_, b); },
            .stream_start = [](uint64_t) { return uint64_t(0); },
            .with_digest = true,
            .verify = [this](size_t index, const std::optional<util::Digest>& digest) -> Result<void> {
                const auto& record = context_.streams[*table_.locators[index].stream];
                if (!digest || *digest != record.sha1) return std::unexpected(Error::crc());
                return {};
            },
        };
        auto done = util::extract_in_order(std::move(per_block[b]), stream, sink);
        if (done) continue;
        // Cancelling ends the batch at once. Other errors are kept, the first one winning, and the
        // remaining blocks and single items are still tried.
        if (done.error().tag() == Error::Tag::Cancelled) return done;
        if (!first_error) first_error = done.error();
    }

    for (size_t index : single) {
        auto writer = sink.open_writer(index);
        if (!writer) return std::unexpected(first_error ? *first_error : Error::from_io(writer.error()));
        // A null writer means the sink does not want this item; it is passed over without a
        // finish_item() call.
        if (!*writer) continue;
        BatchProgress progress(sink);
        auto outcome = extract(index, password, **writer, progress);
        // The writer is destroyed before finish_item(), so the sink sees the output closed when it
        // is told the result.
        writer->reset();
        // should_continue() is asked only after a success. A refusal still reports the item as
        // finished and then ends the batch as cancelled, even if an earlier item had failed.
        const bool go_on = outcome && sink.should_continue(*outcome);
        sink.finish_item(index, outcome);
        if (outcome ? !go_on : outcome.error().tag() == Error::Tag::Cancelled)
            return std::unexpected(Error::cancelled());
        if (!outcome && !first_error) first_error = outcome.error();
    }
    if (first_error) return std::unexpected(std::move(*first_error));
    return {};
}

}  // namespace relic::wim
