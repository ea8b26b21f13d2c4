// The disk hub: sniffing file systems, the disk archive's parts and its fallbacks.
#include <gtest/gtest.h>

#include <cstring>

#include "codecs/bytes.hpp"
#include "disk_support.hpp"
#include "relic/disk/filesystem.hpp"
#include "relic/disk/image.hpp"
#include "relic_fakes.hpp"

namespace {

using relic::disk::FsKind;
using Listing = std::vector<std::pair<std::string, uint64_t>>;

relic::SharedSource source_of(std::vector<uint8_t> bytes) {
    return *relic::SharedSource::create(std::make_unique<codecs::io::OwnedMemoryReader>(std::move(bytes)));
}

// A FAT12 boot sector as mkfs.fat writes one; the cases patch it.
std::vector<uint8_t> fat_boot(size_t size = 4096) {
    std::vector<uint8_t> b(size, 0);
    std::memcpy(b.data() + 3, "mkfs.fat", 8);
    codecs::set_le16(b.data() + 11, 512);
    b[13] = 4;
    codecs::set_le16(b.data() + 14, 1);
    b[16] = 2;
    std::memcpy(b.data() + 54, "FAT12   ", 8);
    b[510] = 0x55;
    b[511] = 0xAA;
    return b;
}

TEST(DiskImage, SniffingRules) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        FsKind kind;
    };
    auto with = [](std::vector<uint8_t> b, size_t at, std::string_view text) {
        if (b.size() < at + text.size()) b.resize(at + text.size());
        std::memcpy(b.data() + at, text.data(), text.size());
        return b;
    };
    auto fat = fat_boot();
    auto patched = [&](auto f) {
        auto b = fat;
        f(b);
        return b;
    };
    std::vector<uint8_t> ext(2048, 0);
    codecs::set_le16(ext.data() + 1080, 0xEF53);
    const Case cases[] = {
        {"FAT", fat, FsKind::Fat},
        {"FAT with 3 FATs", patched([](auto& b) { b[16] = 3; }), FsKind::None},
        {"FAT with 0 sectors per cluster", patched([](auto& b) { b[13] = 0; }), FsKind::None},
        {"FAT with 520-byte sectors", patched([](auto& b) { codecs::set_le16(b.data() + 11, 520); }), FsKind::None},
        {"exFAT", patched([](auto& b) { std::memcpy(b.data() + 3, "EXFAT   ", 8); }), FsKind::None},
        {"NTFS", with(std::vector<uint8_t>(512), 3, "NTFS    "), FsKind::Ntfs},
        {"APFS", with(std::vector<uint8_t>(512), 32, "NXSB"), FsKind::Apfs},
        {"SquashFS", with(std::vector<uint8_t>(512), 0, "hsqs"), FsKind::SquashFs},
        {"ext", ext, FsKind::Ext},
        {"ext too short", std::vector<uint8_t>(ext.begin(), ext.begin() + 1087), FsKind::None},
        {"HFS+", with(std::vector<uint8_t>(1154), 1024, "H+"), FsKind::Hfs},
        {"HFSX", with(std::vector<uint8_t>(1154), 1024, "HX"), FsKind::Hfs},
        {"HFS wrapper", with(with(std::vector<uint8_t>(1154), 1024, "BD"), 1148, "H+"), FsKind::Hfs},
        {"ISO", with(std::vector<uint8_t>(40000), 32769, "CD001"), FsKind::Iso},
        {"short NTFS", with(std::vector<uint8_t>(511), 3, "NTFS    "), FsKind::None},
    };
    for (const auto& c : cases) EXPECT_EQ(relic::disk::detect_filesystem(source_of(c.bytes)), c.kind) << c.name;
}

TEST(DiskImage, FallbacksOfTheDiskArchive) {
    // Too short for anything: just disk.img.
    auto tiny = relic::disk::open_image("VHD", source_of(std::vector<uint8_t>(300, 1)), 999);
    EXPECT_EQ(disks::listing(*tiny), (Listing{{"disk.img", 300}}));
    EXPECT_EQ(tiny->info().format_name, "VHD");
    EXPECT_EQ(tiny->info().physical_size, 999u);
    EXPECT_EQ(tiny->info().volume_count, 1u);
    relic::GoOn go_on;
    codecs::io::VectorWriter out;
    auto raw = relic::disk::RawImageArchive({}, "x", source_of(std::vector<uint8_t>(10)));
    auto past = raw.extract(1, std::nullopt, out, go_on);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().display(), "unsupported: item index 1 out of range");

    // A whole-disk file system without a map that does not open is a raw entry that fails with the
    // file system's error.
    auto whole = relic::disk::open_image("VDI", source_of(fat_boot()), 0);
    EXPECT_EQ(disks::listing(*whole), (Listing{{"disk.img", 4096}, {"0.fat", 4096}}));
    EXPECT_EQ(reading::extract(*whole, 1).error().display(), "corrupt data: bad FAT filesystem");

    // An MBR partition sniffed as NTFS whose volume does not open lists as the raw "0.ntfs".
    std::vector<uint8_t> disk(64 * 512, 0);
    uint8_t* e = disk.data() + 446;
    e[4] = 0x07;
    codecs::set_le32(e + 8, 8);
    codecs::set_le32(e + 12, 16);
    disk[510] = 0x55;
    disk[511] = 0xAA;
    std::memcpy(disk.data() + 8 * 512 + 3, "NTFS    ", 8);
    // Partitions the map places past the end of the disk, partly or wholly, list what is there
    // and fail.
    e = disk.data() + 446 + 16;
    e[4] = 0x83;
    codecs::set_le32(e + 8, 56);
    codecs::set_le32(e + 12, 16);
    e += 16;
    e[4] = 0x83;
    codecs::set_le32(e + 8, 100);
    codecs::set_le32(e + 12, 16);
    auto parted = relic::disk::open_image("QCOW", source_of(disk), 0);
    EXPECT_EQ(disks::listing(*parted),
              (Listing{{"disk.img", 64 * 512}, {"0.ntfs", 16 * 512}, {"1.img", 8 * 512}, {"2.img", 0}}));
    // The raw entry of a file system whose signature is there but which does not open fails with
    // the file system's error; a batch over everything fails with it too, after the rest.
    auto ntfs = reading::extract(*parted, 1);
    ASSERT_FALSE(ntfs);
    EXPECT_TRUE(ntfs.error().display().starts_with("corrupt data: NTFS: ")) << ntfs.error().display();
    for (size_t cut : {2, 3})
        EXPECT_EQ(reading::extract(*parted, cut).error().display(), "corrupt data: unexpected end of data");
    testkit::RecordingSink sink;
    EXPECT_FALSE(parted->extract_batch(std::vector<size_t>{0, 1, 2, 3}, std::nullopt, sink));
    EXPECT_EQ(sink.data[0].size(), 64u * 512);
}

TEST(DiskImage, DamagedGptFallsBackToWholeDiskSniffingAndFails) {
    TESTKIT_REQUIRE_TOOL("sgdisk");
    testkit::TempDir dir;
    auto img = (dir / "g.img").string();
    disks::must("truncate -s 4M " + img);
    disks::must("sgdisk -n 1:2048:+1M " + img + " >/dev/null");
    auto bytes = testkit::read_file(img);
    bytes[1024 + 56] ^= 1;  // the entry array no longer matches its CRC
    auto disk = relic::disk::open_image("VHDX", source_of(bytes), 0);
    // No file system over the whole disk either: the lost partitions show as an entry that fails.
    EXPECT_EQ(disks::listing(*disk), (Listing{{"disk.img", 4u << 20}, {"0.img", 4u << 20}}));
    EXPECT_EQ(reading::extract(*disk, 1).error().display(), "corrupt data: GPT: partition table CRC mismatch");
}

}  // namespace
