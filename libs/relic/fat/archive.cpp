#include <string_view>
#include <unordered_set>

#include "codecs/try.hpp"
#include "relic/disk/fs_limits.hpp"
#include "relic/fat/fat.hpp"
#include "relic/fat/volume.hpp"
#include "relic/listing.hpp"

namespace relic::fat {

namespace {

// Folders below this depth are listed but not entered.
constexpr size_t MAX_DEPTH = 64;
// The key of the root folder in the set of folders entered.
constexpr uint32_t ROOT_KEY = 0;

// A file is found again by its directory entry, never by its name: names need not be unique once
// bytes outside ASCII have become U+FFFD.
struct FileLocation {
    uint32_t first_cluster = 0;
    uint32_t size = 0;
};
using Locator = std::optional<FileLocation>;

class FatServer final : public disk::FsServer {
public:
    FatServer(std::unique_ptr<Volume> volume, std::vector<Locator> locators)
        : volume_(std::move(volume)), locators_(std::move(locators)) {}

    Result<void> serve(uint64_t index, const util::ChunkSink& sink) override {
        if (index >= locators_.size() || !locators_[index]) return {};
        MappedErrors file(volume_->open_file(locators_[index]->first_cluster, locators_[index]->size));
        return util::send_chunks(file, sink);
    }

private:
    // Hands the volume's errors on already mapped, so that the copy reports them as this reader does.
    class MappedErrors final : public codecs::io::Reader {
    public:
        explicit MappedErrors(std::unique_ptr<codecs::io::Reader> inner) : inner_(std::move(inner)) {}
        codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override {
            auto n = inner_->read(out);
            if (!n) return std::unexpected(map_io_error(n.error()).into_io());
            return n;
        }

    private:
        std::unique_ptr<codecs::io::Reader> inner_;
    };

    std::unique_ptr<Volume> volume_;
    std::vector<Locator> locators_;
};

Error too_many_entries() { return Error::unsupported("FAT: more than 10000000 entries"); }

// A name from the volume as one listing component: separators inside it become "_".
std::string component(std::string name) {
    for (char& c : name)
        if (c == '/' || c == '\\') c = '_';
    return name;
}

class Walker {
public:
    Walker(const Volume& volume, EntryTable<Locator>& table) : volume_(volume), table_(table) {}

    Result<void> walk(uint32_t first_cluster, const std::string& listing_name, size_t depth) {
        entered_.insert(key(first_cluster));
        bool truncated = false;
        auto read = volume_.read_folder(first_cluster, disk::MAX_FS_ENTRIES - table_.entries.size(), &truncated);
        if (!read) return std::unexpected(map_io_error(read.error()));
        if (truncated) return std::unexpected(too_many_entries());
        for (const DirEntry& d : *read) {
            std::string name = component(d.long_name ? *d.long_name : d.short_name);
            if (name.empty() || name == "." || name == "..") continue;
            if (table_.entries.size() >= disk::MAX_FS_ENTRIES) return std::unexpected(too_many_entries());
            Entry entry;
            entry.name = join_path(listing_name, name);
            entry.attributes = d.attributes;
            entry.mtime = dos_time_to_unix(uint32_t(d.mdate) << 16 | d.mtime);
            if (!d.is_dir()) {
                entry.size = d.size;
                table_.push(std::move(entry), FileLocation{d.first_cluster, d.size});
                continue;
            }
            entry.is_dir = true;
            std::string child = entry.name;
            table_.push(std::move(entry), std::nullopt);
            // A folder met again (a second reference, or one pointing back up the tree) is listed
            // but not entered; one whose first cluster is 0 is the root, so it shows empty.
            if (depth + 1 > MAX_DEPTH || entered_.contains(key(d.first_cluster))) continue;
            ZK_CHECK(walk(d.first_cluster, child, depth + 1));
        }
        return {};
    }

private:
    uint32_t key(uint32_t first_cluster) const {
        return first_cluster == 0 || first_cluster == volume_.root_cluster() ? ROOT_KEY : first_cluster;
    }

    const Volume& volume_;
    EntryTable<Locator>& table_;
    std::unordered_set<uint32_t> entered_;
};

std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

}  // namespace

Error map_io_error(const codecs::io::IoError& e) {
    if (e.kind() == codecs::io::IoKind::InvalidInput || e.kind() == codecs::io::IoKind::InvalidData)
        return Error::corrupt("bad FAT filesystem");
    return Error::from_io(e);
}

Result<disk::OpenedFs> open_volume(SharedSource source) {
    const uint64_t physical_size = source.len();
    auto opened = Volume::open(std::move(source));
    if (!opened) return std::unexpected(map_io_error(opened.error()));
    std::unique_ptr<Volume> volume = std::move(*opened);

    EntryTable<Locator> table;
    ZK_CHECK(Walker(*volume, table).walk(0, std::string(), 0));
    util::add_implied_dirs(table, Locator());

    disk::OpenedFs fs;
    const std::string label = trim(volume->label());
    if (!label.empty() && label != "NO NAME") fs.info.comment = label;
    fs.info.format_name = "FAT";
    fs.info.physical_size = physical_size;
    fs.entries = std::move(table.entries);
    fs.server = std::make_unique<FatServer>(std::move(volume), std::move(table.locators));
    return fs;
}

}  // namespace relic::fat
