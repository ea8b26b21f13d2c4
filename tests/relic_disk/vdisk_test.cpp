// Virtual disks made by qemu-img from one raw disk: our disk.img must equal qemu-img's own raw
// conversion, and the partitions must be listed; patched headers give the refusal cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "codecs/bytes.hpp"
#include "codecs/checksum.hpp"
#include "disk_support.hpp"
#include "relic/vdisk/block_disk.hpp"
#include "relic/vdisk/byte_cache.hpp"
#include "relic/vdisk/open.hpp"

namespace {

// Checks the virtual disk readers against qemu-img and against hand-made damage. The parameterised
// suites convert a raw disk into each format, open the result, extract entry 0 and compare it with
// qemu-img's conversion back to raw; the sparse suite also checks that holes arrive as zero runs.
// The header tests patch single fields of a small image in memory and compare the exact error
// text, and the remaining tests build their input by hand to reach block states, size limits and
// the byte cache directly.
struct Conversion {
    const char* name;
    relic::Kind kind;
    const char* label;
    const char* qemu_args;  // after "qemu-img convert -O"
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const Conversion& c, std::ostream* os) { *os << c.name; }

// Holds no state; the suite has its own name so that it can run a longer list of formats than the
// sparse one.
class QemuDisks : public ::testing::TestWithParam<Conversion> {};

TEST_P(QemuDisks, DiskImageEqualsQemuRawConversion) {
    TESTKIT_REQUIRE_TOOL("qemu-img");
    TESTKIT_REQUIRE_TOOL("sfdisk");
    TESTKIT_REQUIRE_TOOL("mkfs.fat");
    const auto& c = GetParam();
    testkit::TempDir dir;
    auto raw = dir / "disk.raw";
    disks::make_raw_disk(raw);
    auto image = (dir / "disk.virt").string();
    // qemu_args is pasted in unquoted, since it carries the format name and its options as
    // separate words.
    disks::must(std::string("qemu-img convert -f raw -O ") + c.qemu_args + " " + testkit::sh_quote(raw.string()) + " " + image);
    auto back = (dir / "back.raw").string();
    // Named, since probing takes a fixed VHD for a raw file.
    const std::string format(c.qemu_args, std::strcspn(c.qemu_args, " "));
    // The format is the first word of qemu_args: "vpc -o force_size=on" gives "vpc", and "vdi",
    // having no space, is taken whole.
    disks::must("qemu-img convert -f " + format + " -O raw " + image + " " + back);

    auto archive = disks::open_file(c.kind, image);
    ASSERT_TRUE(archive) << archive.error().display();
    EXPECT_EQ((*archive)->info().format_name, c.label);
    // The physical size is that of the container file, not of the disk inside it.
    EXPECT_EQ((*archive)->info().physical_size, std::filesystem::file_size(image));
    auto disk = reading::extract(**archive, 0);
    ASSERT_TRUE(disk) << disk.error().display();
    // The reference is back and not raw, so a change made by qemu-img's own conversion does not
    // count against the reader. Comparing inside EXPECT_TRUE prints the message on failure and not
    // both disks.
    EXPECT_TRUE(*disk == testkit::read_file(back)) << "disk.img differs from qemu-img's raw conversion";
    auto entries = disks::listing(**archive);
    // The whole disk comes first, then one entry per partition. This is an ASSERT because the
    // lines below index the list.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].first, "disk.img");
    // The empty FAT partition opens as a folder of its own.
    EXPECT_EQ(entries[1].first, "0.fat");
    EXPECT_TRUE((*archive)->entries()[1].is_dir);
    EXPECT_EQ(entries[2], (std::pair<std::string, uint64_t>{"1.img", 16384u * 512}));
}

// The case names become test names, so they keep to letters, digits and underscores and must be
// unique within the suite. force_size=on stops the vpc driver from rounding the disk size to a
// cylinder geometry.
INSTANTIATE_TEST_SUITE_P(
    Formats, QemuDisks,
    ::testing::Values(Conversion{"vpc_dynamic", relic::Kind::Vhd, "VHD", "vpc -o force_size=on"},
                      Conversion{"vpc_fixed", relic::Kind::Vhd, "VHD", "vpc -o subformat=fixed,force_size=on"},
                      Conversion{"vhdx_dynamic", relic::Kind::Vhdx, "VHDX", "vhdx -o block_size=1M"},
                      Conversion{"vhdx_fixed", relic::Kind::Vhdx, "VHDX", "vhdx -o subformat=fixed,block_size=8M"},
                      Conversion{"vdi", relic::Kind::Vdi, "VDI", "vdi"},
                      Conversion{"vdi_static", relic::Kind::Vdi, "VDI", "vdi -o static=on"},
                      Conversion{"vmdk_sparse", relic::Kind::Vmdk, "VMDK", "vmdk -o subformat=monolithicSparse"},
                      Conversion{"vmdk_stream", relic::Kind::Vmdk, "VMDK", "vmdk -o subformat=streamOptimized"},
                      Conversion{"qcow1", relic::Kind::Qcow, "QCOW", "qcow"},
                      Conversion{"qcow2_compat010", relic::Kind::Qcow, "QCOW", "qcow2 -o compat=0.10"},
                      Conversion{"qcow2_compressed", relic::Kind::Qcow, "QCOW", "qcow2 -c -o compat=1.1,cluster_size=4096"},
                      Conversion{"qcow2_zstd", relic::Kind::Qcow, "QCOW", "qcow2 -c -o compression_type=zstd"}),
    [](const auto& info) { return std::string(info.param.name); });

// Keeps what reaches the sink in order, and where zero runs were handed on whole.
class ZeroRunRecorder final : public codecs::io::Writer {
public:
    // Neither method ever reports an error, so a failed extraction in these tests comes from the
    // archive and not from the sink.
    codecs::io::IoResult<void> write(std::span<const uint8_t> data) override {
        bytes.insert(bytes.end(), data.begin(), data.end());
        return {};
    }
    codecs::io::IoResult<void> write_zeros(uint64_t n) override {
        // The start offset has to be recorded before bytes grows, or the run would be placed at
        // its own end.
        runs.emplace_back(bytes.size(), n);
        bytes.resize(bytes.size() + n, 0);
        return {};
    }
    // How many bytes of [from, to) came as zero runs.
    uint64_t run_bytes_within(uint64_t from, uint64_t to) const {
        uint64_t covered = 0;
        for (auto [at, n] : runs) {
            // Clips the run to the window. A run of 2 MiB at 1 MiB, seen through the window from 2
            // to 4 MiB, adds 1 MiB. Runs cannot overlap, as each starts where bytes ended, so
            // nothing is counted twice.
            const uint64_t lo = std::max(from, at), hi = std::min(to, at + n);
            if (lo < hi) covered += hi - lo;
        }
        return covered;
    }
    // The full output with zero runs expanded, which lets it be compared directly with the raw
    // disk.
    std::vector<uint8_t> bytes;
    std::vector<std::pair<uint64_t, uint64_t>> runs;
};

class SparseDisks : public ::testing::TestWithParam<Conversion> {};

// Comparing contents alone would not tell a hole from stored zeros, as both give the same bytes.
// The recorder keeps them apart, so a reader that writes holes out as ordinary data passes the
// comparison and fails the run counts.
TEST_P(SparseDisks, UnallocatedAreasReachTheSinkAsZeroRuns) {
    TESTKIT_REQUIRE_TOOL("qemu-img");
    const auto& c = GetParam();
    testkit::TempDir dir;
    auto raw = dir / "sparse.raw";
    disks::make_sparse_raw_disk(raw);
    auto image = (dir / "sparse.virt").string(), back = (dir / "back.raw").string();
    disks::must(std::string("qemu-img convert -f raw -O ") + c.qemu_args + " " + raw.string() + " " + image);
    const std::string format(c.qemu_args, std::strcspn(c.qemu_args, " "));
    disks::must("qemu-img convert -f " + format + " -O raw " + image + " " + back);
    auto archive = disks::open_file(c.kind, image);
    ASSERT_TRUE(archive) << archive.error().display();
    ZeroRunRecorder sink;
    relic::GoOn go_on;
    auto n = (*archive)->extract(0, std::nullopt, sink, go_on);
    ASSERT_TRUE(n) << n.error().display();
    // The returned count includes the bytes handed over as zero runs.
    EXPECT_EQ(*n, disks::SPARSE_DISK_BYTES);
    EXPECT_TRUE(sink.bytes == testkit::read_file(back)) << "disk.img differs from qemu-img's raw conversion";
    const uint64_t MiB = 1u << 20;
    // The covered amount cannot exceed the window, so equality means that no byte of the hole came
    // through write.
    EXPECT_EQ(sink.run_bytes_within(2 * MiB, 4 * MiB), 2 * MiB);
    EXPECT_EQ(sink.run_bytes_within(6 * MiB, 8 * MiB), 2 * MiB);  // the trailing hole too
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SparseDisks,
    ::testing::Values(Conversion{"vhdx", relic::Kind::Vhdx, "VHDX", "vhdx -o block_size=1M"},
                      Conversion{"vpc", relic::Kind::Vhd, "VHD", "vpc -o force_size=on"},
                      Conversion{"vdi", relic::Kind::Vdi, "VDI", "vdi"},
                      Conversion{"vmdk_sparse", relic::Kind::Vmdk, "VMDK", "vmdk -o subformat=monolithicSparse"},
                      Conversion{"vmdk_stream", relic::Kind::Vmdk, "VMDK", "vmdk -o subformat=streamOptimized"},
                      Conversion{"qcow1", relic::Kind::Qcow, "QCOW", "qcow"},
                      Conversion{"qcow2", relic::Kind::Qcow, "QCOW", "qcow2"},
                      Conversion{"qcow2_compressed", relic::Kind::Qcow, "QCOW", "qcow2 -c -o cluster_size=4096"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VirtualDisks, UnreadableTableIsAnErrorNotAHole) {
    TESTKIT_REQUIRE_TOOL("qemu-img");
    testkit::TempDir dir;
    auto raw = dir / "sparse.raw";
    disks::make_sparse_raw_disk(raw);
    auto image = (dir / "d.qcow2").string();
    disks::must("qemu-img convert -f raw -O qcow2 " + raw.string() + " " + image);
    auto bytes = testkit::read_file(image);
    // The first L1 entry sent past the end of the file: its clusters cannot be told stored or not.
    const uint64_t l1_at = codecs::be64(bytes.data() + 40);
    // The offset becomes 1 TiB, far beyond the file; bit 63 is the flag qcow2 keeps beside the
    // offset. An entry of zero would mean a real hole, which is why a nonzero one is needed here.
    codecs::set_be64(bytes.data() + l1_at, (uint64_t(1) << 40) | (uint64_t(1) << 63));
    auto archive = reading::open_bytes(relic::Kind::Qcow, bytes);
    // The image still opens: the damage lies in a table entry, not in the header, and shows up
    // during extraction.
    ASSERT_TRUE(archive) << archive.error().display();
    ZeroRunRecorder sink;
    relic::GoOn go_on;
    auto n = (*archive)->extract(0, std::nullopt, sink, go_on);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().display(), "corrupt data: unexpected end of data");
    // A recorded run would mean that the unreadable area had been passed off as zeros before the
    // error came.
    EXPECT_TRUE(sink.runs.empty());
}

relic::Error open_error(relic::Kind kind, std::vector<uint8_t> bytes) {
    auto archive = reading::open_bytes(kind, std::move(bytes));
    EXPECT_FALSE(archive);
    // If the image opens after all, a substitute error is returned. The caller's text comparison
    // then fails too and prints its case name, and error() is not called on a success.
    return archive ? relic::Error::corrupt("opened") : archive.error();
}

// A small qemu-img image of the kind, read back into memory for patching.
std::vector<uint8_t> qemu_image(const testkit::TempDir& dir, const std::string& args, const char* size = "4M") {
    auto p = (dir / "p.img").string();
    // The same file name serves every call, so the previous image is removed first. Callers keep
    // the returned bytes, not the path.
    std::filesystem::remove(p);
    disks::must("qemu-img create -q -f " + args + " " + p + " " + size);
    return testkit::read_file(p);
}

TEST(VirtualDisks, VhdHeaderCases) {
    TESTKIT_REQUIRE_TOOL("qemu-img");
    testkit::TempDir dir;
    const auto dynamic = qemu_image(dir, "vpc -o force_size=on");
    // The footer is the last 512 bytes of the file, and its field at 16 gives the position of the
    // dynamic header.
    const size_t end = dynamic.size() - 512;
    const uint64_t header_at = codecs::be64(dynamic.data() + end + 16);
    struct Case {
        const char* name;
        // Receives the bytes, the footer's offset and the dynamic header's offset. The lambdas
        // capture nothing, which lets them convert to this plain function pointer.
        void (*patch)(std::vector<uint8_t>&, size_t, uint64_t);
        const char* error;
    } cases[] = {
        {"disk type 5", [](auto& b, size_t f, uint64_t) { codecs::set_be32(b.data() + f + 60, 5); codecs::set_be32(b.data() + 60, 5); },
         "unsupported: VHD disk type 5"},
        {"differencing", [](auto& b, size_t f, uint64_t) { codecs::set_be32(b.data() + f + 60, 4); },
         "unsupported: differencing VHD needs its parent"},
        {"3 MiB blocks", [](auto& b, size_t, uint64_t h) { codecs::set_be32(b.data() + h + 32, 3u << 20); },
         "corrupt data: bad VHD block table"},
        {"16,777,217 entries", [](auto& b, size_t, uint64_t h) { codecs::set_be32(b.data() + h + 28, 0x1000001); },
         "corrupt data: bad VHD block table"},
        {"no footer", [](auto& b, size_t f, uint64_t) { b[f] = 'X'; b[0] = 'X'; }, "corrupt data: VHD footer not found"},
    };
    // Every case patches a fresh copy, so the changes do not add up. 3 MiB fails for not being a
    // power of two, and 16,777,217 is one entry more than 2^24. The missing footer case has to
    // spoil the copy at the start as well, because that one would otherwise serve.
    for (const auto& c : cases) {
        auto bytes = dynamic;
        c.patch(bytes, end, header_at);
        EXPECT_EQ(open_error(relic::Kind::Vhd, bytes).display(), c.error) << c.name;
    }
    // The footer copy at the start serves when the end is damaged, and one 511 bytes before the end
    // is found too.
    auto damaged_end = dynamic;
    damaged_end[end] = 'X';
    EXPECT_TRUE(reading::open_bytes(relic::Kind::Vhd, damaged_end));
    auto short_footer = dynamic;
    // Dropping the last byte leaves a footer of 511 bytes at its old offset. The copy at the start
    // is spoiled next, so only the short footer can make the image open.
    short_footer.pop_back();
    short_footer[0] = 'X';
    EXPECT_TRUE(reading::open_bytes(relic::Kind::Vhd, short_footer));
    EXPECT_EQ(open_error(relic::Kind::Vhd, std::vector<uint8_t>(100)).display(), "corrupt data: not a VHD image");
}

TEST(VirtualDisks, FixedVhdSizeIsTheSmallerOfFileAndFooter) {
    // 8192 bytes of data and a 512-byte footer, 8704 in all.
    std::vector<uint8_t> file(8192 + 512, 0xAB);
    uint8_t* footer = file.data() + 8192;
    std::memcpy(footer, "conectix", 8);
    // The footer claims 10 MiB, far more than the file holds; type 2 below marks a fixed disk,
    // which has no block table.
    codecs::set_be64(footer + 48, 10u << 20);
    codecs::set_be32(footer + 60, 2);
    auto archive = reading::open_bytes(relic::Kind::Vhd, file);
    ASSERT_TRUE(archive);
    // The smaller of 8704 and 10,485,760 is the whole file length, so the footer's own bytes count
    // as part of the disk here.
    EXPECT_EQ((*archive)->entries()[0].size, file.size());
}

// Rewrites the checksum of a VHDX header after a patch.
void reseal_vhdx_header(std::vector<uint8_t>& b, size_t at) {
    // The CRC-32C covers the 4096-byte header with its own checksum field taken as zero, so the
    // field is cleared before the sum is computed.
    codecs::set_le32(b.data() + at + 4, 0);
    codecs::set_le32(b.data() + at + 4, codecs::crc32c(std::span(b).subspan(at, 4096)));
}

TEST(VirtualDisks, VhdxHeaderCases) {
    TESTKIT_REQUIRE_TOOL("qemu-img");
    testkit::TempDir dir;
    const auto good = qemu_image(dir, "vhdx");
    // Shows that the unpatched image opens, so the failures further down come from the patches.
    ASSERT_TRUE(reading::open_bytes(relic::Kind::Vhdx, good));

    // The first region table damaged, the second intact.
    auto second_region = good;
    // The first region table starts at 192 KiB; changing its first byte breaks the signature.
    second_region[0x30000] = 'X';
    EXPECT_TRUE(reading::open_bytes(relic::Kind::Vhdx, second_region));

    // A log in the newer header: its writes are not in the blocks yet.
    auto dirty = good;
    // The two headers sit at 64 KiB and 128 KiB, and the one with the larger sequence number, at
    // offset 8, is current.
    const size_t newer = codecs::le64(good.data() + 0x10000 + 8) > codecs::le64(good.data() + 0x20000 + 8) ? 0x10000 : 0x20000;
    // The log identifier starts at offset 48, and any nonzero byte in it means a log is waiting to
    // be replayed.
    dirty[newer + 48] = 1;
    // Without a valid checksum this header would be skipped for the older one and the log would go
    // unnoticed, which is just what the torn case below relies on.
    reseal_vhdx_header(dirty, newer);
    EXPECT_EQ(open_error(relic::Kind::Vhdx, dirty).display(), "unsupported: VHDX log needs replay");
    // The same log in the older header only: the newer one is clean and counts.
    auto old_log = good;
    const size_t older = newer == 0x10000 ? 0x20000 : 0x10000;
    old_log[older + 48] = 1;
    reseal_vhdx_header(old_log, older);
    EXPECT_TRUE(reading::open_bytes(relic::Kind::Vhdx, old_log));
    // A newer header with a bad checksum is passed over for the other.
    auto torn = dirty;
    // Starts from dirty, so the newer header still names a log. The flipped bit is outside the
    // fields in use and spoils only the checksum; the older header names no log, and the image
    // opens.
    torn[newer + 100] ^= 1;
    EXPECT_TRUE(reading::open_bytes(relic::Kind::Vhdx, torn));

    EXPECT_EQ(open_error(relic::Kind::Vhdx, std::vector<uint8_t>(8, 'v')).display(), "corrupt data: not a VHDX image");
    // A 4 KiB file whose region table claims a 512 MiB table fails before anything is allocated.
    std::vector<uint8_t> tiny(good.begin(), good.begin() + 4096);
    // The copy ends after the first 4096 bytes, so both headers and both region tables lie past
    // its end.
    EXPECT_FALSE(reading::open_bytes(relic::Kind::Vhdx, tiny));
}

TEST(VirtualDisks, VhdxBlockStates) {
    // 1 MiB blocks, 512-byte sectors: chunk ratio 4096, so payload block i is entry i.
    const uint64_t block = 1u << 20;
    // The low three bits are the state, and the bits from 20 up give the file offset. Block 0 is
    // fully present (6) at 4 MiB, blocks 1 and 2 hold no data (2 and 0), and block 3 is partially
    // present (7).
    std::vector<uint64_t> table = {6 | (4ull << 20), 2, 0, 7};
    std::vector<uint8_t> image(5u << 20, 0);
    std::memset(image.data() + (4u << 20), 0x5A, block);
    auto source = *relic::SharedSource::create(std::make_unique<codecs::io::OwnedMemoryReader>(image));
    auto disk = relic::vdisk::BlockDisk::vhdx(source, 4 * block, block, table, 4096);
    // Room for three blocks, to show that a read stops at the block boundary even when more would
    // fit.
    std::vector<uint8_t> buf(3 * block);
    auto n = disk->read(buf);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, block);  // one block per read
    EXPECT_EQ(buf[0], 0x5A);
    ASSERT_TRUE(disk->seek(int64_t(block), codecs::io::Whence::Start));
    // Blocks 1 and 2 in turn, as each read moves on by one block. buf starts out holding 0x5A, so
    // a zero shows that the read really filled it.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(disk->read(buf));
        EXPECT_EQ(buf[0], 0);
    }
    // The position is now at block 3, whose missing sectors would have to come from a parent disk.
    auto partial = disk->read(buf);
    ASSERT_FALSE(partial);
    EXPECT_EQ(relic::Error::from_io(partial.error()).display(), "unsupported: partially present VHDX block (differencing)");
    // Read and seek rule: nothing at the end, far past it allowed, before the start refused.
    ASSERT_TRUE(disk->seek(0, codecs::io::Whence::End));
    EXPECT_EQ(*disk->read(buf), 0u);
    // The returned position is absolute: 2^40 past the end of a 4 MiB disk is 2^40 + 4 MiB, and
    // reading there gives 0 bytes and no error.
    EXPECT_EQ(*disk->seek(int64_t(1) << 40, codecs::io::Whence::End), (uint64_t(1) << 40) + 4 * block);
    EXPECT_EQ(*disk->read(buf), 0u);
    auto bad = disk->seek(-1, codecs::io::Whence::Start);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), "bad seek");
}

TEST(VirtualDisks, VdiHeaderCases) {
    TESTKIT_REQUIRE_TOOL("qemu-img");
    testkit::TempDir dir;
    const auto good = qemu_image(dir, "vdi");
    struct Case {
        const char* name;
        void (*patch)(std::vector<uint8_t>&);
        const char* error;  // null: opens
    } cases[] = {
        {"version 1.1", [](auto& b) { codecs::set_le32(b.data() + 68, 0x10001); }, nullptr},
        {"version 2.0", [](auto& b) { codecs::set_le32(b.data() + 68, 0x20000); }, "unsupported: VDI version 0x20000"},
        {"differencing", [](auto& b) { codecs::set_le32(b.data() + 76, 4); }, "unsupported: differencing VDI needs its parent"},
        {"one byte short", [](auto& b) { codecs::set_le64(b.data() + 368, codecs::le64(b.data() + 368) + 1); },
         "corrupt data: bad VDI geometry"},
        {"signature", [](auto& b) { b[64] ^= 1; }, "corrupt data: not a VDI image"},
    };
    // The size case adds 1 to the disk size at 368 and leaves the block map alone, so the map
    // covers one byte too few. Differencing is image type 4 in the field at 76.
    for (const auto& c : cases) {
        auto bytes = good;
        c.patch(bytes);
        if (c.error) EXPECT_EQ(open_error(relic::Kind::Vdi, bytes).display(), c.error) << c.name;
        else EXPECT_TRUE(reading::open_bytes(relic::Kind::Vdi, bytes)) << c.name;
    }
    // 600 bytes claiming 67,108,864 map entries: refused before the map is allocated.
    std::vector<uint8_t> tiny(good.begin(), good.begin() + 600);
    // 67,108,864 blocks of 1 MiB cover 64 TiB, so the geometry is large enough for the disk and
    // the failure comes from the map itself, which would need 256 MiB of a 600-byte file.
    codecs::set_le32(tiny.data() + 384, 0x4000000);
    codecs::set_le32(tiny.data() + 376, 1u << 20);
    EXPECT_EQ(open_error(relic::Kind::Vdi, tiny).display(), "corrupt data: unexpected end of data");
}

TEST(VirtualDisks, VmdkAndQcowHeaderCases) {
    TESTKIT_REQUIRE_TOOL("qemu-img");
    testkit::TempDir dir;
    // 300 bytes of plain text, recognised by the opening line of a descriptor; the disk data would
    // be in other files.
    std::string descriptor = "# Disk DescriptorFile\n" + std::string(278, '#');
    EXPECT_EQ(open_error(relic::Kind::Vmdk, std::vector<uint8_t>(descriptor.begin(), descriptor.end())).display(),
              "unsupported: VMDK descriptor with external extents");
    EXPECT_EQ(open_error(relic::Kind::Vmdk, std::vector<uint8_t>(20, 'x')).display(), "corrupt data: not a VMDK image");
    const auto sparse = qemu_image(dir, "vmdk");
    struct Case {
        const char* name;
        relic::Kind kind;
        // Points at sparse or qcow2, which must outlive the table; the loop patches a copy and
        // leaves both untouched.
        const std::vector<uint8_t>* image;
        void (*patch)(std::vector<uint8_t>&);
        const char* error;
    };
    const auto qcow2 = qemu_image(dir, "qcow2");
    // Each patch changes just the fields its error depends on. For the table limit, 2^41 sectors
    // with 128-sector grains and 512 grains per table need 2^25 tables, twice the 2^24 allowed.
    // Grain 4 is too small, and 3,145,728 is large enough but no power of two.
    const Case cases[] = {
        {"grain 4", relic::Kind::Vmdk, &sparse, [](auto& b) { codecs::set_le64(b.data() + 20, 4); },
         "corrupt data: bad VMDK grain size"},
        {"grain 3 Mi", relic::Kind::Vmdk, &sparse, [](auto& b) { codecs::set_le64(b.data() + 20, 3145728); },
         "corrupt data: bad VMDK grain size"},
        {"deflate without markers", relic::Kind::Vmdk, &sparse,
         [](auto& b) {
             // Sets the flag for compressed grains without the one for markers, then names deflate
             // at 77, an odd offset because the header is packed.
             codecs::set_le32(b.data() + 8, codecs::le32(b.data() + 8) | 0x10000);
             codecs::set_le16(b.data() + 77, 1);
         },
         "unsupported: VMDK compression 1"},
        {"tables past 2^24", relic::Kind::Vmdk, &sparse,
         [](auto& b) { codecs::set_le64(b.data() + 12, uint64_t(1) << 41); }, "corrupt data: VMDK too large"},
        {"cluster bits 8", relic::Kind::Qcow, &qcow2, [](auto& b) { codecs::set_be32(b.data() + 20, 8); },
         "corrupt data: bad QCOW cluster size"},
        {"cluster bits 25", relic::Kind::Qcow, &qcow2, [](auto& b) { codecs::set_be32(b.data() + 20, 25); },
         "corrupt data: bad QCOW cluster size"},
        {"version 4", relic::Kind::Qcow, &qcow2, [](auto& b) { codecs::set_be32(b.data() + 4, 4); },
         "unsupported: QCOW version 4"},
        {"encrypted", relic::Kind::Qcow, &qcow2, [](auto& b) { codecs::set_be32(b.data() + 32, 1); },
         "unsupported: encrypted QCOW"},
        {"backing file", relic::Kind::Qcow, &qcow2, [](auto& b) { codecs::set_be64(b.data() + 8, 512); },
         "unsupported: QCOW with a backing file"},
        {"L1 2^24 + 1", relic::Kind::Qcow, &qcow2, [](auto& b) { codecs::set_be32(b.data() + 36, 0x1000001); },
         "corrupt data: QCOW L1 table too large"},
        // 1 EiB against the table qemu-img sized for the small disk: reading it would walk zeros.
        {"virtual size beyond the L1 table", relic::Kind::Qcow, &qcow2,
         [](auto& b) { codecs::set_be64(b.data() + 24, uint64_t(1) << 60); },
         "corrupt data: QCOW virtual size beyond its L1 table"},
    };
    for (const auto& c : cases) {
        auto bytes = *c.image;
        c.patch(bytes);
        EXPECT_EQ(open_error(c.kind, bytes).display(), c.error) << c.name;
    }
    // A stream-optimized header (directory in the footer) in a file too short for a footer.
    std::vector<uint8_t> streamed(sparse.begin(), sparse.begin() + 1000);
    // All ones in the directory offset means that the real one is in the footer, which starts 1024
    // bytes before the end; this file has 1000.
    codecs::set_le64(streamed.data() + 56, UINT64_MAX);
    EXPECT_EQ(open_error(relic::Kind::Vmdk, streamed).display(), "corrupt data: truncated VMDK");
}

}  // namespace

namespace {

TEST(VirtualDisks, ByteCacheKeepsItsBudgetAndTheNewestEntry) {
    // The budget is 100 bytes; insert takes a key, a value and the size to charge for it.
    relic::vdisk::ByteCache<int> cache(100);
    cache.insert(1, 10, 60);
    cache.insert(2, 20, 30);
    EXPECT_EQ(cache.held_bytes(), 90u);
    // 90 + 30 would be 120, so entry 1 with its 60 bytes is dropped and 60 remain.
    cache.insert(3, 30, 30);  // the oldest goes
    EXPECT_EQ(cache.find(1), nullptr);
    EXPECT_EQ(*cache.find(2), 20);
    // Evicting everything else still leaves 500 over the budget, but the newest entry is never
    // dropped, so an oversized block stays usable.
    cache.insert(4, 40, 500);  // larger than the budget: kept alone
    EXPECT_EQ(cache.held_bytes(), 500u);
    EXPECT_EQ(*cache.find(4), 40);
    EXPECT_EQ(cache.find(3), nullptr);
}

// 16,777,216 directory entries, all naming one grain table whose grains all name one grain: the
// tables are read when first used, so the open costs the directory and nothing per table.
TEST(VirtualDisks, VmdkWithSixteenMillionTablesSharingOne) {
    testkit::TempDir dir;
    const uint64_t tables = 0x1000000, grain_sectors = 8;
    // The directory takes 2^24 * 4 bytes = 131,072 sectors from sector 1, so the table is at
    // sector 131,073. Its 512 entries of 4 bytes fill 4 sectors, which puts the grain at 131,077.
    const uint64_t directory_sector = 1, table_sector = 1 + tables * 4 / 512, grain_sector = table_sector + 4;
    std::vector<uint8_t> file((grain_sector + grain_sectors) * 512, 0);
    std::memcpy(file.data(), "KDMV", 4);
    codecs::set_le32(file.data() + 4, 1);
    // The capacity is in sectors: 2^24 tables * 512 grains * 8 sectors = 2^36, or 32 TiB described
    // by a file of about 64 MiB.
    codecs::set_le64(file.data() + 12, tables * 512 * grain_sectors);
    codecs::set_le64(file.data() + 20, grain_sectors);
    codecs::set_le32(file.data() + 44, 512);
    codecs::set_le64(file.data() + 56, directory_sector);
    uint8_t* directory = file.data() + directory_sector * 512;
    codecs::set_le32(directory, uint32_t(table_sector));
    // Fills the directory by doubling: each pass copies the finished part right behind itself, so
    // source and target never overlap. From 4 bytes to 64 MiB takes 24 passes, and the min keeps
    // the last one within the directory.
    for (uint64_t done = 4; done < tables * 4; done *= 2) std::memcpy(directory + done, directory, size_t(std::min(done, tables * 4 - done)));
    for (uint64_t g = 0; g < 512; ++g) codecs::set_le32(file.data() + table_sector * 512 + 4 * g, uint32_t(grain_sector));
    std::memset(file.data() + grain_sector * 512, 0x6B, grain_sectors * 512);
    auto path = dir / "big.vmdk";
    testkit::write_file(path, file);
    // Frees the 64 MiB buffer before the archive is opened from disk.
    file = {};
    auto archive = disks::open_file(relic::Kind::Vmdk, path);
    ASSERT_TRUE(archive) << archive.error().display();
    // The size in bytes follows from the capacity field; no grain is read here, since extracting
    // 32 TiB is out of the question.
    EXPECT_EQ((*archive)->entries()[0].size, tables * 512 * grain_sectors * 512);
}

}  // namespace
