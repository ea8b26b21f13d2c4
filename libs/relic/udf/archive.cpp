/*
 * Opens a UDF image as an archive and extracts its files. open finds the anchor, which settles the
 * block size, reads the volume descriptor sequence it points to, then takes each logical volume in
 * turn. The partition maps are resolved first, since the file set and the file entries are
 * addressed through them, and Walk then goes down from the root folder. Each entry is pushed
 * together with a Locator, so one index serves both in UdfArchive. File contents held in extents
 * are read in extract; folders and link targets are read during the walk.
 */
#include <algorithm>
#include <cstring>
#include <set>

#include "codecs/bytes.hpp"
#include "codecs/try.hpp"
#include "relic/listing.hpp"
#include "relic/udf/descriptors.hpp"
#include "relic/udf/udf.hpp"
#include "relic/util/copy.hpp"
#include "relic/util/writers.hpp"

namespace relic::udf {

namespace {

// These ids are compared with what check_tag returns; its empty result equals none of them, so one
// test covers both a damaged tag and a descriptor of another type.
constexpr uint16_t TAG_ANCHOR = 2;
constexpr uint16_t TAG_PRIMARY = 1;
constexpr uint16_t TAG_PARTITION = 5;
constexpr uint16_t TAG_LOGICAL_VOLUME = 6;
constexpr uint16_t TAG_TERMINATOR = 8;
constexpr uint16_t TAG_FILE_SET = 256;
constexpr uint16_t TAG_FILE_IDENTIFIER = 257;
constexpr uint32_t ANCHOR_BLOCK = 256;
constexpr uint64_t MAX_VOLUME_DESCRIPTORS = 4096;
constexpr uint32_t MAX_PARTITION_MAPS = 64;
constexpr uint32_t MAX_DEPTH = 1024;
constexpr uint64_t MAX_DIRECTORY_BYTES = 256u << 20;
constexpr uint64_t MAX_LINK_BYTES = 4096;
constexpr size_t MAX_ENTRIES = 10'000'000;
constexpr uint8_t FILE_TYPE_SYMLINK = 12;
constexpr char METADATA_MAP[] = "*UDF Metadata Partition";

struct PartitionDescriptor {
    // In bytes from the start of the image, while length counts blocks: a partition starting at
    // block 257 of 2048 bytes has offset 526336.
    uint64_t offset;
    uint64_t length;
    uint16_t number;
};

// What an entry's data is, or, for one the listing found damaged (a file entry whose tag fails, a
// folder that contains itself), the error it fails with.
struct Locator {
    DataLocation data;
    // When set, extract returns it before it looks at data, so data may stay empty.
    std::optional<Error> failure;
};

// A directory's children, parsed out of its bytes so that those are freed before the walk descends.
struct Child {
    std::string name;
    uint8_t characteristics;
    uint32_t block;
    uint16_t reference;
};

struct Walk {
    const Volume& volume;
    const std::vector<Partition>& partitions;
    // Shared by the walks of all logical volumes, so a second volume gets what the first left
    // over. A 100 MiB image starts with 4 x 100 + 64 = 464 MiB.
    uint64_t& directory_budget;
    EntryTable<Locator> table;
    // Reference and block of each folder walk has entered. A reference means something only within
    // one partition list, so the set starts empty for each logical volume.
    std::set<std::pair<uint16_t, uint32_t>> visited;
    size_t live_children = 0;

    // Parses a folder's bytes into a list of its children. A bad identifier fails the whole
    // folder, and walk passes that error up until open fails; reaching the entry cap just cuts the
    // list short.
    Result<std::vector<Child>> children(const FileEntry& dir) {
        const uint64_t want = dir.data.kind == DataLocation::Kind::Embedded
                                  ? dir.data.embedded.size()
                                  : std::min(dir.data.information_length, MAX_DIRECTORY_BYTES);
        std::vector<Child> out;
        // Past the open's directory budget the folder is listed but not entered.
        if (want > directory_budget) return out;
        directory_budget -= want;
        ZK_TRY(data, read_location(volume, dir.data, MAX_DIRECTORY_BYTES));
        // An identifier has 38 fixed bytes, so a shorter tail ends the loop and the fixed-offset
        // reads below stay within fid.
        for (size_t at = 0; at + 38 <= data.size();) {
            // The children of every folder on the way down stay alive until it is done: they count
            // towards the listing cap like the entries already made.
            if (table.entries.size() + live_children + out.size() >= MAX_ENTRIES) break;
            const auto fid = std::span<const uint8_t>(data).subspan(at);
            if (check_tag(fid) != TAG_FILE_IDENTIFIER) return std::unexpected(corrupt("bad UDF file identifier"));
            const uint8_t characteristics = fid[18], id_length = fid[19];
            const size_t implementation = codecs::le16(&fid[36]);
            const size_t size = 38 + implementation + id_length;
            if (size > fid.size()) return std::unexpected(corrupt("truncated UDF file identifier"));
            // Records are padded to four bytes: with no implementation bytes and a 5-byte name,
            // size is 43 and at moves by 44. It moves before the skips below, or a continue would
            // read the same record for ever.
            at += (size + 3) & ~size_t(3);
            if (characteristics & 0x0C) continue;  // deleted, or the parent
            std::string name = decode_name(fid.subspan(38 + implementation, id_length), id_length);
            std::replace(name.begin(), name.end(), '/', '_');
            // "." would name the folder itself, a path component no listing may hold.
            if (name.empty() || name == ".") continue;
            out.push_back({std::move(name), characteristics, codecs::le32(&fid[24]), codecs::le16(&fid[28])});
        }
        return out;
    }

    // Pushes the contents of one folder, depth first; the folder's own entry is the caller's
    // business, so the root gets none from here. An error in a child's file entry becomes that
    // entry's failure, but a bad listing or link target ends the walk.
    Result<void> walk(uint16_t reference, uint32_t block, const std::string& parent, uint32_t depth) {
        // Marked before its children are looked at, so a child that points back to this very
        // folder is caught.
        visited.insert({reference, block});
        ZK_TRY(dir, read_file_entry(volume, partitions, reference, block));
        if (!dir.is_dir) return std::unexpected(corrupt("UDF root is not a directory"));
        ZK_TRY(list, children(dir));
        // Frees the embedded bytes and extents, which would otherwise be held at every level of a
        // descent up to MAX_DEPTH deep.
        dir = {};
        live_children += list.size();
        struct Release {
            size_t& live;
            size_t n;
            ~Release() { live -= n; }
        } release{live_children, list.size()};
        for (const auto& child : list) {
            if (table.entries.size() >= MAX_ENTRIES) break;
            auto fe = read_file_entry(volume, partitions, child.reference, child.block);
            Entry entry;
            entry.name = join_path(parent, child.name);
            if (!fe) {
                // An unreadable child is listed as its identifier says and fails; its siblings stay.
                entry.is_dir = (child.characteristics & 0x02) != 0;
                table.push(std::move(entry), Locator{{}, std::move(fe.error())});
                continue;
            }
            entry.attributes = uint32_t((child.characteristics & 0x01) ? 0x02 : 0) | (fe->is_dir ? 0x10 : 0);
            entry.unix_mode = fe->permissions;
            entry.mtime = fe->mtime;
            if (fe->is_dir) {
                entry.is_dir = true;
                // Copied because entry is moved into the table before the path is used again for
                // the descent.
                const std::string path = entry.name;
                // A folder met again (one pointing at an ancestor, say) is listed but not entered,
                // and fails.
                if (visited.contains({child.reference, child.block})) {
                    table.push(std::move(entry), Locator{{}, Error::corrupt("UDF folder met twice: " + path)});
                } else if (depth + 1 > MAX_DEPTH) {
                    // The root has depth 0, so folders down to depth 1024 are entered and one at
                    // 1025 is listed with this failure.
                    table.push(std::move(entry), Locator{{}, Error::corrupt("UDF folders nested too deep: " + path)});
                } else {
                    table.push(std::move(entry), Locator{});
                    ZK_CHECK(walk(child.reference, child.block, path, depth + 1));
                }
            } else if (fe->file_type == FILE_TYPE_SYMLINK) {
                ZK_TRY(link, read_location(volume, fe->data, MAX_LINK_BYTES));
                entry.size = 0;
                entry.link_target = decode_symlink(link);
                table.push(std::move(entry), Locator{});
            } else {
                entry.size = fe->information_length;
                table.push(std::move(entry), Locator{std::move(fe->data), std::nullopt});
            }
        }
        return {};
    }
};

class UdfArchive final : public Archive {
public:
    UdfArchive(Volume volume, EntryTable<Locator> table, ArchiveInfo info)
        : volume_(std::move(volume)), table_(std::move(table)), info_(std::move(info)) {}

    const ArchiveInfo& info() const override { return info_; }
    std::span<const Entry> entries() const override { return table_.entries; }

    Result<uint64_t> extract(size_t index, PasswordBytes, codecs::io::Writer& sink, Progress& progress) override {
        if (index >= table_.entries.size()) return std::unexpected(index_out_of_range(index));
        if (const auto& failure = table_.locators[index].failure) return std::unexpected(*failure);
        const DataLocation& location = table_.locators[index].data;
        util::ProgressWriter out(sink, progress);
        auto write = [&](std::span<const uint8_t> bytes) -> Result<void> {
            if (auto w = out.write(bytes); !w) return std::unexpected(Error::from_io(w.error()));
            return {};
        };
        switch (location.kind) {
            case DataLocation::Kind::None: return 0;
            case DataLocation::Kind::Embedded: ZK_CHECK(write(location.embedded)); return out.written();
            case DataLocation::Kind::Extents: break;
        }
        // Extents may cover more than the file, and remaining cuts them to its size: for 5000
        // bytes in extents of 4096 and 2048, the second gives 904.
        uint64_t remaining = location.information_length;
        for (const auto& e : location.extents) {
            if (remaining == 0) break;
            const uint64_t n = std::min(e.length, remaining);
            if (e.recorded) {
                ZK_CHECK(util::copy_range(volume_.source, e.offset, n, out, progress));
            } else {
                std::vector<uint8_t> zeros(size_t(std::clamp<uint64_t>(n, 1, util::COPY_CHUNK)), 0);
                for (uint64_t done = 0; done < n;) {
                    // A hole reads nothing from the source, so this loop has to ask about
                    // cancelling itself.
                    if (!progress.keep_going()) return std::unexpected(Error::cancelled());
                    const size_t piece = size_t(std::min<uint64_t>(zeros.size(), n - done));
                    ZK_CHECK(write(std::span<const uint8_t>(zeros).first(piece)));
                    done += piece;
                }
            }
            remaining -= n;
        }
        if (remaining) return std::unexpected(corrupt("UDF file shorter than its size"));
        return out.written();
    }

private:
    Volume volume_;
    EntryTable<Locator> table_;
    ArchiveInfo info_;
};

// Tries the block sizes in turn, since the size is not known until an anchor is found. Byte 524288
// is block 256 for 2048-byte blocks but block 1024 for 512-byte ones, so the number in the tag
// must match too.
Result<uint32_t> find_anchor(const SharedSource& source) {
    for (uint32_t size : {2048u, 512u, 4096u}) {
        // An image must hold blocks 0 to 256 whole: 257 x 2048 = 526336 bytes for the first try. A
        // smaller one moves on to the next size instead of failing the read.
        if (source.len() < uint64_t(ANCHOR_BLOCK + 1) * size) continue;
        ZK_TRY(block, source.read_exact_vec(uint64_t(ANCHOR_BLOCK) * size, size));
        if (check_tag(block) == TAG_ANCHOR && codecs::le32(&block[12]) == ANCHOR_BLOCK) return size;
    }
    return std::unexpected(corrupt("UDF anchor not found"));
}

// The metadata partition as the extents of its metadata file; the mirror file stands in when the
// main one cannot be read.
Result<Partition> metadata_partition(const Volume& volume, const Partition& underlying, uint32_t main_block,
                                     uint32_t mirror_block) {
    // The metadata file is itself found through the underlying partition, so a list with that one
    // partition is enough and reference 0 means it.
    const std::vector<Partition> only{underlying};
    auto from = [&](uint32_t block) -> Result<Partition> {
        ZK_TRY(fe, read_file_entry(volume, only, 0, block));
        // The first extent must be recorded because its offset becomes the partition's; a later
        // hole is kept in runs, where map_range refuses to read from it.
        if (fe.data.kind != DataLocation::Kind::Extents || fe.data.extents.empty() || !fe.data.extents[0].recorded)
            return std::unexpected(corrupt("bad UDF metadata file"));
        Partition p;
        p.number = underlying.number;
        uint64_t total = 0;
        for (const auto& e : fe.data.extents) total += e.length;
        p.length_blocks = total / volume.block_size;
        p.offset = fe.data.extents[0].offset;
        p.runs = std::move(fe.data.extents);
        return p;
    };
    auto main = from(main_block);
    if (main) return main;
    if (auto mirror = from(mirror_block)) return mirror;
    return main;
}

// Builds the list that partition references index, in map order. A map that cannot be used
// therefore fails the volume; skipping it would shift each later reference onto the wrong
// partition.
Result<std::vector<Partition>> partition_maps(const Volume& volume, std::span<const uint8_t> lvd,
                                              const std::vector<PartitionDescriptor>& descriptors) {
    const uint64_t table_end = std::min<uint64_t>(lvd.size(), 440 + uint64_t(codecs::le32(&lvd[264])));
    const uint32_t count = std::min(codecs::le32(&lvd[268]), MAX_PARTITION_MAPS);
    std::vector<Partition> out;
    uint64_t at = 440;
    for (uint32_t i = 0; i < count; ++i) {
        if (at + 2 > table_end) return std::unexpected(corrupt("bad UDF partition map"));
        const uint8_t type = lvd[at], length = lvd[at + 1];
        // The minimum lengths cover the fields read below: bytes 4 and 5 for type 1, and up to
        // byte 47 for type 2.
        if (length < 2 || at + length > table_end || (type == 1 && length < 6) || (type == 2 && length < 64) ||
            (type != 1 && type != 2))
            return std::unexpected(corrupt("bad UDF partition map"));
        const auto map = lvd.subspan(size_t(at), length);
        at += length;
        bool metadata = false;
        if (type == 2) {
            if (std::memcmp(&map[5], METADATA_MAP, 23) != 0) {
                auto id = map.subspan(5, 23);
                while (!id.empty() && id.back() == 0) id = id.first(id.size() - 1);
                return std::unexpected(Error::unsupported("UDF partition map " + decode_name_bytes(id)));
            }
            metadata = true;
        }
        const uint16_t number = codecs::le16(&map[type == 1 ? 4 : 38]);
        auto found = std::find_if(descriptors.begin(), descriptors.end(), [&](const auto& d) { return d.number == number; });
        if (found == descriptors.end()) return std::unexpected(corrupt("UDF partition not found"));
        Partition p{found->offset, found->length, number, {}};
        if (metadata) {
            ZK_TRY(meta, metadata_partition(volume, p, codecs::le32(&map[40]), codecs::le32(&map[44])));
            p = std::move(meta);
        }
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace

Result<std::unique_ptr<Archive>> open(SharedSource source) {
    ZK_TRY(block_size, find_anchor(source));
    Volume volume{source, block_size};
    ZK_TRY(anchor, source.read_exact_vec(uint64_t(ANCHOR_BLOCK) * block_size, block_size));
    const uint64_t sequence_blocks = std::min<uint64_t>(codecs::le32(&anchor[16]) / block_size, MAX_VOLUME_DESCRIPTORS);
    const uint64_t sequence_start = codecs::le32(&anchor[20]);

    std::optional<std::string> comment;
    // Partitions and logical volumes are collected first and joined after the loop, so either may
    // come first in the sequence.
    std::vector<PartitionDescriptor> partitions;
    std::vector<std::vector<uint8_t>> logical_volumes;
    for (uint64_t i = 0; i < sequence_blocks; ++i) {
        ZK_TRY(d, source.read_exact_vec((sequence_start + i) * block_size, block_size));
        const auto tag = check_tag(d);
        if (!tag) return std::unexpected(corrupt("bad UDF volume descriptor"));
        if (*tag == TAG_TERMINATOR) break;
        if (*tag == TAG_PRIMARY) {
            // The name field is 32 bytes, and its last one, d[55], holds the used length; the cap
            // of 31 keeps that byte out of the name.
            std::string name = decode_name(std::span<const uint8_t>(d).subspan(24, 32), std::min<size_t>(d[55], 31));
            comment = name.empty() ? std::nullopt : std::optional(name);
        } else if (*tag == TAG_PARTITION) {
            partitions.push_back({uint64_t(codecs::le32(&d[188])) * block_size, codecs::le32(&d[192]), codecs::le16(&d[22])});
        } else if (*tag == TAG_LOGICAL_VOLUME) {
            logical_volumes.push_back(std::move(d));
        }
    }

    EntryTable<Locator> table;
    // Directory bytes one open may read, however the folders point at one another.
    uint64_t directory_budget = 4 * source.len() + (64u << 20);
    for (size_t index = 0; index < logical_volumes.size(); ++index) {
        const auto& lvd = logical_volumes[index];
        // Positions are computed with the anchor's block size throughout, so a volume with another
        // one would be read from the wrong places.
        if (codecs::le32(&lvd[212]) != block_size)
            return std::unexpected(Error::unsupported("UDF block size differs from sector size"));
        ZK_TRY(maps, partition_maps(volume, lvd, partitions));
        ZK_TRY(fsd, read_partition_block(volume, maps, codecs::le16(&lvd[256]), codecs::le32(&lvd[252])));
        if (check_tag(fsd) != TAG_FILE_SET) return std::unexpected(corrupt("UDF file set descriptor missing"));
        std::string prefix;
        if (logical_volumes.size() > 1) {
            prefix = decode_name(std::span<const uint8_t>(lvd).subspan(84, 128), std::min<size_t>(lvd[211], 127));
            if (prefix.empty()) prefix = std::to_string(index);
            std::replace(prefix.begin(), prefix.end(), '/', '_');
        }
        Walk walk{volume, maps, directory_budget, {}, {}, 0};
        ZK_CHECK(walk.walk(codecs::le16(&fsd[408]), codecs::le32(&fsd[404]), prefix, 0));
        if (!prefix.empty()) {
            Entry folder;
            folder.name = prefix;
            folder.is_dir = true;
            table.push(std::move(folder), Locator{});
        }
        // Entries and locators move in step, which keeps an index valid for both.
        for (size_t i = 0; i < walk.table.entries.size(); ++i)
            table.push(std::move(walk.table.entries[i]), std::move(walk.table.locators[i]));
    }
    util::add_implied_dirs(table, Locator{});

    ArchiveInfo info;
    info.comment = std::move(comment);
    info.format_name = "Udf";
    info.physical_size = source.len();
    return std::make_unique<UdfArchive>(std::move(volume), std::move(table), std::move(info));
}

}  // namespace relic::udf
