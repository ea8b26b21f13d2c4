// Whole ISO images: the empty image byte by byte, trees read back by isoinfo, osirrox, bsdtar, 7zz and
// our own reader, multi-extent files, and the limits and failures of writing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "arkiv/archive.hpp"
#include "arkiv/backend/iso/layout.hpp"
#include "arkiv/backend/iso/write.hpp"
#include "arkiv/create/create.hpp"
#include "codecs/bytes.hpp"
#include "testkit.hpp"

namespace fs = std::filesystem;
namespace iso = arkiv::backend::iso;
using testkit::run;
using testkit::sh_quote;

namespace {

// Locations in an ISO image count these units, so a byte offset is location * SECTOR.
constexpr size_t SECTOR = 2048;

using testkit::quoted;

// Takes several sources and passes a gathering error on to the caller. No volume name is given;
// the test below expects one derived from the file name of out.
arkiv::Result<arkiv::CreateSummary> create_image(const fs::path& out, const std::vector<fs::path>& sources,
                                                 arkiv::Format format = arkiv::Format::Iso) {
    auto gathered = arkiv::create::gather_inputs(sources);
    if (!gathered) return std::unexpected(gathered.error());
    arkiv::CreateOptions o;
    o.format = uint8_t(format);
    return arkiv::create::create_archive(out, gathered->items, o, arkiv::OpContext::create());
}

// A directory record as read from the image. name holds the raw identifier: one byte of 0 or 1 for
// "." and "..", and two bytes per character in the Joliet tree. location is a sector number,
// length is in bytes.
struct Record {
    std::string name;
    uint32_t location = 0;
    uint32_t length = 0;
    uint8_t flags = 0;
    size_t size = 0;  // the record's own length
};

// Takes a directory's first sector and its length in bytes, which must be a whole number of
// sectors, as a remainder would be ignored. Records are returned in stored order, the parts of a
// multi-extent file one after another.
std::vector<Record> records_in(std::span<const uint8_t> image, uint32_t location, uint32_t length) {
    std::vector<Record> out;
    for (size_t sector = 0; sector < length / SECTOR; ++sector) {
        const uint8_t* base = image.data() + (size_t(location) + sector) * SECTOR;
        // A record does not cross a sector boundary. A zero length byte means the rest of the
        // sector is padding, so the walk goes on at the next sector instead of ending.
        for (size_t at = 0; at < SECTOR && base[at] != 0; at += base[at]) {
            const uint8_t* r = base + at;
            out.push_back({std::string(reinterpret_cast<const char*>(r + 33), r[32]), codecs::le32(r + 2),
                           codecs::le32(r + 10), r[25], r[0]});
        }
    }
    return out;
}

// Writes an image into a file, leaving holes where whole blocks are zero, so that a 4 GiB image of a
// sparse source takes almost no room.
class SparseFileWriter final : public codecs::io::Writer {
public:
    // O_TRUNC matters: a skipped block reads as zeros only if no older data lies at that place.
    explicit SparseFileWriter(const fs::path& path) : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)) {}
    ~SparseFileWriter() override { ::close(fd_); }
    codecs::io::IoResult<void> write(std::span<const uint8_t> data) override {
        if (data.empty()) return {};
        static const std::vector<uint8_t> zeros(1 << 20, 0);
        // The size test comes first because it keeps memcmp within the zero buffer. Blocks over 1
        // MiB are written out even if they are all zero.
        if (data.size() <= zeros.size() && std::memcmp(data.data(), zeros.data(), data.size()) == 0) {
            position_ += data.size();
            return {};
        }
        // Writes at an explicit offset, because the descriptor's own position does not follow the
        // skipped blocks.
        if (::pwrite(fd_, data.data(), data.size(), off_t(position_)) != ssize_t(data.size()))
            return codecs::io::io_fail(codecs::io::IoKind::Other, "short write");
        position_ += data.size();
        return {};
    }
    // Call this after the last write and before reading the file: zeros skipped at the end have
    // not extended it, and ftruncate gives it its full length.
    void finish() { EXPECT_EQ(::ftruncate(fd_, off_t(position_)), 0); }

private:
    int fd_;
    // Counts every byte accepted, skipped ones included, so it is the image's logical length so
    // far.
    uint64_t position_ = 0;
};

// Reads only the part asked for, so a check on the 4 GiB image does not load it all. A range that
// runs past the end fails the test.
std::vector<uint8_t> read_range(const fs::path& path, uint64_t offset, size_t length) {
    auto file = codecs::io::File::open_read(path.string());
    EXPECT_TRUE(file);
    std::vector<uint8_t> out(length);
    EXPECT_TRUE(file->pread_exact(out, offset));
    return out;
}

}  // namespace

// The 25 sectors are 16 zero ones, three descriptors (16 to 18), four path tables (19 to 22) and
// the two root directories (23 and 24).
TEST(IsoImage, EmptyImageIs25Sectors) {
    codecs::io::VectorWriter out;
    auto totals = iso::write(out, {}, "EMPTY", arkiv::OpContext::create());
    ASSERT_TRUE(totals) << totals.error().display();
    EXPECT_EQ(totals->entries, 0u);
    const auto& img = out.bytes;
    ASSERT_EQ(img.size(), 25 * SECTOR);
    EXPECT_TRUE(std::all_of(img.begin(), img.begin() + 16 * SECTOR, [](uint8_t b) { return b == 0; }));
    const uint8_t* pvd = &img[16 * SECTOR];
    const uint8_t* svd = &img[17 * SECTOR];
    EXPECT_EQ(pvd[0], 1);
    EXPECT_EQ(svd[0], 2);
    EXPECT_EQ(img[18 * SECTOR], 255);
    EXPECT_EQ(std::memcmp(pvd + 1, "CD001", 5), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd + 40), 32), "EMPTY" + std::string(27, ' '));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd + 574), 6), "ZARNIK");
    // The escape sequence that marks the second descriptor as Joliet with UCS-2 level 3. Its names
    // are big-endian, so "EM" is stored as 0, 'E', 0, 'M'.
    EXPECT_EQ(std::vector<uint8_t>(svd + 88, svd + 91), (std::vector<uint8_t>{0x25, 0x2F, 0x45}));
    EXPECT_EQ(std::vector<uint8_t>(svd + 40, svd + 44), (std::vector<uint8_t>{0, 'E', 0, 'M'}));
    // The 37-byte field that ends here holds 18 two-byte characters, which leaves one odd byte,
    // written as zero.
    EXPECT_EQ(svd[812], 0);
    for (const uint8_t* d : {pvd, svd}) {
        // Sizes are stored twice, little-endian and then big-endian, and both copies must agree.
        EXPECT_EQ(codecs::le32(d + 80), 25u);
        EXPECT_EQ(codecs::be32(d + 84), 25u);
        EXPECT_EQ(codecs::le32(d + 132), 10u);  // one root record per path table
        EXPECT_EQ(d[881], 1);
        // Sixteen '0' digits stand for a date that is not specified, here the expiration date.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(d + 847), 16), std::string(16, '0'));
    }
    // Each tree has a little-endian path table followed by a big-endian one: 19 and 20 for the
    // primary tree, 21 and 22 for Joliet.
    EXPECT_EQ(codecs::le32(pvd + 140), 19u);
    EXPECT_EQ(codecs::be32(pvd + 148), 20u);
    EXPECT_EQ(codecs::le32(svd + 140), 21u);
    EXPECT_EQ(codecs::be32(svd + 148), 22u);
    EXPECT_EQ(codecs::le32(pvd + 156 + 2), 23u);  // primary root
    EXPECT_EQ(codecs::le32(svd + 156 + 2), 24u);  // Joliet root
    // Path table type M: location big-endian, parent 1.
    EXPECT_EQ(std::vector<uint8_t>(&img[20 * SECTOR], &img[20 * SECTOR] + 10),
              (std::vector<uint8_t>{1, 0, 0, 0, 0, 23, 0, 1, 0, 0}));

    // An empty directory still holds two records, "." and "..".
    const auto primary = records_in(img, 23, SECTOR);
    ASSERT_EQ(primary.size(), 2u);
    // SP, PX and the ER entry that names Rock Ridge: 33 + 1 + 7 + 44 + 18, made even.
    EXPECT_EQ(primary[0].size, 104u);
    // The ".." record carries PX alone: 33 + 1 + 44, already even.
    EXPECT_EQ(primary[1].size, 78u);
    const auto joliet = records_in(img, 24, SECTOR);
    ASSERT_EQ(joliet.size(), 2u);
    // Joliet records have no Rock Ridge entries, so 33 bytes and a one-byte name are all there is.
    EXPECT_EQ(joliet[0].size, 34u);
    EXPECT_EQ(joliet[1].size, 34u);
}

TEST(IsoImage, ToolsReadBackTheTree) {
    for (const char* tool : {"isoinfo", "osirrox", "bsdtar", "7zz"}) TESTKIT_REQUIRE_TOOL(tool);
    testkit::TempDir dir;
    const fs::path src = dir / "src";
    testkit::write_file(src / "empty", std::string());
    testkit::write_file(src / "sub" / "deep" / "f2049", testkit::random_bytes(2049, 1));
    testkit::write_file(src / "data", testkit::text_bytes(3 << 20, 2));
    // These two names differ only in case. Primary names are upper case, so the writer has to keep
    // the two apart there, and the extracted trees below must contain both.
    testkit::write_file(src / "readme.txt", std::string("lower"));
    testkit::write_file(src / "README.TXT", std::string("upper"));
    // A record's length is a single byte, so a name this long cannot fit in it beside the other
    // entries.
    testkit::write_file(src / std::string(180, 'n'), std::string("long name"));  // its NM spills
    testkit::write_file(src / "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80.txt", std::string("unicode"));
    fs::create_symlink("../data", src / "sub" / "link");
    fs::create_symlink("/usr/lib", src / "abs");
    // Modes 0700 here and 0440 below are what the Rock Ridge listing is searched for; diff does
    // not compare modes.
    fs::permissions(src / "sub", fs::perms::owner_all);
    fs::permissions(src / "readme.txt", fs::perms::owner_read | fs::perms::group_read);
    const fs::path image = dir / "backup 2024.iso";
    auto made = create_image(image, {src});
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_EQ(made->entries, 12u);  // every node but the root
    // The two links and the empty file add nothing; the other terms are the contents of the six
    // files that have any.
    EXPECT_EQ(made->bytes, 5u + 5 + 2049 + (3u << 20) + 9 + 7);
    EXPECT_EQ(made->size, fs::file_size(image));

    auto d = run("isoinfo -d -i " + quoted(image));
    EXPECT_NE(d.out.find("Volume id: BACKUP_2024\n"), std::string::npos) << d.out;
    EXPECT_NE(d.out.find("Application id: ZARNIK\n"), std::string::npos);
    EXPECT_NE(d.out.find("Joliet with UCS level 3 found"), std::string::npos);
    EXPECT_NE(d.out.find("Rock Ridge signatures version 1 found"), std::string::npos);
    auto rr = run("isoinfo -l -R -i " + quoted(image));
    EXPECT_NE(rr.out.find("-r--r-----"), std::string::npos) << rr.out;
    EXPECT_NE(rr.out.find("drwx------"), std::string::npos);
    EXPECT_NE(rr.out.find(" abs -> /usr/lib"), std::string::npos);
    EXPECT_NE(rr.out.find(" link -> ../data"), std::string::npos);
    EXPECT_NE(rr.out.find(" " + std::string(180, 'n')), std::string::npos);
    auto joliet = run("isoinfo -l -J -i " + quoted(image));
    EXPECT_NE(joliet.out.find(" readme.txt;1"), std::string::npos) << joliet.out;
    EXPECT_NE(joliet.out.find(" README.TXT;1"), std::string::npos);
    // Joliet cuts the 180 characters to 62, which with ";1" makes 64. The full name survives only
    // in Rock Ridge.
    EXPECT_NE(joliet.out.find(" " + std::string(62, 'n') + ";1"), std::string::npos);

    testkit::run_ok("osirrox -indev " + quoted(image) + " -extract / " + quoted(dir / "osirrox") + " 2>&1");
    auto diff = run("diff -r --no-dereference " + quoted(src) + " " + quoted(dir / "osirrox" / "src"));
    EXPECT_EQ(diff.exit_code, 0) << diff.out << diff.err;
    // bsdtar -C changes into a folder that must already exist.
    fs::create_directories(dir / "bsdtar");
    testkit::run_ok("bsdtar -xf " + quoted(image) + " -C " + quoted(dir / "bsdtar"));
    diff = run("diff -r --no-dereference " + quoted(src) + " " + quoted(dir / "bsdtar" / "src"));
    EXPECT_EQ(diff.exit_code, 0) << diff.out << diff.err;
    testkit::run_ok("7zz t " + quoted(image));

    // Our own reader sees the same names.
    auto opened = arkiv::open(image, arkiv::OpContext::create());
    ASSERT_TRUE(opened) << opened.error().display();
    std::vector<std::string> names;
    for (const auto& e : opened->backend->entries()) names.push_back(e.name);
    EXPECT_EQ(names.size(), 12u);
    EXPECT_NE(std::find(names.begin(), names.end(), "src/" + std::string(180, 'n')), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "src/sub/deep/f2049"), names.end());
}

TEST(IsoImage, FileBeyondOneExtentGetsTwoRecords) {
    testkit::TempDir dir;
    // Reading 4 GiB of holes costs a disk file system a page-cache page for each; tmpfs hands out its
    // zero page.
    testkit::TempDir memory(fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path());
    const fs::path big = memory / "big";
    // A record's length has 32 bits, and every extent but the last must fill whole sectors:
    // 2097151 * 2048 = 4294965248 is the most one can hold.
    const uint64_t size = 4294965249;  // one byte more than one record can describe
    testkit::run_ok("truncate -s " + std::to_string(size) + " " + quoted(big));
    // Marks the first and last byte, so that each extent has one byte that shows where its data
    // lies. conv=notrunc keeps dd from cutting the sparse file short.
    testkit::run_ok("printf A | dd of=" + quoted(big) + " conv=notrunc status=none && printf Z | dd of=" + quoted(big) +
                    " bs=1 seek=" + std::to_string(size - 1) + " conv=notrunc status=none");
    auto gathered = arkiv::create::gather_inputs(std::vector<fs::path>{big});
    ASSERT_TRUE(gathered);
    const fs::path image = memory / "big.iso";
    {
        SparseFileWriter out(image);
        auto totals = iso::write(out, gathered->items, "BIG", arkiv::OpContext::create());
        ASSERT_TRUE(totals) << totals.error().display();
        EXPECT_EQ(totals->bytes, size);
        out.finish();
    }
    // 64 sectors take in the descriptors, the root directory and the first sector of the file's
    // data, which is checked for 'A' below.
    const auto head = read_range(image, 0, 64 * SECTOR);
    const uint32_t root = codecs::le32(&head[16 * SECTOR + 156 + 2]);
    const auto records = records_in(head, root, SECTOR);
    ASSERT_EQ(records.size(), 4u);  // ".", "..", two extents
    EXPECT_EQ(records[2].name, "BIG;1");
    // 0x80 says that more extents of the same file follow; the last record must not have it.
    EXPECT_EQ(records[2].flags, 0x80);
    EXPECT_EQ(records[2].length, 4294965248u);
    EXPECT_EQ(records[3].name, "BIG;1");
    EXPECT_EQ(records[3].flags, 0);
    EXPECT_EQ(records[3].length, 1u);
    // The second extent starts right after the 2097151 sectors of the first, with no gap.
    EXPECT_EQ(records[3].location, records[2].location + 2097151);
    EXPECT_EQ(records[3].size, records[2].size);  // both carry the Rock Ridge entries, NM included
    EXPECT_EQ(read_range(image, uint64_t(records[3].location) * SECTOR, 1)[0], 'Z');
    EXPECT_EQ(head[size_t(records[2].location) * SECTOR], 'A');
    EXPECT_EQ(fs::file_size(image), (uint64_t(records[3].location) + 1) * SECTOR);

    // Only this last check needs the tool, so without it the test ends here and the checks above
    // still count.
    if (!testkit::have_tool("osirrox")) return;
    // osirrox joins the extents into one file of the whole size (it reads a file from its start, so
    // its bytes are not extracted here: the records above show where they lie).
    auto listed = run("osirrox -indev stdio:" + quoted(image) + " -lsl /big 2>&1");
    EXPECT_NE(listed.out.find(" " + std::to_string(size) + " "), std::string::npos) << listed.out;
}

TEST(IsoImage, DirectoryLimitRefusedBeforeWriting) {
    testkit::TempDir dir;
    fs::create_directories(dir / "d");
    // 65535 folders and the root are 65536 directories: one too many. One folder on disk serves as
    // the source of every item.
    std::vector<arkiv::create::InputItem> items(65535);
    for (size_t i = 0; i < items.size(); ++i) {
        items[i].source = dir / "d";
        items[i].name = "f" + std::to_string(i);
        items[i].kind = 1;
    }
    // Stores nothing and only counts, which shows that the limit is checked before the first byte
    // goes out.
    codecs::io::CountingWriter out;
    auto refused = iso::write(out, items, "X", arkiv::OpContext::create());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), arkiv::Error::limit_exceeded("too many directories for ISO 9660").display());
    EXPECT_EQ(out.count, 0u);

    // One folder fewer is within the limit (the directory list is what the limit counts; writing
    // those 65535 directories out is left to the smaller trees above).
    iso::TreeBuilder builder(arkiv::Timestamp{0, 0});
    // Adds 65534 folders; the builder supplies the root itself, which makes 65535. Path tables
    // store parent numbers in 16 bits, so this is the highest count that fits.
    for (size_t i = 0; i + 1 < items.size(); ++i) {
        iso::NodeFacts f;
        f.path = items[i].name;
        f.is_folder = true;
        f.mode = 040755;
        builder.add(f);
    }
    // finish consumes the builder, so it must not be used after this line.
    auto order = iso::directory_order(std::move(builder).finish());
    ASSERT_TRUE(order) << order.error().display();
    EXPECT_EQ(order->size(), 65535u);
}

TEST(IsoImage, SourceChangedAfterListing) {
    testkit::TempDir dir;
    testkit::write_file(dir / "f", std::string(3000, 'x'));
    arkiv::create::InputItem item;
    item.source = dir / "f";
    item.name = "f";
    item.size = 5000;  // listed longer than it now is
    codecs::io::VectorWriter out;
    auto shrunk = iso::write(out, std::span(&item, 1), "X", arkiv::OpContext::create());
    // The file ends 2000 bytes before its listed size. The record has already promised that
    // length, so writing fails instead of filling the gap.
    ASSERT_FALSE(shrunk);
    EXPECT_EQ(shrunk.error().display(), arkiv::Error::unexpected_end().display());

    item.size = 1000;  // listed shorter: only that much is stored
    // The failed attempt may have left part of an image in the writer, and the offsets below are
    // counted from its end.
    out.bytes.clear();
    auto grown = iso::write(out, std::span(&item, 1), "X", arkiv::OpContext::create());
    ASSERT_TRUE(grown) << grown.error().display();
    EXPECT_EQ(grown->bytes, 1000u);
    EXPECT_EQ(out.bytes.size() % SECTOR, 0u);
    // The file's data is the last sector of the image: 1000 bytes of 'x' at 0 to 999, then zeros
    // up to 2048.
    EXPECT_EQ(out.bytes[out.bytes.size() - SECTOR + 999], 'x');
    EXPECT_EQ(out.bytes[out.bytes.size() - SECTOR + 1000], 0);

    item.source = dir / "gone";
    auto missing = iso::write(out, std::span(&item, 1), "X", arkiv::OpContext::create());
    ASSERT_FALSE(missing);
    // A source that cannot be opened gives an I/O error, unlike the unexpected end for one that is
    // too short.
    EXPECT_EQ(missing.error().tag(), arkiv::Error::Tag::Io);
}
