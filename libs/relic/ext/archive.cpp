#include <sys/stat.h>

#include <unordered_set>

#include "codecs/try.hpp"
#include "codecs/utf8.hpp"
#include "relic/disk/fs_limits.hpp"
#include "relic/ext/ext.hpp"
#include "relic/ext/volume.hpp"
#include "relic/listing.hpp"

namespace relic::ext {

namespace {

// Folders below this depth are listed but not entered.
constexpr size_t MAX_DEPTH = 256;
// Directory slots looked at over the whole listing, used ones or not: a damaged tree whose
// directories map the same blocks again and again stops here.
constexpr uint64_t MAX_DIRENTS_SEEN = 4 * disk::MAX_FS_ENTRIES;

// A regular file is found again by its inode number. An entry the listing found damaged (an inode
// that cannot be read, a folder that contains itself) keeps its error and fails with it.
struct Locator {
    std::optional<ext2_ino_t> inode;
    std::optional<Error> failure;
};

class ExtServer final : public disk::FsServer {
public:
    ExtServer(std::unique_ptr<Volume> volume, std::vector<Locator> locators)
        : volume_(std::move(volume)), locators_(std::move(locators)) {}

    Result<void> serve(uint64_t index, const util::ChunkSink& sink) override {
        if (index >= locators_.size()) return {};
        const Locator& locator = locators_[index];
        if (locator.failure) return std::unexpected(*locator.failure);
        if (!locator.inode) return {};
        const ext2_ino_t number = *locator.inode;
        ZK_TRY(inode, volume_->read_inode(number));
        ZK_TRY(file, volume_->open_file(number, inode));
        return util::send_chunks(*file, sink);
    }

private:
    std::unique_ptr<Volume> volume_;
    std::vector<Locator> locators_;
};

// Name bytes as one listing component: invalid UTF-8 as U+FFFD, separators as "_".
std::string display_name(std::span<const uint8_t> raw) {
    std::string name = codecs::utf8_lossy(raw);
    for (char& c : name)
        if (c == '\\' || c == '/') c = '_';
    return name;
}

struct Child {
    std::vector<uint8_t> name;
    ext2_ino_t inode;
};

class Walker {
public:
    Walker(const Volume& volume, EntryTable<Locator>& table) : volume_(volume), table_(table) {}

    Result<void> walk(ext2_ino_t directory, const std::string& listing_name, size_t depth) {
        entered_.insert(directory);
        ZK_TRY(children, read_children(directory));
        for (const Child& child : children) {
            if (table_.entries.size() >= disk::MAX_FS_ENTRIES) return std::unexpected(too_many());
            auto inode = volume_.read_inode(child.inode);
            if (!inode) {
                // A damaged inode (its checksum failed, say) is listed by its name and fails: nothing
                // of it can be trusted, not even its type.
                Entry entry;
                entry.name = join_path(listing_name, display_name(child.name));
                table_.push(std::move(entry), Locator{std::nullopt, std::move(inode.error())});
                continue;
            }
            const uint32_t mode = inode->i_mode;
            const uint32_t type = mode & S_IFMT;
            if (type != S_IFDIR && type != S_IFREG && type != S_IFLNK) continue;  // devices, FIFOs, sockets
            Entry entry;
            entry.name = join_path(listing_name, display_name(child.name));
            entry.unix_mode = (mode & 07777) | type;
            const InodeTime t = modification_time(*inode);
            entry.mtime = Time{t.seconds, t.nanoseconds};
            if (type == S_IFREG) {
                entry.size = EXT2_I_SIZE(&*inode);
                table_.push(std::move(entry), Locator{child.inode, std::nullopt});
            } else if (type == S_IFLNK) {
                entry.size = 0;
                if (auto target = volume_.link_target(child.inode, *inode)) entry.link_target = codecs::utf8_lossy(*target);
                table_.push(std::move(entry), Locator{});
            } else {
                entry.is_dir = true;
                std::string name = entry.name;
                // A directory met again (a second hard link, a link back up the tree) is listed but
                // not entered, and fails: its contents are not there.
                if (entered_.contains(child.inode)) {
                    table_.push(std::move(entry),
                                Locator{std::nullopt, Error::corrupt("ext: folder met twice: " + name)});
                    continue;
                }
                if (depth + 1 > MAX_DEPTH) {
                    table_.push(std::move(entry),
                                Locator{std::nullopt, Error::corrupt("ext: folders nested too deep: " + name)});
                    continue;
                }
                table_.push(std::move(entry), Locator{});
                ZK_CHECK(walk(child.inode, name, depth + 1));
            }
        }
        return {};
    }

private:
    static Error too_many() { return Error::unsupported("ext: more than 10000000 entries"); }

    Result<std::vector<Child>> read_children(ext2_ino_t directory) {
        std::vector<Child> children;
        bool over_budget = false;
        ZK_CHECK(volume_.for_each_dirent(directory, [&](std::span<const uint8_t> name, ext2_ino_t inode) {
            if (++dirents_seen_ > MAX_DIRENTS_SEEN) {
                over_budget = true;
                return false;
            }
            const bool dot = name.size() == 1 && name[0] == '.';
            const bool dotdot = name.size() == 2 && name[0] == '.' && name[1] == '.';
            if (inode != 0 && !name.empty() && !dot && !dotdot) children.push_back({{name.begin(), name.end()}, inode});
            return true;
        }));
        if (over_budget) return std::unexpected(too_many());
        return children;
    }

    const Volume& volume_;
    EntryTable<Locator>& table_;
    std::unordered_set<ext2_ino_t> entered_;
    uint64_t dirents_seen_ = 0;
};

}  // namespace

Result<disk::OpenedFs> open_volume(SharedSource source) {
    ZK_TRY(volume, Volume::open(std::move(source)));
    EntryTable<Locator> table;
    ZK_CHECK(Walker(*volume, table).walk(EXT2_ROOT_INO, std::string(), 0));
    util::add_implied_dirs(table, Locator());

    disk::OpenedFs fs;
    const auto label = volume->volume_name();
    if (!label.empty() && codecs::is_valid_utf8(label)) fs.info.comment = std::string(label.begin(), label.end());
    fs.info.format_name = "Ext";
    fs.info.physical_size = volume->image_length();
    fs.entries = std::move(table.entries);
    fs.server = std::make_unique<ExtServer>(std::move(volume), std::move(table.locators));
    return fs;
}

}  // namespace relic::ext
