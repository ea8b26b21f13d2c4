/*
 * Loads a compound file's tables and directory into a File, then serves streams from them. Loader
 * works in dependency order: the header locates the FAT, the FAT is needed to follow the directory
 * and MiniFAT chains, and the node list is built last from the finished directory. After that the
 * File is handed out as const and shared by its stream readers, which keep their own positions.
 * Small streams take one more step, from mini sector through the mini stream to a regular sector.
 */
#include "relic/compound/cfb.hpp"

#include <algorithm>
#include <cstring>

#include "codecs/bytes.hpp"

namespace relic::compound::cfb {

namespace {

using codecs::io::IoKind;
using codecs::io::IoResult;

constexpr uint8_t SIGNATURE[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// Highest ordinary sector number; the values above it are reserved for markers such as
// END_OF_CHAIN.
constexpr uint32_t MAX_REGULAR = 0xFFFFFFFA;
constexpr uint32_t END_OF_CHAIN = 0xFFFFFFFE;
// Marks an absent left, right or child link in the directory.
constexpr uint32_t NO_STREAM = 0xFFFFFFFF;
constexpr uint32_t MINI_SHIFT = 6;
constexpr size_t DIR_ENTRY = 128;

// The InvalidData kind matters to callers: the archive's open uses it to tell damage from a failed
// read.
std::unexpected<codecs::io::IoError> bad(const char* what) {
    return std::unexpected(codecs::io::IoError(IoKind::InvalidData, std::string("bad compound file: ") + what));
}

}  // namespace

// Builds a File, reading and checking each structure in turn.
class Loader {
public:
    explicit Loader(File& f) : f_(f) {}

    IoResult<void> load() {
        uint8_t h[512];
        auto got = f_.source_.read_at(0, h);
        if (!got) return std::unexpected(got.error());
        if (*got < sizeof h || std::memcmp(h, SIGNATURE, 8) != 0) return bad("header");
        const uint16_t major = codecs::le16(h + 26);
        f_.sector_shift_ = codecs::le16(h + 30);
        if (codecs::le16(h + 28) != 0xFFFE || codecs::le16(h + 32) != MINI_SHIFT ||
            !((major == 3 && f_.sector_shift_ == 9) || (major == 4 && f_.sector_shift_ == 12)))
            return bad("header");
        v3_ = major == 3;
        const uint64_t sector = sector_size();
        const uint64_t len = f_.source_.len();
        // The header fills one whole sector, so that is taken off before rounding up, and a
        // partial last sector counts. With 512-byte sectors a 1300-byte file has (788 + 511) / 512
        // = 2. The cap keeps the cast from truncating.
        f_.sector_count_ = uint32_t(std::min<uint64_t>(len > sector ? (len - sector + sector - 1) / sector : 0, MAX_REGULAR));
        f_.mini_cutoff_ = codecs::le32(h + 56);
        const uint32_t fat_sectors = codecs::le32(h + 44);
        const uint32_t first_dir = codecs::le32(h + 48);
        const uint32_t first_mini_fat = codecs::le32(h + 60);
        const uint32_t mini_fat_sectors = codecs::le32(h + 64);
        uint32_t difat_next = codecs::le32(h + 68);
        const uint32_t difat_sectors = codecs::le32(h + 72);
        // These counts come from the file. Holding them to the sectors present bounds the loops
        // and the reserve below.
        if (fat_sectors > f_.sector_count_ || difat_sectors > f_.sector_count_ || mini_fat_sectors > f_.sector_count_)
            return bad("sector counts");

        // DIFAT: 109 entries in the header, then a chain of DIFAT sectors.
        std::vector<uint32_t> fat_ids;
        for (size_t i = 0; i < 109 && fat_ids.size() < fat_sectors; ++i) fat_ids.push_back(codecs::le32(h + 76 + 4 * i));
        std::vector<uint8_t> buf(sector);
        std::vector<bool> seen_difat(f_.sector_count_, false);
        for (uint32_t n = 0; fat_ids.size() < fat_sectors; ++n) {
            // The chain must supply the missing FAT ids within the stated number of sectors,
            // without leaving the file or returning to a sector already read.
            if (n >= difat_sectors || difat_next >= f_.sector_count_ || seen_difat[difat_next]) return bad("DIFAT chain");
            seen_difat[difat_next] = true;
            if (auto r = read_sector(difat_next, buf); !r) return r;
            // The last word of a DIFAT sector links to the next one, so a 512-byte sector carries
            // 127 ids, not 128.
            const size_t per = sector / 4 - 1;
            for (size_t i = 0; i < per && fat_ids.size() < fat_sectors; ++i) fat_ids.push_back(codecs::le32(buf.data() + 4 * i));
            difat_next = codecs::le32(buf.data() + 4 * per);
        }
        f_.fat_.reserve(size_t(fat_sectors) * (sector / 4));
        // The order of fat_ids must be kept, because a position in fat_ is a sector number: with
        // 512-byte sectors, word i of FAT sector k describes sector 128 * k + i.
        for (uint32_t id : fat_ids) {
            if (id >= f_.sector_count_) return bad("FAT sector");
            if (auto r = read_sector(id, buf); !r) return r;
            for (size_t i = 0; i < sector / 4; ++i) f_.fat_.push_back(codecs::le32(buf.data() + 4 * i));
        }

        auto dir_chain = chain(first_dir, false);
        if (!dir_chain) return std::unexpected(dir_chain.error());
        if (dir_chain->empty()) return bad("directory");
        for (uint32_t s : *dir_chain) {
            if (auto r = read_sector(s, buf); !r) return r;
            for (size_t off = 0; off + DIR_ENTRY <= sector; off += DIR_ENTRY) f_.dir_.push_back(entry(buf.data() + off));
        }
        // Entry 0 exists here: the chain has at least one sector, and the smallest sector holds
        // four entries.
        const auto& root = f_.dir_[0];
        if (root.type != ObjectType::Root) return bad("root entry");

        if (mini_fat_sectors) {
            auto mini_chain = chain(first_mini_fat, false);
            if (!mini_chain) return std::unexpected(mini_chain.error());
            for (uint32_t s : *mini_chain) {
                if (auto r = read_sector(s, buf); !r) return r;
                for (size_t i = 0; i < sector / 4; ++i) f_.mini_fat_.push_back(codecs::le32(buf.data() + 4 * i));
            }
        }
        // With an empty mini stream the root's start is not followed, so its value cannot fail the
        // load.
        if (root.size) {
            auto ms = chain(root.start, false);
            if (!ms) return std::unexpected(ms.error());
            f_.mini_stream_sectors_ = std::move(*ms);
        }
        return walk();
    }

    // The sectors of a chain from start; a cycle or a sector outside the file is damage.
    IoResult<std::vector<uint32_t>> chain(uint32_t start, bool mini) const {
        const auto& table = mini ? f_.mini_fat_ : f_.fat_;
        std::vector<uint32_t> out;
        std::vector<bool> seen(table.size(), false);
        // Marking visited sectors bounds the walk by the table's length. A start of END_OF_CHAIN
        // gives an empty list, which is an error only for the directory.
        for (uint32_t s = start; s != END_OF_CHAIN;) {
            if (s >= table.size() || seen[s]) return bad(mini ? "MiniFAT chain" : "FAT chain");
            if (!mini && s >= f_.sector_count_) return bad("FAT chain");
            seen[s] = true;
            out.push_back(s);
            s = table[s];
        }
        return out;
    }

private:
    uint64_t sector_size() const { return uint64_t(1) << f_.sector_shift_; }

    IoResult<void> read_sector(uint32_t id, std::vector<uint8_t>& buf) const {
        // The buffer is reused from sector to sector. Clearing it first makes the absent tail of a
        // truncated last sector read as 0 instead of the previous sector's bytes.
        std::fill(buf.begin(), buf.end(), 0);
        // Sector 0 begins after the header, hence the + 1. The id is widened first so that offsets
        // past 4 GiB do not wrap.
        auto got = f_.source_.read_at((uint64_t(id) + 1) << f_.sector_shift_, buf);
        if (!got) return std::unexpected(got.error());
        return {};
    }

    File::DirEntry entry(const uint8_t* p) const {
        File::DirEntry e;
        // The stated byte count is capped at the 64-byte name field, and the loop also stops at
        // the first zero unit, so the terminator is left out.
        const size_t name_bytes = std::min<size_t>(codecs::le16(p + 64), 64);
        for (size_t i = 0; i + 1 < name_bytes; i += 2) {
            const char16_t c = char16_t(codecs::le16(p + i));
            if (c == 0) break;
            e.name.push_back(c);
        }
        e.type = ObjectType(p[66]);
        e.left = codecs::le32(p + 68);
        e.right = codecs::le32(p + 72);
        e.child = codecs::le32(p + 76);
        e.modified = codecs::le64(p + 108);
        e.start = codecs::le32(p + 116);
        // Version 3 uses just the low 32 bits; whatever stands in the upper four bytes is ignored.
        e.size = v3_ ? codecs::le32(p + 120) : codecs::le64(p + 120);
        return e;
    }

    // Pre-order over storages, in-order inside each storage's tree; iterative, each directory entry
    // met once at most.
    IoResult<void> walk() {
        std::vector<bool> seen(f_.dir_.size(), false);
        // The root is marked in advance, so a link back to entry 0 counts as damage. One seen list
        // serves all storages, so an entry reachable from two trees fails as well.
        seen[0] = true;
        const auto& root = f_.dir_[0];
        f_.nodes_.push_back({0, {}, ObjectType::Root, 0, root.modified});
        struct Frame {
            std::vector<std::u16string> path;
            std::vector<uint32_t> order;  // the storage's children in order
            size_t next = 0;
        };
        std::vector<Frame> frames;
        // Lists one storage's tree in order: down the left links, emit the node, then its right
        // subtree. A top of 3 with left 1 and right 5 gives 1, 3, 5; NO_STREAM gives an empty
        // list. The explicit stack keeps a long one-sided tree from exhausting the call stack.
        auto children = [&](uint32_t top, std::vector<uint32_t>& order) -> IoResult<void> {
            std::vector<uint32_t> stack;
            uint32_t cur = top;
            while (cur != NO_STREAM || !stack.empty()) {
                while (cur != NO_STREAM) {
                    if (cur >= f_.dir_.size() || seen[cur]) return bad("directory tree");
                    seen[cur] = true;
                    stack.push_back(cur);
                    cur = f_.dir_[cur].left;
                }
                const uint32_t node = stack.back();
                stack.pop_back();
                order.push_back(node);
                cur = f_.dir_[node].right;
            }
            return {};
        };
        frames.push_back({});
        if (auto r = children(root.child, frames.back().order); !r) return r;
        while (!frames.empty()) {
            // This reference points into frames, so it must not be used after the push_back below,
            // which may move the elements.
            Frame& top = frames.back();
            if (top.next == top.order.size()) {
                frames.pop_back();
                continue;
            }
            const uint32_t id = top.order[top.next++];
            const auto& e = f_.dir_[id];
            Node n;
            n.id = id;
            n.path = top.path;
            n.path.push_back(e.name);
            n.type = e.type;
            n.size = e.type == ObjectType::Stream ? e.size : 0;
            n.modified = e.modified;
            f_.nodes_.push_back(n);
            // Pushing the storage's frame now makes its children the next nodes met, before its
            // remaining siblings; that gives the pre-order.
            if (e.type == ObjectType::Storage) {
                Frame inner;
                inner.path = n.path;
                if (auto r = children(e.child, inner.order); !r) return r;
                frames.push_back(std::move(inner));
            }
        }
        return {};
    }

    File& f_;
    bool v3_ = true;
};

// Reads a stream's sectors in chain order, following the chain as it goes.
class StreamReader final : public codecs::io::Reader {
public:
    StreamReader(std::shared_ptr<const File> file, std::vector<uint32_t> sectors, bool mini, uint64_t size)
        : file_(std::move(file)), sectors_(std::move(sectors)), mini_(mini), size_(size) {}

    // Returns at most the rest of the current sector, so one call may give less than asked for; 0
    // for a non-empty buffer means the end. Consecutive sectors of a chain need not be adjacent in
    // the file, so the position is mapped anew on each call.
    IoResult<size_t> read(std::span<uint8_t> out) override {
        const uint64_t unit = mini_ ? 64 : uint64_t(1) << file_->sector_shift_;
        // The smaller of the stated size and what the collected sectors hold, so a short chain
        // ends the stream early.
        const uint64_t available = std::min<uint64_t>(size_, sectors_.size() * unit);
        if (pos_ >= available || out.empty()) return 0;
        const uint64_t index = pos_ / unit, within = pos_ % unit;
        // At position 500 of a 512-byte sector, a request for 100 bytes gets at most 12.
        const size_t n = size_t(std::min<uint64_t>({out.size(), unit - within, available - pos_}));
        uint64_t at;
        if (!mini_) {
            at = ((uint64_t(sectors_[index]) + 1) << file_->sector_shift_) + within;
        } else {
            // A mini sector lies inside the mini stream, itself a chain of regular sectors.
            const uint64_t mini_pos = uint64_t(sectors_[index]) * 64 + within;
            // Mini sector 10 at byte 5 is mini stream position 645; with 512-byte sectors that is
            // byte 133 of the stream's second sector. Since 64 divides the sector size, a mini
            // sector lies within one regular sector and n needs no further clipping.
            const uint64_t regular = uint64_t(1) << file_->sector_shift_;
            const uint64_t k = mini_pos / regular;
            if (k >= file_->mini_stream_sectors_.size()) return 0;
            at = ((uint64_t(file_->mini_stream_sectors_[k]) + 1) << file_->sector_shift_) + mini_pos % regular;
        }
        auto got = file_->source_.read_at(at, out.first(n));
        if (!got) return got;
        pos_ += *got;
        return *got;
    }

private:
    std::shared_ptr<const File> file_;
    std::vector<uint32_t> sectors_;
    bool mini_;
    uint64_t size_;
    uint64_t pos_ = 0;
};

// The File has to be owned by a shared_ptr because open_stream calls shared_from_this. Loader only
// borrows it during this call, and a failed load discards it.
IoResult<std::shared_ptr<const File>> File::open(SharedSource source) {
    auto f = std::make_shared<File>(std::move(source));
    Loader loader(*f);
    if (auto r = loader.load(); !r) return std::unexpected(r.error());
    return std::shared_ptr<const File>(std::move(f));
}

IoResult<std::unique_ptr<codecs::io::Reader>> File::open_stream(uint32_t id) const {
    if (id >= dir_.size()) return codecs::io::io_fail(IoKind::NotFound, "No such stream: " + std::to_string(id));
    const DirEntry& e = dir_[id];
    if (e.type != ObjectType::Stream) return codecs::io::io_fail(IoKind::InvalidInput, "Not a stream: " + std::to_string(id));
    // The size alone decides which table the entry's start number indexes: small streams use the
    // MiniFAT, the others the FAT.
    const bool mini = e.size < mini_cutoff_;
    // Only as many sectors as the size needs are followed, so a damaged chain cannot loop.
    const uint64_t unit = mini ? 64 : uint64_t(1) << sector_shift_;
    // Rounds up: a 100-byte mini stream needs (100 + 63) / 64 = 2 sectors.
    const uint64_t needed = (e.size + unit - 1) / unit;
    const auto& table = mini ? mini_fat_ : fat_;
    std::vector<uint32_t> sectors;
    // Unlike Loader::chain, a link outside the table just ends the list here, and the reader then
    // stops early instead of reporting damage.
    for (uint32_t s = e.start; sectors.size() < needed && s < table.size() && s <= MAX_REGULAR;) {
        sectors.push_back(s);
        s = table[s];
    }
    // The reader shares ownership of the File, so the tables and source outlive the caller's own
    // pointer if need be.
    return std::unique_ptr<codecs::io::Reader>(std::make_unique<StreamReader>(shared_from_this(), std::move(sectors), mini, e.size));
}

}  // namespace relic::compound::cfb
