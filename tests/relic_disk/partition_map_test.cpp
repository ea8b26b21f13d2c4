// Partition maps made by the system's partitioning tools, read back through the raw MBR and GPT
// kinds, and patched copies for the damage cases.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "codecs/bytes.hpp"
#include "codecs/checksum.hpp"
#include "disk_support.hpp"
#include "relic/disk/image.hpp"
#include "relic/disk/partitions.hpp"

namespace {

using relic::disk::Partition;
using relic::disk::PartitionList;

// Checks the partition map readers against images made by sfdisk, sgdisk, fdisk and parted, taking
// the expected values from what those tools print, and then against tables patched or built by
// hand. The read_* functions are compared directly as lists of byte offset and byte size, so
// sector numbers are multiplied out first; a third field marks a partition cut at the end of the
// disk. Opening the same bytes as an MBR or GPT archive checks the other route, where each
// partition becomes a raw entry or the damage becomes an error.
relic::SharedSource source_of_bytes(std::vector<uint8_t> bytes) {
    return *relic::SharedSource::create(std::make_unique<codecs::io::OwnedMemoryReader>(std::move(bytes)));
}

// The partitions of a listing as the raw entries "{i}.img" give them, in order.
std::vector<uint64_t> raw_sizes(const relic::Archive& a) {
    std::vector<uint64_t> out;
    // An entry without a known size counts as 0, so it still takes its place in the list.
    for (const auto& e : a.entries()) out.push_back(e.size.value_or(0));
    return out;
}

// start and size in sectors from `sfdisk -d`, data partitions only, in its order.
PartitionList sfdisk_partitions(const std::string& img) {
    auto r = testkit::run("sfdisk -d " + testkit::sh_quote(img));
    PartitionList out;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        // Header lines have no "start=". The extended partition is dropped because it only
        // contains the logical ones, which are listed on their own.
        if (line.find("start=") == std::string::npos || line.find("type=5") != std::string::npos) continue;
        // The offsets 6 and 5 step over "start=" and "size=". stoull skips the padding blanks and
        // stops at the comma.
        uint64_t start = std::stoull(line.substr(line.find("start=") + 6));
        uint64_t size = std::stoull(line.substr(line.find("size=") + 5));
        out.push_back({start * 512, size * 512});
    }
    return out;
}

// "number first last ..." rows of `sgdisk -p`.
PartitionList sgdisk_partitions(const std::string& img, uint64_t sector) {
    auto r = testkit::run("sgdisk -p " + testkit::sh_quote(img));
    PartitionList out;
    std::istringstream in(r.out);
    bool table = false;
    for (std::string line; std::getline(in, line);) {
        // Text above the table could also begin with numbers, so rows are read only after the
        // heading line.
        if (line.rfind("Number", 0) == 0) {
            table = true;
            continue;
        }
        if (!table) continue;
        std::istringstream row(line);
        uint64_t n, first, last;
        // The last sector is inclusive, hence the + 1: 2048 to 4095 is 2048 sectors, or 1 MiB at
        // 512 bytes. Lines that do not start with three numbers are dropped.
        if (row >> n >> first >> last) out.push_back({first * sector, (last - first + 1) * sector});
    }
    return out;
}

TEST(PartitionMap, MbrWithLogicalPartitionsMatchesSfdisk) {
    TESTKIT_REQUIRE_TOOL("sfdisk");
    testkit::TempDir dir;
    auto img = (dir / "mbr.img").string();
    disks::must("truncate -s 32M " + img);
    // Slots 1 and 3 used, the extended partition in slot 2 holding two logical partitions.
    disks::must("printf 'label: dos\\nstart=2048, size=4096, type=83\\nstart=8192, size=40960, type=5\\n"
                "start=10240, size=8192, type=83\\nstart=20480, size=8192, type=7\\n' | sfdisk -q " + img);
    auto expected = sfdisk_partitions(img);
    // Guards the comparison below: if the tool's output could not be parsed, two empty lists would
    // match.
    ASSERT_EQ(expected.size(), 3u);
    auto mbr = relic::disk::read_mbr(source_of_bytes(testkit::read_file(img)));
    ASSERT_TRUE(mbr) << mbr.error().display();
    EXPECT_EQ(mbr->kind, relic::disk::MbrScan::Kind::Partitions);
    EXPECT_EQ(mbr->partitions, expected);

    auto archive = disks::open_file(relic::Kind::Mbr, img);
    ASSERT_TRUE(archive) << archive.error().display();
    EXPECT_EQ((*archive)->info().format_name, "MBR");
    EXPECT_EQ(disks::listing(**archive),
              (std::vector<std::pair<std::string, uint64_t>>{{"0.img", 4096 * 512}, {"1.img", 8192 * 512}, {"2.img", 8192 * 512}}));
}

TEST(PartitionMap, GptMatchesSgdiskAndExtractsPartitionBytes) {
    TESTKIT_REQUIRE_TOOL("sgdisk");
    testkit::TempDir dir;
    auto img = (dir / "gpt.img").string();
    disks::must("truncate -s 8M " + img);
    // Entry 2 of the table stays unused, so partition number 3 must come out as the second item,
    // at index 1, without a gap.
    disks::must("sgdisk -n 1:2048:+1M -n 3:0:+2M " + img + " >/dev/null");
    // The first partition covers sectors 2048 to 4095, so sector 4096 is the first of the second
    // one. notrunc keeps dd from cutting the image off after the text.
    disks::must("printf 'partition two' | dd of=" + img + " bs=512 seek=4096 conv=notrunc status=none");
    auto expected = sgdisk_partitions(img, 512);
    ASSERT_EQ(expected.size(), 2u);
    auto map = relic::disk::read_partition_map(source_of_bytes(testkit::read_file(img)));
    ASSERT_TRUE(map && *map);
    EXPECT_EQ(**map, expected);

    auto archive = disks::open_file(relic::Kind::Gpt, img);
    ASSERT_TRUE(archive) << archive.error().display();
    EXPECT_EQ((*archive)->info().format_name, "GPT");
    auto second = reading::extract(**archive, 1);
    ASSERT_TRUE(second);
    ASSERT_EQ(second->size(), 2u << 20);
    EXPECT_EQ(std::string(second->begin(), second->begin() + 13), "partition two");
    EXPECT_FALSE(reading::extract(**archive, 2));
}

TEST(PartitionMap, GptWith4096ByteSectors) {
    TESTKIT_REQUIRE_TOOL("fdisk");
    testkit::TempDir dir;
    auto img = (dir / "gpt4k.img").string();
    disks::must("truncate -s 16M " + img);
    // The keys make a new GPT (g), add a partition (n) with default number and start and a size of
    // 2 MiB, then write it (w).
    disks::must("printf 'g\\nn\\n\\n\\n+2M\\nw\\n' | fdisk -b 4096 " + img + " >/dev/null 2>&1");
    auto r = testkit::run("fdisk -b 4096 -l -o Start,End " + img);
    // The last "Start" is the column heading. The two header reads consume "Start" and "End",
    // which leaves the numbers of the only partition.
    std::istringstream in(r.out.substr(r.out.rfind("Start")));
    std::string header;
    uint64_t start = 0, end = 0;
    in >> header >> header >> start >> end;
    // read_gpt is not told the sector size. The header sits in sector 1, here at byte 4096 instead
    // of 512, so it has to be found from the bytes alone.
    auto map = relic::disk::read_gpt(source_of_bytes(testkit::read_file(img)));
    ASSERT_TRUE(map && *map) << (map ? "" : map.error().display());
    EXPECT_EQ(**map, (PartitionList{{start * 4096, (end - start + 1) * 4096}}));
}

TEST(PartitionMap, AppleMapMatchesParted) {
    TESTKIT_REQUIRE_TOOL("parted");
    testkit::TempDir dir;
    auto img = (dir / "mac.img").string();
    disks::must("truncate -s 8M " + img);
    disks::must("parted -s " + img + " mklabel mac mkpart one hfs+ 1MiB 3MiB mkpart two hfs+ 3MiB 6MiB");
    auto r = testkit::run("parted -s " + img + " unit B print");
    PartitionList expected;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        std::istringstream row(line);
        uint64_t n;
        std::string start, end, size;
        // Only partition rows begin with a number and have a start ending in B. The short-circuit
        // keeps back() from running on an empty string when the row did not parse.
        if (!(row >> n >> start >> end >> size) || start.back() != 'B') continue;
        // The map's own entry is listed by parted but holds no data.
        if (line.find("Apple") != std::string::npos) continue;
        // stoull stops at the B suffix. The printed size is used as it is, so the inclusive end
        // needs no correction.
        expected.push_back({std::stoull(start), std::stoull(size)});
    }
    ASSERT_EQ(expected.size(), 2u) << r.out;
    auto map = relic::disk::read_partition_map(source_of_bytes(testkit::read_file(img)));
    ASSERT_TRUE(map && *map);
    EXPECT_EQ(**map, expected);
}

// sgdisk's GPT on 8 MiB, patched by the case.
std::vector<uint8_t> sgdisk_image(const testkit::TempDir& dir, const std::string& extra = "") {
    auto img = (dir / "g.img").string();
    disks::must("truncate -s 8M " + img);
    // extra is pasted directly before the image path, so it must end in a blank, as "-n 2:0:+1M -h
    // 1 " does.
    disks::must("sgdisk -n 1:2048:+1M " + extra + img + " >/dev/null");
    return testkit::read_file(img);
}

// Recomputes the CRC of the GPT header at byte offset at. The checksum covers 92 bytes including
// its own field, which must count as zero, so the field is cleared before the sum is taken.
// Without this a patched header would fail its CRC and the intact backup would be read instead,
// and the patched field would never be tested.
void reseal_header(std::vector<uint8_t>& img, size_t at) {
    codecs::set_le32(img.data() + at + 16, 0);
    codecs::set_le32(img.data() + at + 16, codecs::crc32_update(0, std::span(img).subspan(at, 92)));
}

TEST(PartitionMap, GptDamage) {
    TESTKIT_REQUIRE_TOOL("sgdisk");
    testkit::TempDir dir;
    const auto good = sgdisk_image(dir);
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; one with a
        // capture would not convert.
        void (*patch)(std::vector<uint8_t>&);
        const char* error;  // null: opens with the one partition
    } cases[] = {
        {"entry array CRC", [](auto& b) { b[1024 + 56] ^= 1; }, "corrupt data: GPT: partition table CRC mismatch"},
        {"primary CRC bad, backup intact", [](auto& b) { b[512 + 40] ^= 1; }, nullptr},
        {"2^31 entries",
         [](auto& b) {
             // Offset 80 of the header holds the number of entries. The reader must refuse the
             // count itself, before sizing anything by it.
             codecs::set_le32(b.data() + 512 + 80, 0x80000000u);
             reseal_header(b, 512);
         },
         "corrupt data: GPT: too many partition entries"},
        {"array past the disk",
         [](auto& b) {
             // Offset 72 holds the first sector of the entry array. An 8 MiB disk has 16384
             // sectors, so 16383 is the last one and the array runs over the end.
             codecs::set_le64(b.data() + 512 + 72, 16383);
             reseal_header(b, 512);
         },
         "corrupt data: GPT: partition table past the end of the disk"},
        {"entry size 256",
         [](auto& b) {
             // Offset 84 holds the size of one entry, which is 128 bytes in the table sgdisk
             // writes.
             codecs::set_le32(b.data() + 512 + 84, 256);
             reseal_header(b, 512);
         },
         "unsupported: GPT: unsupported partition entry size 256"},
    };
    for (const auto& c : cases) {
        // Each case patches its own copy, so damage does not carry over to the next.
        auto bytes = good;
        c.patch(bytes);
        auto archive = reading::open_bytes(relic::Kind::Gpt, bytes);
        if (c.error) {
            ASSERT_FALSE(archive) << c.name;
            EXPECT_EQ(archive.error().display(), c.error) << c.name;
        } else {
            ASSERT_TRUE(archive) << c.name << ": " << archive.error().display();
            EXPECT_EQ(raw_sizes(**archive), std::vector<uint64_t>{1u << 20}) << c.name;
        }
    }
}

TEST(PartitionMap, HybridMbrIsReadAsGpt) {
    TESTKIT_REQUIRE_TOOL("sgdisk");
    testkit::TempDir dir;
    auto bytes = sgdisk_image(dir, "-n 2:0:+1M -h 1 ");
    auto as_mbr = reading::open_bytes(relic::Kind::Mbr, bytes);
    ASSERT_FALSE(as_mbr);
    EXPECT_EQ(as_mbr.error().display(), "corrupt data: no MBR partition table");
    auto map = relic::disk::read_partition_map(source_of_bytes(bytes));
    ASSERT_TRUE(map && *map);
    // -h 1 copies only partition 1 into the MBR, so finding two partitions proves that the GPT was
    // the table read.
    EXPECT_EQ((*map)->size(), 2u);
}

// A hand-made MBR: the four slot entries as (status, type, start, count).
std::vector<uint8_t> mbr_disk(std::initializer_list<std::array<uint32_t, 4>> slots, size_t sectors = 64) {
    std::vector<uint8_t> disk(sectors * 512, 0);
    size_t i = 0;
    for (const auto& s : slots) {
        // Slots are 16 bytes each from offset 446, little-endian. Slots not given stay zero, which
        // means unused; a fifth would run into the signature at 510.
        uint8_t* e = disk.data() + 446 + 16 * i++;
        e[0] = uint8_t(s[0]);
        e[4] = uint8_t(s[1]);
        codecs::set_le32(e + 8, s[2]);
        codecs::set_le32(e + 12, s[3]);
    }
    disk[510] = 0x55;
    disk[511] = 0xAA;
    return disk;
}

// Writes one record of an extended partition chain at an absolute sector. Its first slot is a
// logical partition of two sectors, with logical_start counted from this record; its second slot
// links to the next record. With next 0 the second slot is left as it is, so a link written
// earlier is not removed.
void set_ebr(std::vector<uint8_t>& disk, uint64_t sector, uint32_t logical_start, uint32_t next) {
    uint8_t* s = disk.data() + sector * 512;
    s[446 + 4] = 0x83;
    codecs::set_le32(s + 446 + 8, logical_start);
    codecs::set_le32(s + 446 + 12, 2);
    if (next) {
        s[462 + 4] = 0x05;
        // The link counts from the start of the extended partition, not from this record: with
        // that start at 10, next 10 means sector 20.
        codecs::set_le32(s + 462 + 8, next);
        codecs::set_le32(s + 462 + 12, 4);
    }
    s[510] = 0x55;
    s[511] = 0xAA;
}

TEST(PartitionMap, MbrEdgeCases) {
    using Kind = relic::disk::MbrScan::Kind;
    // Slots 2, 3 and 4 give partitions 0, 1 and 2; one past the end, and one running past it, are
    // cut to the disk and marked as cut.
    auto scan = relic::disk::read_mbr(source_of_bytes(mbr_disk({{0, 0, 0, 0}, {0x80, 0x83, 4, 8}, {0, 0x83, 100, 8}, {0, 7, 60, 8}})));
    ASSERT_TRUE(scan);
    // The disk has 64 sectors. A start of 100 is moved back to 64 with size 0, and 8 sectors from
    // 60 shrink to 4. The empty first slot takes no number.
    EXPECT_EQ(scan->partitions,
              (PartitionList{{4 * 512, 8 * 512, false}, {64 * 512, 0, true}, {60 * 512, 4 * 512, true}}));

    // All three carry the 55 AA signature but no usable table: a status byte that is neither 0 nor
    // 0x80, a partition starting at sector 0, and no used slot.
    for (auto bytes : {mbr_disk({{1, 0x83, 4, 8}}), mbr_disk({{0, 0x83, 0, 8}}), mbr_disk({})}) {
        auto none = relic::disk::read_mbr(source_of_bytes(bytes));
        ASSERT_TRUE(none);
        EXPECT_EQ(none->kind, Kind::NoMbr);
        auto map = relic::disk::read_partition_map(source_of_bytes(bytes));
        ASSERT_TRUE(map);
        // Finding no map is a success holding an empty optional, not an error.
        EXPECT_FALSE(*map);
    }
    // One 0xEE slot is enough to make the table protective, even next to an ordinary partition.
    EXPECT_EQ(relic::disk::read_mbr(source_of_bytes(mbr_disk({{0, 0x83, 4, 8}, {0, 0xEE, 1, 60}})))->kind, Kind::Protective);

    // EBR chains: one that ends, one that links back to its own second record.
    auto chain = mbr_disk({{0, 0x05, 10, 40}});
    set_ebr(chain, 10, 1, 10);
    set_ebr(chain, 20, 1, 0);
    auto logical = relic::disk::read_mbr(source_of_bytes(chain));
    ASSERT_TRUE(logical);
    // The records at sectors 10 and 20 each put their partition one sector further on, at 11 and
    // 21.
    EXPECT_EQ(logical->partitions, (PartitionList{{11 * 512, 1024}, {21 * 512, 1024}}));
    // Next 10 from the extended start at 10 is sector 20, so the second record now points to
    // itself.
    set_ebr(chain, 20, 1, 10);
    auto loop = reading::open_bytes(relic::Kind::Mbr, chain);
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.error().display(), "corrupt data: MBR: extended partition chain loops");
}

TEST(PartitionMap, AppleMapSkipsFreeAndMapEntries) {
    std::vector<uint8_t> disk(64 * 512, 0);
    // Block 0 begins with "ER" and the block size; the map entries follow from block 1. All
    // numbers in this format are big-endian.
    disk[0] = 'E';
    disk[1] = 'R';
    codecs::set_be16(disk.data() + 2, 512);
    // Writes map entry k into block k. total is the number of entries in the map, repeated in each
    // of them.
    auto entry = [&](uint32_t k, const char* type, uint32_t start, uint32_t count, uint32_t total) {
        uint8_t* e = disk.data() + k * 512;
        e[0] = 'P';
        e[1] = 'M';
        codecs::set_be32(e + 4, total);
        codecs::set_be32(e + 8, start);
        codecs::set_be32(e + 12, count);
        std::memcpy(e + 48, type, std::strlen(type));
    };
    // The type is in capitals here and must still be recognised as the map's own entry and left
    // out.
    entry(1, "APPLE_PARTITION_MAP", 1, 3, 3);
    entry(2, "Apple_Free", 4, 10, 3);
    entry(3, "Apple_HFS", 16, 100, 3);
    auto map = relic::disk::read_partition_map(source_of_bytes(disk));
    ASSERT_TRUE(map && *map);
    EXPECT_EQ(**map, (PartitionList{{16 * 512, 48 * 512, true}}));  // 100 sectors on a 64-sector disk
    // Sets the entry count in the first map entry to 0. The map is then present but has no
    // partitions, which differs from finding no map at all.
    codecs::set_be32(disk.data() + 512 + 4, 0);
    map = relic::disk::read_partition_map(source_of_bytes(disk));
    ASSERT_TRUE(map && *map);
    EXPECT_TRUE((*map)->empty());
}

}  // namespace
