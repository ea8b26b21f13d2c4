// The payload readers: the chunked pbzx and pbze containers built here (XZ chunks by xz itself,
// LZFSE chunks by the test-side writer), multi-member gzip and bzip2, and the limits.
#include <gtest/gtest.h>

#include "codecs/bytes.hpp"
#include "lzfse_writer.hpp"
#include "package_support.hpp"
#include "relic/payload/payload.hpp"

namespace {

using relic::aar::Compression;

// The bytes are moved into a reader that owns them, so the source stays usable after the caller's
// vector is gone. A failed create makes value() throw, which ends the test.
relic::SharedSource source_of(std::vector<uint8_t> bytes) {
    return relic::SharedSource::create(std::make_unique<codecs::io::OwnedMemoryReader>(std::move(bytes))).value();
}

// Everything the reader gives, or its error converted as the callers convert it.
relic::Result<std::vector<uint8_t>> drain(relic::Result<relic::PayloadReader> reader) {
    // An error can come from building the reader or from reading it. Both leave here as a
    // relic::Error, so a test can compare tags without knowing at which of the two stages the
    // input was refused.
    if (!reader) return std::unexpected(reader.error());
    codecs::io::VectorWriter out;
    auto n = codecs::io::copy_all(**reader, out);
    if (!n) return std::unexpected(relic::Error::from_io(n.error()));
    return out.bytes;
}

// Runs a byte string through the same payload_reader call for whichever compression is asked, so
// the tests below differ only in their input.
relic::Result<std::vector<uint8_t>> read_as(Compression c, std::vector<uint8_t> bytes) {
    return drain(relic::aar::payload_reader(source_of(std::move(bytes)), c));
}

std::vector<uint8_t> be64(uint64_t v) {
    std::vector<uint8_t> o;
    codecs::put_be64(o, v);
    return o;
}

using testkit::cat;

// A literal argument turns into a std::string first and so ends at its first NUL; text("pbzx\x01")
// gives five bytes, the magic and one byte of the flags.
std::vector<uint8_t> text(const std::string& s) { return {s.begin(), s.end()}; }

// The chunk bit of pbzx flags. Set in the stream header or in a chunk's own flags, it announces
// one more chunk; clear, it ends the stream there.
constexpr uint64_t MORE = 0x1000000;

// The length field counts the data exactly as passed in, including bytes a test has appended
// behind an XZ stream.
std::vector<uint8_t> pbzx_chunk(uint64_t flags, const std::vector<uint8_t>& data) {
    return cat({be64(flags), be64(data.size()), data});
}

// The unpacked size comes first, then the stored size. Equal sizes mark a chunk whose data is
// copied as it is, so a test that wants the LZFSE decoder to run must pass an unpacked size
// different from data.size().
std::vector<uint8_t> pbze_chunk(uint64_t unpacked, const std::vector<uint8_t>& data) {
    return cat({be64(unpacked), be64(data.size()), data});
}

// Compresses with the xz program in a temporary folder, so the calling test must first have
// required that tool.
std::vector<uint8_t> xz_of(const std::vector<uint8_t>& data) {
    testkit::TempDir dir;
    testkit::write_file(dir / "in", data);
    packages::sh(dir, "xz -c in > out.xz");
    return testkit::read_file(dir / "out.xz");
}

TEST(Payload, PbzxChunks) {
    TESTKIT_REQUIRE_TOOL("xz");
    const auto a = testkit::text_bytes(100000, 1), b = testkit::random_bytes(3000, 2);
    // Five of the six bytes of the XZ magic, without its closing zero. A reader that judged the
    // chunk by these bytes alone would try to decode it; the expected output has them copied
    // instead.
    const auto xz_magic_prefix = std::vector<uint8_t>{0xFD, '7', 'z', 'X', 'Z'};
    const auto head = cat({text("pbzx"), be64(MORE)});
    // XZ chunk with bytes after its stream, a stored chunk, a 5-byte chunk that starts like XZ.
    auto xz_padded = xz_of(a);
    xz_padded.insert(xz_padded.end(), {1, 2, 3, 4, 5, 6, 7});
    // The flags form a chain: the header announces the first chunk, the first two chunks each
    // announce the next, and the third has flags 0. Reading must stop there, so the text "ignored"
    // is not taken for another chunk header.
    auto s = cat({head, pbzx_chunk(MORE, xz_padded), pbzx_chunk(MORE, b), pbzx_chunk(0, xz_magic_prefix), text("ignored")});
    auto out = read_as(Compression::Pbzx, s);
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_TRUE(*out == cat({a, b, xz_magic_prefix}));
    // The same stream through the cpio builder.
    EXPECT_TRUE(drain(relic::cpio::payload_decoder({source_of(s), relic::PayloadKind::Pbzx})).value() == *out);
    // Header flags without the chunk bit: nothing, whatever follows.
    EXPECT_TRUE(read_as(Compression::Pbzx, cat({text("pbzx"), be64(0), pbzx_chunk(0, b)})).value().empty());

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        relic::Error::Tag tag;
        const char* text;  // of the I/O error for Io, of the relic error for Corrupt
    } cases[] = {
        {"empty", {}, relic::Error::Tag::Io, "bad pbzx header"},
        {"wrong magic", cat({text("pbzy"), be64(MORE)}), relic::Error::Tag::Io, "bad pbzx header"},
        {"header cut", text("pbzx\x01"), relic::Error::Tag::Corrupt, "unexpected end of data"},
        {"chunk announced, none there", head, relic::Error::Tag::Corrupt, "unexpected end of data"},
        {"chunk too large", cat({head, be64(0), be64(0x4000001)}), relic::Error::Tag::Io, "pbzx chunk too large"},
    };
    // Input that ends too early after a good magic is Corrupt, while a bad magic or a refused size
    // is an Io error. The empty input counts as a bad header, not as an early end.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = read_as(Compression::Pbzx, c.bytes);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().tag(), c.tag);
        EXPECT_EQ(c.tag == relic::Error::Tag::Io ? r.error().io_error().display() : r.error().text(), c.text);
    }
    // 0x4000000 is accepted (and then the data is missing).
    auto at_limit = read_as(Compression::Pbzx, cat({head, be64(0), be64(0x4000000), std::vector<uint8_t>(10, 'x')}));
    ASSERT_FALSE(at_limit);
    EXPECT_EQ(at_limit.error().text(), "unexpected end of data");
}

TEST(Payload, PbzeChunks) {
    namespace w = testkit::lzfse;
    const auto a = testkit::text_bytes(50000, 3);
    const auto lz = w::encode(a, w::Blocks::Mixed, 20000);
    // A complete LZFSE stream of 15 bytes: an 8-byte raw block header, "abc" and the 4-byte end
    // mark. Sent below with both sizes 15, it must come out undecoded, which shows that the sizes
    // decide and not the content.
    const auto looks_lzfse = w::encode(text("abc"), w::Blocks::Raw);
    const auto head = cat({text("pbze"), be64(0x400000)});
    // The chunk in the middle has both sizes 0. It adds nothing to the output and must not be
    // taken for the end, since the chunk after it is still expected.
    auto out = read_as(Compression::Pbze,
                       cat({head, pbze_chunk(a.size(), lz), pbze_chunk(0, {}), pbze_chunk(looks_lzfse.size(), looks_lzfse)}));
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_TRUE(*out == cat({a, looks_lzfse}));
    // Chunks carry no flag for a following one, so input that ends on a chunk boundary is the
    // normal end, here with no chunk at all.
    EXPECT_TRUE(read_as(Compression::Pbze, head).value().empty());

    // A chunk whose LZFSE stream decodes past its stated size is damaged.
    const auto big = w::encode(std::vector<uint8_t>(1 << 20, 'x'), w::Blocks::Lzvn, 1 << 20);
    // Both size fields are tried at 0x4000001, one byte above 64 MiB. "output beyond U" states
    // 4096 bytes for a stream that holds 1048576. "not LZFSE" states 10 for 8 stored bytes; with 8
    // the text would pass as a stored chunk.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        relic::Error::Tag tag;
        const char* text;
    } cases[] = {
        {"header cut", text("pbze\0\0"), relic::Error::Tag::Corrupt, "unexpected end of data"},
        {"wrong magic", cat({text("pbzq"), be64(0)}), relic::Error::Tag::Io, "bad pbze header"},
        {"chunk header cut", cat({head, be64(3)}), relic::Error::Tag::Corrupt, "unexpected end of data"},
        {"chunk data cut", cat({head, be64(100), be64(50), std::vector<uint8_t>(20, 1)}), relic::Error::Tag::Corrupt,
         "unexpected end of data"},
        {"U above 64 MiB", cat({head, be64(0x4000001), be64(1), text("x")}), relic::Error::Tag::Io, "pbze chunk too large"},
        {"C above 64 MiB", cat({head, be64(1), be64(0x4000001)}), relic::Error::Tag::Io, "pbze chunk too large"},
        {"output beyond U", cat({head, pbze_chunk(4096, big)}), relic::Error::Tag::Io, "bad LZFSE pbze chunk"},
        {"not LZFSE", cat({head, pbze_chunk(10, text("nonsense"))}), relic::Error::Tag::Io, "bad LZFSE pbze chunk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = read_as(Compression::Pbze, c.bytes);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().tag(), c.tag);
        EXPECT_EQ(c.tag == relic::Error::Tag::Io ? r.error().io_error().display() : r.error().text(), c.text);
    }
}

TEST(Payload, RawLzfseLimits) {
    namespace w = testkit::lzfse;
    const auto a = testkit::text_bytes(20000, 4);
    EXPECT_TRUE(read_as(Compression::Lzfse, w::encode(a, w::Blocks::Fse)).value() == a);
    // The text opens with the magic of a compressed LZFSE block, but what follows is no valid
    // block, so the failure comes from decoding.
    auto bad = read_as(Compression::Lzfse, text("bvx2 and nothing else"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "bad LZFSE archive");
    // An input of exactly 64 MiB is decoded; one byte more is refused before reading.
    auto stored = w::encode(std::vector<uint8_t>(0x4000000 - 12, 'q'), w::Blocks::Raw, 0x4000000);
    // The 12 bytes left out of the content are the framing of a single raw block: 8 bytes of
    // header and 4 of end mark. The check makes sure the input sits exactly on the limit before
    // one byte is added.
    ASSERT_EQ(stored.size(), 0x4000000u);
    EXPECT_EQ(read_as(Compression::Lzfse, stored).value().size(), 0x4000000u - 12);
    stored.push_back(0);
    auto too_large = read_as(Compression::Lzfse, stored);
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error().text(), "raw LZFSE stream too large");
    // Output past the limit is refused from the block headers alone.
    std::vector<uint8_t> huge;
    // Each block claims 0xFFFFFFFF output bytes but has a payload of 8 bytes that is only the LZVN
    // end-of-stream opcode. The 300 blocks claim about 1.17 TiB in 6004 bytes of input, so a
    // reader that allocated by the claims would run out of memory.
    for (int i = 0; i < 300; ++i) {
        w::put32(huge, w::LZVN);
        w::put32(huge, 0xFFFFFFFFu);
        w::put32(huge, 8);
        huge.insert(huge.end(), {0x06, 0, 0, 0, 0, 0, 0, 0});
    }
    w::put32(huge, w::END);
    auto expanding = read_as(Compression::Lzfse, huge);
    ASSERT_FALSE(expanding);
    EXPECT_EQ(expanding.error().tag(), relic::Error::Tag::Unsupported);
    EXPECT_EQ(expanding.error().text(), "raw LZFSE stream too large");
}

// Both formats allow complete streams to be joined end to end, so a reader that stopped after the
// first would lose the second line. Gzip goes through payload_reader and bzip2 through the cpio
// builder, which covers both ways in.
TEST(Payload, ConcatenatedGzipAndBzip2) {
    TESTKIT_REQUIRE_TOOL("gzip");
    testkit::TempDir dir;
    testkit::write_file(dir / "a", std::string("first member\n"));
    testkit::write_file(dir / "b", std::string("second member\n"));
    packages::sh(dir, "gzip -c a > two.gz && gzip -c b >> two.gz && bzip2 -c a > two.bz2 && bzip2 -c b >> two.bz2");
    EXPECT_EQ(read_as(Compression::Gzip, testkit::read_file(dir / "two.gz")).value(), text("first member\nsecond member\n"));
    EXPECT_EQ(drain(relic::cpio::payload_decoder({source_of(testkit::read_file(dir / "two.bz2")), relic::PayloadKind::Bzip2})).value(),
              text("first member\nsecond member\n"));
}

}  // namespace
