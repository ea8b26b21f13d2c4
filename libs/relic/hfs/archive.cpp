/*
 * Presents an HFS+ or HFSX volume as an Archive. open() finds where the volume lies in the source,
 * opens it, and turns the catalog listing into a table of entries, each paired by index with an
 * optional record of the file's forks. extract() takes that record back to the volume and writes
 * the file's bytes, decoded from decmpfs data or copied from the data fork. Link targets are read
 * while the table is built, so extraction has nothing to write for links or folders. The volume
 * moves into the archive last, once the listing and the links have been read from it.
 */
#include <optional>

#include "codecs/bytes.hpp"
#include "codecs/try.hpp"
#include "codecs/utf8.hpp"
#include "relic/hfs/hfs.hpp"
#include "relic/hfs/volume.hpp"
#include "relic/listing.hpp"
#include "relic/util/writers.hpp"

namespace relic::hfs {

namespace {

// Link targets longer than this are not read; the link is listed without one.
constexpr uint64_t MAX_LINK_TARGET = 65536;

Error not_hfs() { return Error::corrupt("not an HFS+ volume"); }

class HfsArchive final : public Archive {
public:
    HfsArchive(Volume volume, EntryTable<std::optional<FileRecord>> table, ArchiveInfo info)
        : volume_(std::move(volume)), table_(std::move(table)), info_(std::move(info)) {}

    const ArchiveInfo& info() const override { return info_; }
    std::span<const Entry> entries() const override { return table_.entries; }

    Result<uint64_t> extract(size_t index, PasswordBytes, codecs::io::Writer& sink, Progress& progress) override {
        if (index >= table_.entries.size()) return std::unexpected(index_out_of_range(index));
        const auto& file = table_.locators[index];
        // Folders and links carry no record, so they succeed with nothing written.
        if (!file) return 0;
        util::ProgressWriter out(sink, progress);
        uint64_t count = 0;
        if (const auto* attribute = volume_.decmpfs_attribute(file->id)) {
            // The decoder gets the resource fork too, because decmpfs can keep the compressed
            // bytes there instead of in the attribute.
            ForkReader fork(volume_.window(), volume_.block_size(),
                            volume_.extents(file->id, RESOURCE_FORK, file->resource), file->resource.logical_size);
            ZK_TRY(n, decmpfs::decode(*attribute, &fork, "HFS+", out));
            count = n;
        } else {
            ZK_TRY(n, volume_.copy_fork(file->id, DATA_FORK, file->data, out, progress));
            count = n;
        }
        // copy_fork() gives a short count, not an error, when the extents run out, so a truncated
        // file is caught here, after its bytes have reached the sink.
        if (table_.entries[index].size != count) return std::unexpected(Error::corrupt("HFS+ file shorter than its size"));
        return count;
    }

private:
    Volume volume_;
    EntryTable<std::optional<FileRecord>> table_;
    ArchiveInfo info_;
};

// The target of a link: its data fork, or its decmpfs data when it is compressed; none when either
// cannot be read whole.
std::optional<std::string> link_target(const Volume& volume, const FileRecord& file) {
    if (const auto* attribute = volume.decmpfs_attribute(file.id)) {
        auto header = decmpfs::parse_header(*attribute);
        // The declared size is tested first, so a target over the limit is not decoded.
        if (!header || header->size > MAX_LINK_TARGET) return std::nullopt;
        ForkReader fork(volume.window(), volume.block_size(), volume.extents(file.id, RESOURCE_FORK, file.resource),
                        file.resource.logical_size);
        codecs::io::VectorWriter bytes;
        if (!decmpfs::decode(*attribute, &fork, "HFS+", bytes)) return std::nullopt;
        return codecs::utf8_lossy(bytes.bytes);
    }
    auto bytes = volume.read_small_fork(file.id, DATA_FORK, file.data, MAX_LINK_TARGET);
    if (!bytes) return std::nullopt;
    return codecs::utf8_lossy(*bytes);
}

}  // namespace

Result<std::unique_ptr<Archive>> open(SharedSource source) {
    uint8_t block[162] = {};
    auto got = source.read_at(HEADER_AT, block);
    if (!got) return std::unexpected(Error::from_io(got.error()));
    // Two bytes are enough to tell the signatures apart; the wrapper's fields need more and are
    // checked in their own branch.
    if (*got < 2) return std::unexpected(not_hfs());
    const uint64_t length = source.len();
    SharedSource window = source;
    if ((block[0] == 'H' && (block[1] == '+' || block[1] == 'X'))) {
        // The volume is the whole source.
    } else if (block[0] == 'B' && block[1] == 'D') {
        // A classic HFS master directory block; an HFS+ volume may sit inside it.
        if (*got < 130 || block[124] != 'H' || block[125] != '+') return std::unexpected(Error::unsupported("classic HFS volume"));
        const uint64_t block_size = codecs::be32(block + 20);
        const uint64_t first_block = codecs::be16(block + 28);
        // Allocation blocks begin at sector first_block, and the inner volume some blocks further
        // on: with first_block 16, block_size 4096 and start block 2, start is 8192 + 8192 =
        // 16384. Capping it at length keeps length - start below from wrapping.
        const uint64_t start = std::min(length, first_block * 512 + block_size * codecs::be16(block + 126));
        const uint64_t size = std::min(length - start, block_size * codecs::be16(block + 128));
        window = source.window(start, size);
    } else {
        return std::unexpected(not_hfs());
    }

    ZK_TRY(volume, Volume::open(std::move(window)));
    ZK_TRY(items, volume.list());

    EntryTable<std::optional<FileRecord>> table;
    for (const Item& item : items) {
        Entry entry;
        // Empty and "." names, which a damaged tree may hold, name no component of their own.
        entry.name = normalize_path(item.path);
        if (entry.name.empty()) continue;
        if (item.date != 0) entry.mtime = mac_time_to_unix(item.date);
        std::optional<FileRecord> locator;
        switch (item.kind) {
            case ItemKind::Folder: entry.is_dir = true; break;
            case ItemKind::File:
                entry.size = item.size;
                locator = item.file;
                break;
            case ItemKind::Symlink:
                entry.size = 0;
                entry.unix_mode = 0120777;
                entry.link_target = link_target(volume, item.file);
                break;
        }
        // Entry and record go in together because extract() uses one index for both.
        table.push(std::move(entry), std::move(locator));
    }
    util::add_implied_dirs(table, std::optional<FileRecord>{});

    ArchiveInfo info;
    info.format_name = volume.hfsx() ? "HFSX" : "HFS+";
    // The whole source is counted, wrapper included, not just the window.
    info.physical_size = length;
    auto archive = std::make_unique<HfsArchive>(std::move(volume), std::move(table), std::move(info));
    return std::unique_ptr<Archive>(std::move(archive));
}

}  // namespace relic::hfs
