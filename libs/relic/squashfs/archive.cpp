/*
 * Presents a SquashFS image as an Archive. Opening checks the signature, lets the Reader walk the
 * whole tree into a list of nodes, and turns the nodes into table entries, each paired with a
 * Locator. Extraction goes from the entry's index to its locator, from there to the node, and has
 * the Reader write that node's data. The nodes live as long as the archive because locators hold
 * indexes into them, not copies.
 */
#include "codecs/try.hpp"
#include "codecs/utf8.hpp"
#include "relic/listing.hpp"
#include "relic/squashfs/reader.hpp"
#include "relic/squashfs/squashfs.hpp"
#include "relic/util/writers.hpp"

namespace relic::squashfs {

namespace {

// The default value means there is nothing to write; node counts only when file or damaged is set.
struct Locator {
    bool file = false;
    size_t node = 0;
    bool damaged = false;  // a folder whose contents could not be listed
};

class SquashfsArchive final : public Archive {
public:
    SquashfsArchive(std::unique_ptr<Reader> reader, std::vector<Node> nodes, EntryTable<Locator> table, ArchiveInfo info)
        : reader_(std::move(reader)), nodes_(std::move(nodes)), table_(std::move(table)), info_(std::move(info)) {}

    const ArchiveInfo& info() const override { return info_; }
    std::span<const Entry> entries() const override { return table_.entries; }

    Result<uint64_t> extract(size_t index, PasswordBytes, codecs::io::Writer& sink, Progress& progress) override {
        if (index >= table_.entries.size()) return std::unexpected(index_out_of_range(index));
        const Locator& locator = table_.locators[index];
        // Tested before file: a damaged folder has file false too and would otherwise succeed with
        // 0 bytes.
        if (locator.damaged)
            return std::unexpected(squashfs_error(nodes_[locator.node].damage + ": " + table_.entries[index].name));
        if (!locator.file) return 0;
        util::ProgressWriter out(sink, progress);
        return reader_->read_file(nodes_[locator.node], out, progress);
    }

private:
    std::unique_ptr<Reader> reader_;
    std::vector<Node> nodes_;
    EntryTable<Locator> table_;
    ArchiveInfo info_;
};

std::string lossy(const std::string& bytes) { return codecs::utf8_lossy(bytes); }

}  // namespace

Result<std::unique_ptr<Archive>> open(SharedSource source) {
    uint8_t magic[4] = {};
    auto got = source.read_at(0, magic);
    if (!got) return std::unexpected(Error::from_io(got.error()));
    // Cut to the bytes really read, so an input shorter than four bytes matches neither signature.
    const std::string_view signature(reinterpret_cast<const char*>(magic), *got);
    if (signature != "hsqs" && signature != "sqsh") return std::unexpected(Error::corrupt("not a SquashFS image"));
    // Taken now because source is moved into the Reader below.
    const uint64_t length = source.len();
    ZK_TRY(reader, Reader::open(std::move(source), signature == "sqsh"));
    ZK_TRY(nodes, reader->list());

    EntryTable<Locator> table;
    // Tens of thousands of entries on a source tree: grown one doubling at a time, the table would
    // touch twice its size in fresh pages.
    table.reserve(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        const Node& node = nodes[i];
        Entry entry;
        entry.name = normalize_path(lossy(node.path));
        // Skipped nodes, such as one with an empty path like the root's, make entry and node
        // indexes differ, which is why the locator stores i.
        if (entry.name.empty()) continue;
        entry.mtime = Time{node.mtime, 0};
        Locator locator;
        switch (node.kind) {
            case NodeKind::File:
                entry.size = node.size;
                // The image keeps only permission bits here, so the file type is added: 0644
                // becomes 0100644.
                entry.unix_mode = uint32_t(node.permissions) | 0x8000;
                locator = {true, i};
                break;
            case NodeKind::Symlink:
                entry.size = 0;
                entry.link_target = lossy(node.link_target);
                entry.unix_mode = uint32_t(node.permissions) | 0xA000;
                break;
            case NodeKind::Directory:
                entry.is_dir = true;
                entry.unix_mode = uint32_t(node.permissions) | 0x4000;
                if (!node.damage.empty()) locator = {false, i, true};
                break;
            default:
                entry.size = 0;
                // Devices, fifos and sockets keep the default locator and extract as 0 bytes.
                entry.unix_mode = node.permissions;
                break;
        }
        table.push(std::move(entry), locator);
    }
    util::add_implied_dirs(table, Locator{});

    ArchiveInfo info;
    info.format_name = "SquashFS";
    info.physical_size = length;
    info.solid = true;
    return std::make_unique<SquashfsArchive>(std::move(reader), std::move(nodes), std::move(table), std::move(info));
}

}  // namespace relic::squashfs
