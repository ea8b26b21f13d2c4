/*
 * Builds a WIM file in two passes over the sources. The first hashes file contents on the pool, a
 * window of items at a time, and feeds the items in input order to a builder that grows the node
 * tree and the list of distinct streams. The second writes those streams, which fills in their
 * offsets and sizes, so the lookup table can be built only after it. Nodes and streams refer to
 * each other by index or digest, not by pointer, so the vectors may grow freely. The output is
 * staged once the tree pass has succeeded and committed after the last write.
 */
#include "arkiv/backend/wim/create.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "arkiv/backend/wim/resources.hpp"
#include "arkiv/backend/wim/structures.hpp"
#include "arkiv/create/staged.hpp"
#include "arkiv/pool.hpp"
#include "arkiv/create/stream_writer.hpp"
#include "codecs/checksum.hpp"

namespace arkiv::backend::wim {
namespace fs = std::filesystem;
using create::InputItem;

namespace {

// Read size while hashing, 1 MiB; a checkpoint comes before each read of this size.
constexpr size_t HASH_BLOCK = 1 << 20;
// Files hashed together on the pool before the tree pass takes their digests in order.
constexpr size_t HASH_WINDOW = 1024;

// Floors to whole seconds so that the nanoseconds are never negative: 1.25 s before 1970 gives
// {-2, 750000000}.
Timestamp now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    return {seconds.count(), uint32_t(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count())};
}

// The path components of an item's name: split at "/" and "\", without empty parts, "." and "..".
std::vector<std::string> name_parts(std::string_view name) {
    std::vector<std::string> parts;
    size_t start = 0;
    // Runs once more when start equals the size, where substr still gives an empty part; "a/"
    // yields "a" and then an empty part that is dropped. ".." is dropped and not resolved, so
    // "a/../b" gives a, b.
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view part = name.substr(start, end - start);
        if (!part.empty() && part != "." && part != "..") parts.emplace_back(part);
        start = end + 1;
    }
    return parts;
}

// The SHA-1 of a file's whole content and the bytes it covers (what is there when it is read, which
// may differ from the size gathered), or why it could not be read.
struct FileDigest {
    Result<Sha1> digest;
    uint64_t length = 0;
};

// Reads to the end of the file whatever size was gathered. A failure is kept in the digest instead
// of stopping the pool, so that the tree pass can report it in item order; length then means
// nothing. The block is scratch space owned by the caller and reused from file to file.
FileDigest hash_file(const fs::path& source, std::vector<uint8_t>& block, const OpContext& ctx) {
    FileDigest out;
    auto file = create::open_input_file(source);
    if (!file) {
        out.digest = fail(Error::io(file.error()));
        return out;
    }
    codecs::Sha1 hash;
    for (;;) {
        if (auto c = ctx.checkpoint(); !c) {
            out.digest = fail(c.error());
            return out;
        }
        auto got = file->read(block);
        if (!got) {
            out.digest = fail(Error::io(got.error()));
            return out;
        }
        if (*got == 0) break;
        hash.update(std::span(block).first(*got));
        out.length += *got;
    }
    out.digest = hash.finish();
    return out;
}

// Decides both which files are hashed and which digests add_file looks at, so the two must share
// it. A file gathered with size 0 is not opened and is stored as empty.
bool has_content(const InputItem& item) { return item.kind == 0 && item.size > 0; }

// The digests of the files among items, index by index (others stay empty), hashed in parallel:
// the tree pass is otherwise one thread reading every byte once.
std::vector<FileDigest> hash_files(std::span<const InputItem> items, uint32_t threads, const OpContext& ctx) {
    // Sized before the workers start, so that no element moves while they fill in their own
    // indices.
    std::vector<FileDigest> digests(items.size());
    pool::for_each_piece(threads, items.size(), [&](size_t begin, size_t end) {
        std::vector<uint8_t> block;
        for (size_t i = begin; i < end; ++i) {
            if (!has_content(items[i])) continue;
            // Allocates at the first file with content, so a piece of only folders, links or empty
            // files needs no buffer; later calls change nothing.
            block.resize(HASH_BLOCK);
            digests[i] = hash_file(items[i].source, block, ctx);
        }
    });
    return digests;
}

struct Image {
    // nodes[0] is the root; children are held as indices into this vector.
    std::vector<WimNode> nodes;
    std::vector<WimStream> streams;
    uint64_t total_bytes = 0;  // file streams only, each counted once
    // Includes folders implied by deeper names, but not the root.
    uint64_t folder_count = 0;
    // Links count here too.
    uint64_t file_count = 0;
};

// The tree pass: nodes for every item, folders implied by deeper names, and the distinct streams.
class ImageBuilder {
public:
    // The root has to be the first node: index 0 is the parent that every name starts from, and
    // build_metadata takes nodes[0] as the root.
    ImageBuilder(Timestamp start, const OpContext& ctx) : start_(start), ctx_(ctx) {
        WimNode root;
        root.modified = start;
        root.is_folder = true;
        image_.nodes.push_back(std::move(root));
    }

    // A file item comes with its digest.
    Result<void> add(const InputItem& item, const FileDigest& digest) {
        if (auto c = ctx_.checkpoint(); !c) return c;
        const auto parts = name_parts(item.name);
        // A name such as "./" or ".." leaves no parts; the item is passed over without an error,
        // even if its digest holds one.
        if (parts.empty()) return {};
        uint32_t parent = 0;
        // For "a/b/c.txt" this finds or makes a under the root, then b under a, and leaves parent
        // at b. Folders made here get the job's start time until an item of their own brings
        // another.
        for (size_t i = 0; i + 1 < parts.size(); ++i) parent = folder(parent, parts[i], start_).first;
        auto attributes = create::entry_attributes(item);
        if (!attributes) return fail(attributes.error());
        const std::string& last = parts.back();
        switch (item.kind) {
            case 1: {
                auto [node, existed] = folder(parent, last, item.modified);
                // The folder was implied by an earlier item or given before; its own item's time
                // replaces the one it had. When the folder item comes first, later names below it
                // leave its time alone.
                if (existed) image_.nodes[node].modified = item.modified;
                return {};
            }
            case 2: return add_link(parent, last, item, attributes->link_target.value_or(""));
            // Takes every kind other than 1 and 2, but has_content lets only kind 0 have a stream.
            default: return add_file(parent, last, item, digest);
        }
    }

    // Leaves the builder's maps with indices into a moved-from image, so nothing may be added
    // afterwards.
    Image take() { return std::move(image_); }

private:
    // The folder of that name under parent, made with the given time when absent; whether it existed.
    std::pair<uint32_t, bool> folder(uint32_t parent, const std::string& name, std::optional<Timestamp> time) {
        // Records the index the new node is about to get, which holds only because append below is
        // the next thing to add a node.
        auto [it, made] = folders_.try_emplace({parent, name}, uint32_t(image_.nodes.size()));
        if (!made) return {it->second, true};
        WimNode node;
        node.name = name;
        node.modified = time;
        node.is_folder = true;
        append(parent, std::move(node));
        ++image_.folder_count;
        return {it->second, false};
    }

    void append(uint32_t parent, WimNode node) {
        // The child's index is the size before the push, so this line must come first. The parent
        // is passed as an index because the push may move all nodes.
        image_.nodes[parent].children.push_back(uint32_t(image_.nodes.size()));
        image_.nodes.push_back(std::move(node));
    }

    // The stream of that digest, counted once more, or a new one; gives the node's hash.
    void use_stream(const Sha1& digest, WimStream&& stream) {
        // For known content the new stream is dropped, and the source met first is the one read
        // when writing. Three equal files give one stream with refcount 3.
        if (auto it = streams_.find(digest); it != streams_.end()) {
            ++image_.streams[it->second].refcount;
            return;
        }
        streams_.emplace(digest, uint32_t(image_.streams.size()));
        stream.hash = digest;
        image_.streams.push_back(std::move(stream));
    }

    Result<void> add_file(uint32_t parent, const std::string& name, const InputItem& item, const FileDigest& hashed) {
        WimNode node;
        node.name = name;
        node.modified = item.modified;
        node.attributes = ATTRIBUTE_FILE;
        ++image_.file_count;
        if (has_content(item)) {
            // The stream's length is what was hashed, so the digest always describes the stored bytes
            // even when the file changed after it was gathered.
            const auto& digest = hashed.digest;
            // Reported here and not by the workers, so within a window the first failing item in
            // input order decides the error, whichever thread failed first.
            if (!digest) return fail(digest.error());
            const uint64_t length = hashed.length;
            // A file that had become empty by the time it was hashed gets no stream and keeps the
            // node's default hash, like one gathered as empty.
            if (length > 0) {
                WimStream stream;
                stream.uncompressed_size = stream.size = length;
                stream.source = item.source;
                stream.name = item.name;
                // Asked before use_stream, which adds the digest; afterwards each file would look
                // known and the total would stay 0.
                const bool known = streams_.contains(*digest);
                use_stream(*digest, std::move(stream));
                if (!known) image_.total_bytes += length;
                node.hash = *digest;
            }
        }
        append(parent, std::move(node));
        return {};
    }

    Result<void> add_link(uint32_t parent, const std::string& name, const InputItem& item, std::string_view target) {
        WimStream stream;
        stream.bytes = link_reparse_data(target);
        stream.in_memory = true;
        stream.uncompressed_size = stream.size = stream.bytes.size();
        stream.name = item.name;
        // Taken before the stream is moved from. Links with the same target give the same bytes
        // and so share one stream; their bytes are left out of total_bytes.
        const Sha1 digest = codecs::sha1(stream.bytes);
        use_stream(digest, std::move(stream));
        WimNode node;
        node.name = name;
        node.modified = item.modified;
        node.attributes = ATTRIBUTE_LINK;
        node.reparse_tag = REPARSE_TAG_SYMLINK;
        node.hash = digest;
        append(parent, std::move(node));
        ++image_.file_count;
        return {};
    }

    // One time for the root and all implied folders.
    Timestamp start_;
    const OpContext& ctx_;
    Image image_;
    std::map<std::pair<uint32_t, std::string>, uint32_t> folders_;  // folders only, by (parent, name)
    std::map<Sha1, uint32_t> streams_;                              // stream index by digest
};

// Valid only after write_streams has set each stream's size, flags and offset. The extra entry,
// with refcount 1, is the metadata resource.
std::vector<uint8_t> lookup_table(std::span<const WimStream> streams, const ResourceHeader& metadata,
                                  const Sha1& metadata_hash) {
    std::vector<uint8_t> out;
    out.reserve((streams.size() + 1) * LOOKUP_ENTRY_SIZE);
    for (const WimStream& s : streams)
        put_lookup_entry(out, {s.size, s.flags, s.offset, s.uncompressed_size}, s.refcount, s.hash);
    put_lookup_entry(out, metadata, 1, metadata_hash);
    return out;
}

// Everything after the staged output exists: streams, metadata, lookup table, XML, then the header.
Result<void> write_file(create::SeekWriter& staged, Image& image, bool compress, uint32_t threads,
                        const create::ReadCounting& counting, const OpContext& ctx) {
    create::BufferedSeekWriter buffered(staged);
    PositionedOutput out(buffered);
    auto io_error = [&](const codecs::io::IoError& e) { return fail(Error::from_io(ctx, e)); };
    // Holds the header's place, so the first stream starts at HEADER_SIZE; the real header needs
    // offsets known only at the end.
    const std::array<uint8_t, HEADER_SIZE> placeholder{};
    if (auto w = out.write(placeholder); !w) return io_error(w.error());
    if (auto w = write_streams(out, image.streams, compress, threads, counting, ctx); !w) return w;

    const auto metadata = build_metadata(image.nodes);
    const Sha1 metadata_hash = codecs::sha1(metadata);
    // The position is read before the write, so it is where the resource starts; the table and XML
    // headers do the same. Metadata is stored raw even when streams are compressed, hence the
    // equal sizes.
    const ResourceHeader metadata_header{metadata.size(), RESOURCE_METADATA, out.position(), metadata.size()};
    if (auto w = out.write(metadata); !w) return io_error(w.error());

    const auto table = lookup_table(image.streams, metadata_header, metadata_hash);
    const ResourceHeader table_header{table.size(), 0, out.position(), table.size()};
    if (auto w = out.write(table); !w) return io_error(w.error());

    const auto xml = build_xml(image.total_bytes, image.folder_count, image.file_count);
    const ResourceHeader xml_header{xml.size(), RESOURCE_METADATA, out.position(), xml.size()};
    if (auto w = out.write(xml); !w) return io_error(w.error());

    const auto header = build_header({compress, metadata_hash, table_header, xml_header});
    // The header is as long as the placeholder, so it overwrites nothing that follows.
    if (auto s = out.seek_to(0); !s) return io_error(s.error());
    if (auto w = out.write(header); !w) return io_error(w.error());
    // Makes a failure to write the last buffered bytes an error of the job, before the caller
    // commits.
    if (auto f = buffered.flush(); !f) return io_error(f.error());
    return {};
}

}  // namespace

Result<CreateSummary> write(const fs::path& destination, std::span<const InputItem> items, const CreateOptions& options,
                            const OpContext& ctx) {
    if (auto c = ctx.checkpoint(); !c) return fail(c.error());
    ImageBuilder builder(now(), ctx);
    const uint32_t threads = create::requested_threads(options, ctx);
    // Bounds the digests held at once and stops at a bad item before later windows are read: 2500
    // items go as 1024, 1024 and 452.
    for (size_t begin = 0; begin < items.size(); begin += HASH_WINDOW) {
        const auto window = items.subspan(begin, std::min(HASH_WINDOW, items.size() - begin));
        const auto digests = hash_files(window, threads, ctx);
        for (size_t i = 0; i < window.size(); ++i)
            if (auto a = builder.add(window[i], digests[i]); !a) return fail(a.error());
    }
    Image image = builder.take();
    // Repeated contents are already merged, so this is what the second pass will read from files.
    ctx.progress->set_total(image.total_bytes);

    // Comes after the tree pass, so an unreadable source fails before any output is staged.
    auto staged = create::StagedOutput::create(destination, options.volumes());
    if (!staged) return fail(staged.error());
    const auto counting = create::ReadCounting::for_job(ctx);
    const bool compress = options.level != 0;
    if (auto w = write_file(*staged->writer, image, compress, threads, counting, ctx);
        !w)
        return fail(w.error());
    staged->writer.reset();
    auto committed = std::move(staged->output).commit();
    if (!committed) return fail(committed.error());
    CreateSummary summary;
    // Counts tree entries, not items: the single item "a/b/c.txt" gives 3.
    summary.entries = image.folder_count + image.file_count;
    // Hashing does not go through the counter, and repeated content is read once here.
    summary.bytes = counting.counter->total();
    summary.size = committed->size;
    summary.paths = std::move(committed->paths);
    return summary;
}

}  // namespace arkiv::backend::wim
