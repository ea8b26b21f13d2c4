// The tar reader on small crafted archives: what is listed and how, what is not a tar, and that
// plain archives are walked by seeking while compressed ones stop decoding after the last entry
// wanted.
#include <gtest/gtest.h>

#include "arkiv/archive.hpp"
#include "arkiv/backend/tar/records.hpp"
#include "testkit.hpp"

using testkit::sh_quote;

namespace {

// Builds archives in a temporary directory, by hand or with python3, tar and a compressor, and
// checks what comes back through the library and the built arkiv-tool. Most tests use open() here,
// which makes a fresh context per call, and several compare the entries as strings made by
// names(). Two leave that path: one drives RecordReader directly so that it can count bytes read,
// the other keeps a single context for opening and extracting. Where a test damages an archive the
// order matters: damage before opening must be coped with by the listing, damage after it meets a
// backend that has already opened.
arkiv::Result<arkiv::Archive> open(const std::filesystem::path& p) { return arkiv::open(p, arkiv::OpContext::create()); }

// Gives each entry as a kind letter and its name, such as "D a/b", so that one vector comparison
// checks kinds, names and order together.
std::vector<std::string> names(const arkiv::Archive& a) {
    std::vector<std::string> out;
    for (const auto& e : a.backend->entries()) {
        // Indexed by the numeric value of the entry's kind: the letters must stay in the enum's
        // order, and a new kind needs a letter here.
        const char* kind[] = {"F ", "D ", "L ", "H "};
        out.push_back(kind[int(e.kind)] + e.name);
    }
    return out;
}

// The assertion returns from this helper only: a failing script marks the test as failed, but the
// caller runs on.
void python(const std::string& script) {
    auto r = testkit::run("python3 -c " + sh_quote(script));
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

TEST(TarReader, EmptyAndNonTarFiles) {
    testkit::TempDir dir;
    testkit::write_file(dir / "empty.tar", std::string());
    // A single zero block, half of the usual two-block end mark, is enough to count as an empty
    // tar.
    testkit::write_file(dir / "zeros.tar", std::vector<uint8_t>(512, 0));
    // As long as zeros.tar, so only the content can make the difference.
    testkit::write_file(dir / "text.tar", testkit::text_bytes(512, 4));
    for (const char* f : {"empty.tar", "zeros.tar"}) {
        auto a = open(dir / f);
        ASSERT_TRUE(a.has_value()) << f << ": " << a.error().display();
        EXPECT_TRUE(a->backend->entries().empty()) << f;
    }
    auto text = open(dir / "text.tar");
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().tag(), arkiv::Error::Tag::UnknownFormat);
}

// Names are normalised; only files, folders and links are listed, and the records left out still
// count, so extraction after them finds the right data.
TEST(TarReader, ListsFilesFoldersAndLinksUnderNormalisedNames) {
    TESTKIT_REQUIRE_TOOL("python3");
    testkit::TempDir dir;
    auto path = dir / "crafted.tar";
    // With -c and no further arguments sys.argv has one element, so the script takes the path
    // spliced in here, which must not contain a single quote.
    python(R"(
import tarfile, io, sys
t = tarfile.open(sys.argv[1] if len(sys.argv) > 1 else ')" + path.string() + R"(', 'w', format=tarfile.PAX_FORMAT)
def add(name, type=tarfile.REGTYPE, data=b'', **kw):
    i = tarfile.TarInfo(name); i.type = type; i.size = len(data)
    for k, v in kw.items(): setattr(i, k, v)
    t.addfile(i, io.BytesIO(data) if data else None)
add('./', tarfile.DIRTYPE)
add('./a/b/', tarfile.DIRTYPE)
add('fifo', tarfile.FIFOTYPE)
add('chr', tarfile.CHRTYPE)
add('dir-as-file/', data=b'')
add('a\\win.txt', data=b'backslash')
add('./a/b/c.txt', data=b'hello', mtime=1234567890)
add('sym', tarfile.SYMTYPE, linkname='./a/b/c.txt')
add('hard', tarfile.LNKTYPE, linkname='a/b/c.txt')
t.close()
)");
    auto a = open(path);
    ASSERT_TRUE(a.has_value()) << a.error().display();
    // Nine records give six entries: './', the fifo and the device are left out. A regular record
    // whose name ends in a slash becomes a folder, and a backslash becomes a separator.
    EXPECT_EQ(names(*a), (std::vector<std::string>{"D a/b", "D dir-as-file", "F a/win.txt", "F a/b/c.txt", "L sym", "H hard"}));
    auto entries = a->backend->entries();
    // Indices count listed entries, not records: 3 is a/b/c.txt, the seventh record. The cat
    // command below takes the same number.
    EXPECT_EQ(entries[3].size, 5u);
    EXPECT_EQ(entries[3].modified->seconds, 1234567890);
    // Link targets are normalised like names: the stored target began with "./".
    EXPECT_EQ(entries[4].link_target, "a/b/c.txt");
    EXPECT_EQ(a->backend->info().inner, std::nullopt);

    auto cat = testkit::run(sh_quote(testkit::built("arkiv-tool").string()) + " cat " + sh_quote(path.string()) + " 3");
    EXPECT_EQ(cat.out, "hello");
    auto out = dir / "out";
    auto x = testkit::run(sh_quote(testkit::built("arkiv-tool").string()) + " extract " + sh_quote(path.string()) + " " +
                          sh_quote(out.string()));
    ASSERT_EQ(x.exit_code, 0) << x.err;
    EXPECT_EQ(testkit::read_file(out / "a" / "win.txt").size(), 9u);
    EXPECT_EQ(std::filesystem::read_symlink(out / "sym"), "a/b/c.txt");
    // The two names are a/b/c.txt and hard; a copy instead of a link would give 1.
    EXPECT_EQ(std::filesystem::hard_link_count(out / "hard"), 2u);
}

// A seekable source that counts the bytes read, to show that a listing reads headers only.
class CountingSource final : public codecs::io::SeekReader {
public:
    // The counter belongs to the caller, who can still read it once the source has been moved into
    // a reader; it must outlive this object.
    explicit CountingSource(std::unique_ptr<codecs::io::SeekReader> inner, uint64_t& count)
        : inner_(std::move(inner)), count_(count) {}
    codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override {
        auto n = inner_->read(out);
        // Counts the bytes delivered, not those asked for; a failed read adds nothing.
        if (n) count_ += *n;
        return n;
    }
    // Seeking costs nothing in the count, so member data that is skipped this way does not show
    // up.
    codecs::io::IoResult<uint64_t> seek(int64_t offset, codecs::io::Whence whence) override {
        return inner_->seek(offset, whence);
    }
    codecs::io::IoResult<uint64_t> size() override { return inner_->size(); }

private:
    std::unique_ptr<codecs::io::SeekReader> inner_;
    uint64_t& count_;
};

TEST(TarReader, PlainTarListingReadsOnlyHeaders) {
    TESTKIT_REQUIRE_TOOL("python3");
    testkit::TempDir dir;
    auto path = dir / "big.tar";
    // Four 256 MiB members whose data regions are holes in the file: 1 GiB that takes no space.
    python(R"(
import tarfile
size = 256 << 20
with open(')" + path.string() + R"(', 'wb') as f:
    for i in range(4):
        h = tarfile.TarInfo('member%d' % i); h.size = size
        f.write(h.tobuf(format=tarfile.GNU_FORMAT))
        f.seek(size, 1)
    f.write(b'\0' * 1024)
)");
    auto file = codecs::io::FileReader::open(path.string());
    ASSERT_TRUE(file.has_value());
    uint64_t read = 0;
    arkiv::backend::tar::RecordReader records(std::make_unique<CountingSource>(std::move(*file), read), true);
    int count = 0;
    for (;;) {
        auto r = records.next();
        ASSERT_TRUE(r.has_value()) << r.error().display();
        // A successful but empty result marks the end of the archive; an error has already stopped
        // the test above.
        if (!*r) break;
        EXPECT_EQ((*r)->size, 256u << 20);
        ++count;
    }
    EXPECT_EQ(count, 4);
    // Four headers and one zero block make 2560 bytes. That leaves no room for any member data,
    // nor for the second zero block.
    EXPECT_LE(read, 5u * 512);
}

// Extracting the first entry of a compressed tar decodes no further than that entry: the damaged
// rest of the stream is never reached.
TEST(TarReader, FirstEntryOfCompressedTarStopsDecodingEarly) {
    TESTKIT_REQUIRE_TOOL("gzip");
    testkit::TempDir dir;
    testkit::write_file(dir / "first", std::string("first entry"));
    // Random bytes hardly compress, so the gzip stream stays near 3 MiB and offset 2000000 falls
    // well inside this member.
    testkit::write_file(dir / "bulk", testkit::random_bytes(3 << 20, 5));
    std::string cd = "cd " + sh_quote(dir.path().string()) + " && ";
    ASSERT_EQ(testkit::run(cd + "tar cf - first bulk | gzip -1 > t.tar.gz").exit_code, 0);
    auto ctx = arkiv::OpContext::create();
    auto a = arkiv::open(dir / "t.tar.gz", ctx);
    ASSERT_TRUE(a.has_value()) << a.error().display();
    EXPECT_EQ(a->backend->info().inner, arkiv::Format::Tar);
    EXPECT_EQ(a->backend->info().method, "Deflate");
    // Done after opening, so the open itself sees an intact file; notrunc keeps the length and
    // overwrites just 16 bytes.
    ASSERT_EQ(testkit::run(cd + "printf 'XXXXXXXXXXXXXXXX' | dd of=t.tar.gz bs=1 seek=2000000 conv=notrunc status=none").exit_code, 0);

    arkiv::ExtractRequest req;
    req.destination = dir / "out";
    req.selection = std::vector<uint32_t>{0};
    auto summary = a->backend->extract(req, ctx);
    ASSERT_TRUE(summary.has_value()) << summary.error().display();
    EXPECT_TRUE(summary->failures.empty());
    EXPECT_EQ(testkit::read_file(dir / "out" / "first").size(), 11u);

    req.selection = std::vector<uint32_t>{1};
    auto broken = a->backend->extract(req, ctx);
    // Either the whole run or just this entry may report the damage; what is fixed is that no bulk
    // file stays behind.
    EXPECT_TRUE(!broken.has_value() || !broken->failures.empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "out" / "bulk"));
}

TEST(TarReader, DamagedTarInsideGzipIsOneEntry) {
    TESTKIT_REQUIRE_TOOL("gzip");
    testkit::TempDir dir;
    testkit::write_file(dir / "a", std::string("data"));
    std::string cd = "cd " + sh_quote(dir.path().string()) + " && ";
    // Byte 150 lies in the first header's checksum field (bytes 148 to 155), so the header no
    // longer verifies. Compressing comes after the damage, which leaves the gzip stream itself
    // intact.
    ASSERT_EQ(testkit::run(cd + "tar cf archive.tar a && printf Z | dd of=archive.tar bs=1 seek=150 conv=notrunc status=none"
                                " && gzip -n archive.tar")
                  .exit_code,
              0);
    auto a = open(dir / "archive.tar.gz");
    ASSERT_TRUE(a.has_value()) << a.error().display();
    ASSERT_EQ(a->backend->entries().size(), 1u);
    // gzip -n stores no name, so this one can only come from the archive's own file name without
    // ".gz".
    EXPECT_EQ(a->backend->entries()[0].name, "archive.tar");
    EXPECT_EQ(a->backend->info().inner, std::nullopt);
}

}  // namespace

// Once the first header is valid the file is a tar whatever happens to its stream later: the
// complete members are listed and extracted, and the member the damage cuts fails with the stream's
// error and is not left behind (a trailer's check, read after the last member, fails that one).
TEST(TarReader, DamagedStreamKeepsTheCompleteMembers) {
    TESTKIT_REQUIRE_TOOL("gzip");
    TESTKIT_REQUIRE_TOOL("xz");
    // Six bytes before the end is inside the CRC in gzip's 8-byte trailer, and inside the backward
    // size in xz's 12-byte footer. The compressed data before it stays whole.
    const std::string trailer = "printf '\\001\\002' | dd of=$T bs=1 seek=$(($(stat -c %s $T) - 6)) conv=notrunc status=none";
    // The members are 20000 random bytes each and hardly shrink, so losing 5000 bytes from the end
    // cuts into c and leaves a and b whole.
    const std::string truncate = "head -c $(($(stat -c %s $T) - 5000)) $T > cut && mv cut $T";
    struct Case {
        const char* compress;
        const char* suffix;
        const std::string& damage;
        const char* lost;  // the member the damage cuts; a trailer's check fails the last one
    };
    const Case cases[] = {
        {"gzip", "gz", trailer, "c"},
        {"gzip", "gz", truncate, "c"},
        {"xz", "xz", trailer, "c"},
        {"xz", "xz", truncate, "c"},
    };
    const std::string tool = sh_quote(testkit::built("arkiv-tool").string());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.compress) + ": " + c.damage);
        testkit::TempDir dir;
        for (const char* name : {"a", "b", "c"})
            testkit::write_file(dir / "src" / name, testkit::random_bytes(20000, uint64_t(name[0])));
        const std::string archive = std::string("t.tar.") + c.suffix;
        // Sets the shell variable T, which both damage commands expand.
        std::string cd = "cd " + sh_quote(dir.path().string()) + " && T=" + archive + " && ";
        ASSERT_EQ(testkit::run(cd + "tar -C src -cf t.tar a b c && " + c.compress + " -c t.tar > $T && " + c.damage).exit_code, 0);
        auto a = open(dir / archive);
        ASSERT_TRUE(a.has_value()) << a.error().display();
        EXPECT_EQ(a->backend->info().inner, arkiv::Format::Tar);
        // c is listed although its data is damaged, because its header comes before the damage.
        EXPECT_EQ(names(*a), (std::vector<std::string>{"F a", "F b", "F c"}));
        auto x = testkit::run(tool + " extract " + sh_quote((dir / archive).string()) + " " + sh_quote((dir / "out").string()));
        EXPECT_NE(x.exit_code, 0) << x.out;
        for (const char* name : {"a", "b", "c"}) {
            if (c.lost && std::string(name) == c.lost) {
                EXPECT_FALSE(std::filesystem::exists(dir / "out" / name));
                continue;
            }
            EXPECT_EQ(testkit::read_file(dir / "out" / name), testkit::read_file(dir / "src" / name)) << name;
        }
    }
}

