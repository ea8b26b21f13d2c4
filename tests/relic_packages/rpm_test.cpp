// RPM packages rpmbuild makes with every payload compressor, against rpm2cpio | cpio -idm and the
// name rpm itself reports; hostile header sizes.
#include <gtest/gtest.h>

#include "codecs/bytes.hpp"
#include "codecs/checksum.hpp"
#include "package_support.hpp"

namespace {

using packages::sh;

// The tree has a long compressible file, a short one, an empty one and nested folders. Listing
// only /opt/zk under %files takes in the folder and what is below it. BuildArch noarch fixes the
// folder the test later copies the package from, RPMS/noarch.
const char* SPEC = R"(Name: zktest
Version: 1.2
Release: 3
Summary: test package
License: MIT
BuildArch: noarch
%description
test package
%install
mkdir -p %{buildroot}/opt/zk/sub/deeper
head -c 150000 /dev/zero | tr '\0' 'a' > %{buildroot}/opt/zk/big.txt
printf 'hello\n' > %{buildroot}/opt/zk/sub/small.txt
: > %{buildroot}/opt/zk/sub/deeper/empty
%files
/opt/zk
)";

// The parameter is a value for rpm's _binary_payload macro: the write mode with a level, then the
// I/O type, so "w9.gzdio" is gzip at level 9.
class RpmPayload : public testing::TestWithParam<const char*> {};

// Builds one package per parameter and checks it against two independent references: the files
// rpm2cpio and cpio unpack, and the name that rpm prints.
TEST_P(RpmPayload, EqualsRpm2cpio) {
    TESTKIT_REQUIRE_TOOL("rpmbuild");
    TESTKIT_REQUIRE_TOOL("rpm2cpio");
    testkit::TempDir dir;
    testkit::write_file(dir / "zk.spec", std::string(SPEC));
    {
        const char* payload = GetParam();
        // _topdir keeps the build inside the temporary folder. It is in double quotes because the
        // shell has to expand $PWD, while the other macros are in single quotes. The steps are
        // joined with &&, so a failed build shows up in the exit code that sh checks.
        sh(dir, std::string("rm -rf top out && rpmbuild -bb --quiet --define \"_topdir $PWD/top\" --define '_binary_payload ") +
                    payload + "' --define '_build_id_links none' zk.spec >/dev/null 2>&1 && cp top/RPMS/noarch/*.rpm zk.rpm");
        // The -d option lets cpio create missing parent folders and -m keeps the stored
        // modification times, so the unpacked tree can serve as the reference.
        sh(dir, "mkdir out && cd out && rpm2cpio ../zk.rpm | cpio -idm --quiet");
        auto a = reading::open_bytes(relic::Kind::Rpm, testkit::read_file(dir / "zk.rpm"));
        ASSERT_TRUE(a) << a.error().display();
        reading::expect_matches_tree(**a, dir / "out");
        testkit::RecordingSink sink;
        EXPECT_TRUE((*a)->extract_batch(packages::all_indices(**a), std::nullopt, sink));
        // The sink keeps batch output under the entry's index, so the same i serves both lists.
        // Folders are passed over because they have no bytes to compare.
        for (size_t i = 0; i < (*a)->entries().size(); ++i)
            if (!(*a)->entries()[i].is_dir) {
                EXPECT_TRUE(sink.data[i] == testkit::read_file(dir / "out" / (*a)->entries()[i].name));
            }
        // The query format has no newline at its end, so the output can be compared with the
        // comment directly. For this spec it is zktest-1.2-3.noarch.
        auto nvra = sh(dir, "rpm -qp --qf '%{NAME}-%{VERSION}-%{RELEASE}.%{ARCH}' zk.rpm 2>/dev/null").out;
        EXPECT_EQ((*a)->info().comment, nvra);
        EXPECT_EQ((*a)->info().format_name, "Rpm");
    }
}

// Test names may hold only letters, digits and underscores, and the parameters contain a dot. The
// names are therefore built from the index, payload0 to payload5; a new compressor put in the
// middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Compressors, RpmPayload,
                         testing::Values("w9.gzdio", "w9.bzdio", "w6.xzdio", "w9.lzdio", "w19.zstdio", "w0.ufdio"),
                         [](const auto& info) { return "payload" + std::to_string(info.index); });

TEST(Rpm, LibarchivePackagesOpen) {
    // This package must be refused while it is being opened, on the size of its header, before
    // there are any entries.
    auto huge = reading::open_bytes(relic::Kind::Rpm, testkit::read_file(testkit::repo_fixture("libarchive/huge_rpm.rpm")));
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().text(), "RPM header too large");
    for (const char* name : {"cpio_svr4_gzip_rpm.rpm", "cpio_svr4_bzip2_rpm.rpm"}) {
        SCOPED_TRACE(name);
        auto a = reading::open_bytes(relic::Kind::Rpm, testkit::read_file(testkit::repo_fixture(std::string("libarchive/") + name)));
        ASSERT_TRUE(a) << a.error().display();
        EXPECT_FALSE((*a)->entries().empty());
        testkit::RecordingSink sink;
        auto batch = (*a)->extract_batch(packages::all_indices(**a), std::nullopt, sink);
        EXPECT_TRUE(batch) << batch.error().display();
    }
}

// A lead, a header with the given index and data, an empty main header, then the payload.
std::vector<uint8_t> package(uint32_t sig_count, uint32_t sig_size, std::vector<std::pair<uint32_t, std::string>> tags,
                             const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> o{0xED, 0xAB, 0xEE, 0xDB};
    // The lead is 96 bytes long; after its magic it is all zeros here. The first header therefore
    // starts at offset 96.
    o.resize(96, 0);
    // Writes the 16-byte introduction, then the index and the data. The count and size are written
    // as given and not taken from the vectors, which lets a test claim far more than the file
    // holds.
    auto header = [&](uint32_t count, uint32_t size, const std::vector<uint8_t>& index, const std::vector<uint8_t>& data) {
        o.insert(o.end(), {0x8E, 0xAD, 0xE8, 1, 0, 0, 0, 0});
        codecs::put_be32(o, count);
        codecs::put_be32(o, size);
        o.insert(o.end(), index.begin(), index.end());
        o.insert(o.end(), data.begin(), data.end());
    };
    // The signature header, which comes first, has only the claimed numbers and no content. With 0
    // and 0 it is a valid empty header; other values make it claim missing bytes.
    header(sig_count, sig_size, {}, {});
    while (o.size() % 8) o.push_back(0);
    std::vector<uint8_t> index, data;
    // An index entry is 16 bytes: the tag, type 6 for a string, the offset of the value in the
    // data, and a count of 1. For the values "n", "1" and "2" the offsets are 0, 2 and 4, because
    // each value is followed by a NUL.
    for (auto& [tag, value] : tags) {
        codecs::put_be32(index, tag);
        codecs::put_be32(index, 6);
        codecs::put_be32(index, uint32_t(data.size()));
        codecs::put_be32(index, 1);
        data.insert(data.end(), value.begin(), value.end());
        data.push_back(0);
    }
    // The count and size of the main header are the true ones, so the payload begins exactly where
    // the header says it ends.
    header(uint32_t(tags.size()), uint32_t(data.size()), index, data);
    o.insert(o.end(), payload.begin(), payload.end());
    return o;
}

TEST(Rpm, HeadersDecideFormatCompressionAndName) {
    TESTKIT_REQUIRE_TOOL("cpio");
    testkit::TempDir dir;
    testkit::write_file(dir / "f", std::string("payload file\n"));
    sh(dir, "echo f | cpio -o --quiet -H newc > p.cpio && xz -c p.cpio > p.xz && zstd -q -c p.cpio > p.zst");
    const auto plain = testkit::read_file(dir / "p.cpio"), xz = testkit::read_file(dir / "p.xz"), zst = testkit::read_file(dir / "p.zst");

    // The magic wins over tag 1125; without a magic tag 1125 decides (a zstd frame with its magic cut off
    // would not decode, so the zstd case keeps it and names it too).
    auto by_magic = reading::open_bytes(relic::Kind::Rpm, package(0, 0, {{1125, "gzip"}}, xz));
    ASSERT_TRUE(by_magic) << by_magic.error().display();
    // Without a name tag the comment falls back to describing the payload. It says xz although tag
    // 1125 says gzip, so it reports the compression actually found.
    EXPECT_EQ((*by_magic)->info().comment, "payload: cpio.xz");
    EXPECT_EQ(reading::extract(**by_magic, 0).value(), testkit::read_file(dir / "f"));
    // Tags 1000, 1001 and 1002 are name, version and release. There is no architecture tag, so the
    // comment ends after the release; the uncompressed payload makes the archive not solid.
    auto stored = reading::open_bytes(relic::Kind::Rpm, package(0, 0, {{1000, "n"}, {1001, "1"}, {1002, "2"}}, plain));
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)->info().comment, "n-1-2");
    EXPECT_FALSE((*stored)->info().solid);
    // Version and release are absent and leave no stray dashes behind, so name and architecture
    // (tag 1022) are joined to "n.x86_64".
    auto named = reading::open_bytes(relic::Kind::Rpm, package(0, 0, {{1125, "zstd"}, {1000, "n"}, {1022, "x86_64"}}, zst));
    ASSERT_TRUE(named);
    EXPECT_EQ((*named)->info().comment, "n.x86_64");

    // Tag 1124 names the payload format. The payload is a good cpio archive, yet the package is
    // refused, so the tag counts and not the content.
    auto other = reading::open_bytes(relic::Kind::Rpm, package(0, 0, {{1124, "drpm"}}, plain));
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().display(), "unsupported: RPM payload format drpm");

    // A small file claiming a 64 MiB header fails before anything of that size is read.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* text;
    } cases[] = {
        {"short lead", std::vector<uint8_t>(50, 0xED), "unexpected end of data"},
        {"wrong lead", std::vector<uint8_t>(200, 0), "not an RPM package"},
        {"claims 64 MiB", package(1, 0x4000000, {}, plain), "unexpected end of data"},
        {"over 64 MiB", package(1, 0x4000001, {}, plain), "RPM header too large"},
        {"too many entries", package(65537, 0, {}, plain), "RPM header too large"},
    };
    // A claim of exactly 0x4000000 is within the limit and fails only because the bytes are
    // missing; one byte more is refused for its size. The case with 65537 entries claims no data
    // at all, so its count alone is the reason.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = reading::open_bytes(relic::Kind::Rpm, c.bytes);
        ASSERT_FALSE(a);
        EXPECT_EQ(a.error().text(), c.text);
    }
    auto bad_magic = package(0, 0, {}, plain);
    // Offset 96 is the first byte after the lead, where the magic of the signature header starts.
    bad_magic[96] = 0;
    EXPECT_EQ(reading::open_bytes(relic::Kind::Rpm, bad_magic).error().text(), "bad RPM header magic");
}

// Tag 5092, the SHA-256 of the payload as stored: a payload that does not match it lists, and its
// batch fails after the members.
TEST(Rpm, PayloadDigestIsCompared) {
    TESTKIT_REQUIRE_TOOL("cpio");
    testkit::TempDir dir;
    testkit::write_file(dir / "f", std::string("payload file\n"));
    sh(dir, "echo f | cpio -o --quiet -H newc | gzip -c > p.gz");
    const auto payload = testkit::read_file(dir / "p.gz");
    std::string digest;
    // Lowercase hex with the high half of a byte first, so 0xAB becomes "ab". The hash is taken
    // over the gzip file, not over the cpio archive inside it.
    for (uint8_t b : codecs::sha256(payload)) {
        static const char* digits = "0123456789abcdef";
        digest += digits[b >> 4];
        digest += digits[b & 15];
    }
    auto right = reading::open_bytes(relic::Kind::Rpm, package(0, 0, {{5092, digest}}, payload));
    ASSERT_TRUE(right) << right.error().display();
    testkit::RecordingSink intact;
    EXPECT_TRUE((*right)->extract_batch(packages::all_indices(**right), std::nullopt, intact));

    // Changes one digit to another valid one, so the tag still holds a well-formed digest of 64
    // digits and only its value is wrong.
    digest[0] = digest[0] == '0' ? '1' : '0';
    auto wrong = reading::open_bytes(relic::Kind::Rpm, package(0, 0, {{5092, digest}}, payload));
    ASSERT_TRUE(wrong) << wrong.error().display();
    testkit::RecordingSink sink;
    auto batch = (*wrong)->extract_batch(packages::all_indices(**wrong), std::nullopt, sink);
    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error().display(), "corrupt data: RPM payload digest mismatch");
    // The digest is complete only when the last payload byte has been read, so the member has
    // already reached the sink by the time the batch fails.
    EXPECT_EQ(sink.data[0], testkit::read_file(dir / "f"));
}

}  // namespace
