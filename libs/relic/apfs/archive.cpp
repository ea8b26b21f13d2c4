/*
 * Opens an APFS container as a read-only archive and writes out the data of its files. Opening
 * mounts the container, opens a volume on it, lists that volume whole, and builds a table that
 * pairs each entry with an optional inode id. Extraction looks up that id and hands it to
 * write_inode, which picks the link, decmpfs or extent path from the inode itself. Link targets go
 * through the same function while the table is being built, so the volume may move into the
 * archive only after the table is complete.
 */
#include <algorithm>
#include <cstring>
#include <optional>

#include "codecs/bytes.hpp"
#include "codecs/try.hpp"
#include "codecs/utf8.hpp"
#include "relic/apfs/apfs.hpp"
#include "relic/apfs/volume.hpp"
#include "relic/decmpfs/decmpfs.hpp"
#include "relic/listing.hpp"
#include "relic/util/copy.hpp"
#include "relic/util/writers.hpp"

namespace relic::apfs {

namespace {

// Masks the file-type bits out of a Unix mode: 0120777 is 0xA1FF, which leaves 0xA000, a link.
constexpr uint16_t MODE_TYPE = 0xF000;
constexpr uint16_t MODE_LINK = 0xA000;
// Link targets and attributes kept as streams are read whole only up to this size.
constexpr uint64_t MAX_SMALL_STREAM = 1 << 20;

Error lost_inode(uint64_t id) { return reader_error("inode " + std::to_string(id) + " not found"); }

// An attribute's data (such as the resource fork) read by position: inline, or a data stream whose
// holes read as zeros.
class StreamFork final : public decmpfs::Fork {
public:
    // An inline attribute is pointed to, not copied, so the attribute must outlive the fork, as
    // must the volume's container in both cases.
    static Result<StreamFork> of(const Volume& volume, const Attribute& attribute) {
        if (!attribute.stream_id) return StreamFork(volume.container(), &attribute.inline_data, {}, attribute.inline_data.size());
        ZK_TRY(extents, volume.extents(*attribute.stream_id));
        // Nothing past the last extent is data: a size claiming more is cut there.
        uint64_t end = 0;
        // ~e.logical is the distance from e.logical to the largest uint64_t, so capping the length
        // by it keeps the sum from wrapping. With a last extent at 8192 of length 4096, end is
        // 12288, and a claimed stream size of 20000 is cut to that.
        for (const FileExtent& e : extents) end = std::max(end, e.logical + std::min(e.length, ~e.logical));
        return StreamFork(volume.container(), nullptr, std::move(extents), std::min(attribute.stream_size, end));
    }

    uint64_t size() const override { return size_; }

    Result<void> read(uint64_t pos, std::span<uint8_t> out) const override {
        // The order matters: size_ - pos cannot wrap once pos is known not to exceed size_. A
        // request that runs past the end fails whole and is not shortened.
        if (pos > size_ || out.size() > size_ - pos) return std::unexpected(reader_error("read past the end of a stream"));
        if (inline_) {
            std::memcpy(out.data(), inline_->data() + pos, out.size());
            return {};
        }
        // Zeroing first is what makes holes read as zeros, since the loop below only overwrites
        // the parts that stored extents cover.
        std::fill(out.begin(), out.end(), uint8_t(0));
        const uint64_t block = container_.block_size();
        const uint64_t end = pos + out.size();
        for (const FileExtent& e : extents_) {
            // The overlap of the request and this extent, in stream positions. Reading 200 bytes
            // at 4000 with extents at 0 and 4096, each 4096 long, takes 4000 to 4096 from the
            // first and 4096 to 4200 from the second.
            const uint64_t from = std::max(pos, e.logical), to = std::min(end, e.logical + std::min(e.length, ~e.logical));
            if (from >= to || e.physical == 0) continue;  // block 0: a sparse extent
            if (e.physical > UINT64_MAX / block) return std::unexpected(reader_error("extent beyond the device"));
            auto got = container_.source().read_at(e.physical * block + (from - e.logical),
                                                   out.subspan(size_t(from - pos), size_t(to - from)));
            if (!got) return std::unexpected(Error::from_io(got.error()));
            if (*got != to - from) return std::unexpected(Error::corrupt("unexpected end of data"));
        }
        return {};
    }

private:
    StreamFork(const Container& container, const std::vector<uint8_t>* inline_data, std::vector<FileExtent> extents,
               uint64_t size)
        : container_(container), inline_(inline_data), extents_(std::move(extents)), size_(size) {}

    const Container& container_;
    // Null for a fork over a stream; read() uses it to choose between the two forms.
    const std::vector<uint8_t>* inline_;
    std::vector<FileExtent> extents_;
    uint64_t size_;
};

// The bytes of an attribute: inline, or its stream when that is small.
Result<std::vector<uint8_t>> attribute_bytes(const Volume& volume, const Attribute& attribute) {
    if (!attribute.stream_id) return attribute.inline_data;
    // Checked before the stream is opened, so a huge claimed size never becomes an allocation.
    if (attribute.stream_size > MAX_SMALL_STREAM) return std::unexpected(reader_error("attribute stream too long"));
    ZK_TRY(stream, StreamFork::of(volume, attribute));
    std::vector<uint8_t> bytes(static_cast<size_t>(stream.size()));
    ZK_CHECK(stream.read(0, bytes));
    return bytes;
}

// n zero bytes, at most one block per write.
Result<void> write_zeros(codecs::io::Writer& out, const std::vector<uint8_t>& zeros, uint64_t n) {
    // zeros must not be empty, or n would never shrink; the caller passes one block of the
    // container.
    while (n > 0) {
        const size_t piece = size_t(std::min<uint64_t>(n, zeros.size()));
        if (auto w = out.write(std::span<const uint8_t>(zeros.data(), piece)); !w) return std::unexpected(Error::from_io(w.error()));
        n -= piece;
    }
    return {};
}

// Writes an inode's data: its link attribute, its decmpfs data, or its extents with holes as zeros.
Result<uint64_t> write_inode(const Volume& volume, uint64_t id, codecs::io::Writer& out, Progress& progress) {
    // The order of the cases matters: a link is settled by its mode before decmpfs is looked at,
    // and the extents are used only when neither applies.
    const Inode* inode = volume.inode(id);
    if (!inode) return std::unexpected(lost_inode(id));
    if ((inode->mode & MODE_TYPE) == MODE_LINK) {
        if (!inode->symlink) return std::unexpected(reader_error("link inode " + std::to_string(id) + " has no target"));
        ZK_TRY(target, attribute_bytes(volume, *inode->symlink));
        // The target is stored with its C terminator.
        if (!target.empty() && target.back() == 0) target.pop_back();
        if (auto w = out.write(target); !w) return std::unexpected(Error::from_io(w.error()));
        return target.size();
    }
    if (inode->decmpfs) {
        ZK_TRY(attribute, attribute_bytes(volume, *inode->decmpfs));
        // Declared out here because decode gets a pointer to it, so it must live until that call
        // returns.
        std::optional<StreamFork> fork;
        if (inode->resource_fork) {
            ZK_TRY(stream, StreamFork::of(volume, *inode->resource_fork));
            fork.emplace(std::move(stream));
        } else if (auto header = decmpfs::parse_header(attribute); header && decmpfs::in_resource_fork(header->type)) {
            return std::unexpected(reader_error("inode " + std::to_string(id) +
                                                " is compressed into its resource fork, but has none"));
        }
        return decmpfs::decode(attribute, fork ? &*fork : nullptr, "APFS", out);
    }

    const uint64_t size = inode->size;
    const uint64_t block = volume.container().block_size();
    ZK_TRY(extents, volume.extents(inode->private_id));
    const std::vector<uint8_t> zeros(static_cast<size_t>(block));
    uint64_t written = 0;
    for (const FileExtent& e : extents) {
        if (written >= size) break;
        // A hole before the extent reads as zeros; nothing is written after the last one.
        if (written < std::min(size, e.logical)) {
            const uint64_t n = std::min(size, e.logical) - written;
            ZK_CHECK(write_zeros(out, zeros, n));
            written += n;
        }
        // Skips extents that are empty or lie wholly behind what is already written, so
        // overlapping extents do not repeat bytes.
        if (e.length == 0 || written >= e.logical + e.length || written < e.logical) continue;
        const uint64_t off = written - e.logical;
        // With written 6000, size 10000 and an extent at 4096 of length 8192, off is 1904 and n is
        // the smaller of 6288 and 4000, so 4000.
        const uint64_t n = std::min(e.length - off, size - written);
        if (e.physical == 0) {
            // Block 0 holds the container superblock: an extent there is a sparse one.
            ZK_CHECK(write_zeros(out, zeros, n));
            written += n;
            continue;
        }
        if (e.physical > UINT64_MAX / block)
            return std::unexpected(reader_error("extent physical block " + std::to_string(e.physical) +
                                                " overflows the device address space"));
        ZK_TRY(copied, util::copy_range(volume.container().source(), e.physical * block + off, n, out, progress));
        written += copied;
    }
    // May be less than the inode's size when the extents end early; extract() compares the count
    // and reports it.
    return written;
}

class ApfsArchive final : public Archive {
public:
    ApfsArchive(Volume volume, EntryTable<std::optional<uint64_t>> table, ArchiveInfo info)
        : volume_(std::move(volume)), table_(std::move(table)), info_(std::move(info)) {}

    const ArchiveInfo& info() const override { return info_; }
    std::span<const Entry> entries() const override { return table_.entries; }

    Result<uint64_t> extract(size_t index, PasswordBytes, codecs::io::Writer& sink, Progress& progress) override {
        if (index >= table_.entries.size()) return std::unexpected(index_out_of_range(index));
        const auto& id = table_.locators[index];
        // Folders and links carry no inode id, so they succeed with nothing written.
        if (!id) return 0;
        util::ProgressWriter out(sink, progress);
        ZK_TRY(count, write_inode(volume_, *id, out, progress));
        // Runs after the data has gone to the sink, so a failure here can leave partial output
        // behind.
        if (table_.entries[index].size != count) return std::unexpected(Error::corrupt("APFS file shorter than its size"));
        return count;
    }

private:
    Volume volume_;
    EntryTable<std::optional<uint64_t>> table_;
    ArchiveInfo info_;
};

// Nanoseconds since 1970, floored to whole seconds so that the fraction is never negative.
Time from_nanoseconds(int64_t t) {
    int64_t seconds = t / 1'000'000'000;
    int64_t rest = t % 1'000'000'000;
    // Division truncates toward zero, so times before 1970 need a step down: -1 gives 0 and -1,
    // which becomes second -1 with 999999999 nanoseconds.
    if (rest < 0) {
        --seconds;
        rest += 1'000'000'000;
    }
    return Time{seconds, uint32_t(rest)};
}

// Every failure gives nullopt, so one unreadable link costs its target and not the whole listing.
std::optional<std::string> link_target(const Volume& volume, uint64_t id) {
    codecs::io::VectorWriter bytes;
    struct Capped final : codecs::io::Writer {
        codecs::io::VectorWriter& inner;
        explicit Capped(codecs::io::VectorWriter& w) : inner(w) {}
        codecs::io::IoResult<void> write(std::span<const uint8_t> data) override {
            // Tested before the bytes are passed on, so the buffer never grows past the limit,
            // even for decmpfs data.
            if (inner.bytes.size() + data.size() > MAX_SMALL_STREAM)
                return codecs::io::io_fail(codecs::io::IoKind::Other, "link target too long");
            return inner.write(data);
        }
    } capped(bytes);
    GoOn go_on;
    const Inode* inode = volume.inode(id);
    // Turns away long plain data before reading it. Links and decmpfs inodes are exempt because
    // write_inode does not use their inode size; the capped writer bounds them instead.
    if (!inode || (inode->size > MAX_SMALL_STREAM && !inode->decmpfs && (inode->mode & MODE_TYPE) != MODE_LINK))
        return std::nullopt;
    if (!write_inode(volume, id, capped, go_on)) return std::nullopt;
    return codecs::utf8_lossy(bytes.bytes);
}

}  // namespace

Result<std::unique_ptr<Archive>> open(SharedSource source) {
    uint8_t magic[4] = {};
    // The magic follows the 32-byte object header that starts block 0.
    auto got = source.read_at(32, magic);
    if (!got) return std::unexpected(Error::from_io(got.error()));
    if (*got < 4 || std::memcmp(magic, "NXSB", 4) != 0) return std::unexpected(Error::corrupt("not an APFS container"));
    // Taken now because source is moved away on the next line.
    const uint64_t length = source.len();
    ZK_TRY(container, Container::mount(std::move(source)));
    ZK_TRY(volume, Volume::open(std::move(container)));
    ZK_TRY(items, volume.list());

    EntryTable<std::optional<uint64_t>> table;
    for (const ListedItem& item : items) {
        Entry entry;
        // Empty and "." names, which a damaged tree may hold, name no component of their own.
        entry.name = normalize_path(item.path);
        if (entry.name.empty()) continue;
        // A zero time is treated as not set and leaves the entry without one.
        if (item.mtime != 0) entry.mtime = from_nanoseconds(item.mtime);
        std::optional<uint64_t> locator;
        switch (item.kind) {
            case ItemKind::Folder: entry.is_dir = true; break;
            case ItemKind::File:
                entry.size = item.size;
                locator = item.inode;
                break;
            case ItemKind::Symlink:
                // The target lives in link_target and the locator stays empty, so size 0 agrees
                // with what extract() returns.
                entry.size = 0;
                entry.unix_mode = 0120777;
                entry.link_target = link_target(volume, item.inode);
                break;
        }
        table.push(std::move(entry), locator);
    }
    util::add_implied_dirs(table, std::optional<uint64_t>{});

    ArchiveInfo info;
    if (!volume.name().empty()) info.comment = volume.name();
    info.format_name = "APFS";
    info.physical_size = length;
    // The volume's last use in this function: link_target and name() above need it before it
    // moves.
    auto archive = std::make_unique<ApfsArchive>(std::move(volume), std::move(table), std::move(info));
    return std::unique_ptr<Archive>(std::move(archive));
}

}  // namespace relic::apfs
