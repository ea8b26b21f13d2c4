// The stored structures: finding the end records, parsing central headers, and the writers the
// spanned rebuild and the update path rewrite archives with.
#include <gtest/gtest.h>

#include "codecs/io.hpp"
#include "codecs/bytes.hpp"
#include "containers/zip/records.hpp"

namespace zf = containers::zip;

namespace {

using Bytes = std::vector<uint8_t>;

// A central header with the given 32-bit fields, name, extra and comment.
Bytes central_header(uint32_t csize, uint32_t usize, uint32_t offset, const std::string& name, const Bytes& extra,
                     const std::string& comment = {}) {
    // The fixed part is 46 bytes and the name, extra and comment follow in that order, so a header
    // for "a" with nothing else is 47 bytes. The compressed size comes before the uncompressed one
    // here, the reverse of their order inside a ZIP64 field.
    Bytes h;
    codecs::put_le32(h, zf::SIG_CENTRAL);
    codecs::put_le16(h, 0x031E);  // made by Unix
    codecs::put_le16(h, 20);
    codecs::put_le16(h, 0x0800);
    codecs::put_le16(h, 8);
    codecs::put_le16(h, 0x6000);
    codecs::put_le16(h, 0x5821);
    codecs::put_le32(h, 0xDEADBEEF);
    codecs::put_le32(h, csize);
    codecs::put_le32(h, usize);
    codecs::put_le16(h, uint16_t(name.size()));
    codecs::put_le16(h, uint16_t(extra.size()));
    codecs::put_le16(h, uint16_t(comment.size()));
    codecs::put_le16(h, 0);
    codecs::put_le16(h, 1);
    codecs::put_le32(h, 0x81A40000);
    codecs::put_le32(h, offset);
    h.insert(h.end(), name.begin(), name.end());
    h.insert(h.end(), extra.begin(), extra.end());
    h.insert(h.end(), comment.begin(), comment.end());
    return h;
}

// The left operand is taken by value, so appending to it leaves the caller's bytes as they were.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One extra field is a 16-bit ID, a 16-bit data length and the data. A ZIP64 field with one value,
// field(1, u64s({40})), takes 4 + 8 = 12 bytes.
Bytes field(uint16_t id, const Bytes& data) {
    Bytes f;
    codecs::put_le16(f, id);
    codecs::put_le16(f, uint16_t(data.size()));
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

// The values are laid down in the order given, so callers must list ZIP64 values as uncompressed
// size, compressed size, offset, and leave out those whose 32-bit field is not all ones.
Bytes u64s(std::initializer_list<uint64_t> values) {
    Bytes b;
    for (auto v : values) codecs::put_le64(b, v);
    return b;
}

zf::CentralRecord parse_one(const Bytes& header) {
    auto r = zf::read_central_directory(header, 1);
    EXPECT_TRUE(r.has_value());
    return r->front();
}

Bytes end_records(uint64_t n, uint64_t offset, uint64_t size, const Bytes& comment = {}) {
    codecs::io::VectorWriter w;
    EXPECT_TRUE(zf::write_end_records(w, n, offset, size, comment).has_value());
    return w.bytes;
}

}  // namespace

// Each case is parsed, rewritten with a new offset and parsed again. Comparing the two records
// checks the resolved 64-bit values, and a separate look at the raw extra bytes shows where those
// values were stored.
TEST(ZipRecords, CentralHeaderZip64Decisions) {
    const Bytes ut = field(0x5455, {1, 2, 3, 4, 5});
    struct Case {
        const char* what;
        Bytes header;
        uint64_t new_offset;
        Bytes expected_zip64;  // the ZIP64 field's data, empty for none
    };
    // All ones in a 32-bit field means "look in the ZIP64 field", so an offset of exactly
    // 0xFFFFFFFF has to move there although it fits in 32 bits. In the second case 20 would fit
    // too, yet it stays in the ZIP64 field because the old header kept it there. In the last case
    // the old offset 7 gives way to 1 << 34, while both sizes carry over.
    const Case cases[] = {
        {"small values, old ZIP64 field dropped", central_header(10, 20, 30, "a", field(1, u64s({40})) + ut), 99, {}},
        {"old uncompressed all ones keeps ZIP64 for a small value", central_header(10, 0xFFFFFFFF, 30, "a", field(1, u64s({20})) + ut), 99,
         u64s({20})},
        {"offset of exactly 0xFFFFFFFF", central_header(10, 20, 30, "a", ut), 0xFFFFFFFF, u64s({0xFFFFFFFF})},
        {"all three, in order", central_header(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, "a", field(1, u64s({1ull << 33, 1ull << 32, 7}))),
         1ull << 34, u64s({1ull << 33, 1ull << 32, 1ull << 34})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto rec = parse_one(c.header);
        const Bytes out = zf::write_central_header(rec, rec.name, c.new_offset);
        const auto again = parse_one(out);
        EXPECT_EQ(again.uncompressed_size, rec.uncompressed_size);
        EXPECT_EQ(again.compressed_size, rec.compressed_size);
        EXPECT_EQ(again.local_header_offset, c.new_offset);
        EXPECT_EQ(again.disk, 0u);
        // The start and end of the extra data are positions in the buffer that was parsed, so they
        // must be applied to out and not to the case's own header.
        const std::span<const uint8_t> extra(out.data() + again.extra_start, size_t(again.extra_end - again.extra_start));
        Bytes zip64;
        // Counted separately because assign keeps just the last field seen, which would hide a
        // duplicate ZIP64 field.
        size_t zip64_fields = 0;
        zf::for_each_extra(extra, [&](const zf::ExtraField& f) {
            if (f.id == 1) {
                ++zip64_fields;
                zip64.assign(f.data.begin(), f.data.end());
            }
        });
        EXPECT_EQ(zip64, c.expected_zip64);
        EXPECT_LE(zip64_fields, 1u);
        // The new ZIP64 field leads; the other fields follow unchanged.
        if (!c.expected_zip64.empty()) {
            EXPECT_EQ(codecs::le16(extra.data()), 1);
        }
    }
}

TEST(ZipRecords, RenameKeepsExtraAndCommentByteForByte) {
    const Bytes extra = field(0x5455, {1, 2, 3, 4, 5}) + field(0x7875, {1, 4, 0xE8, 3, 0, 0, 4, 0xE8, 3, 0, 0});
    const auto rec = parse_one(central_header(10, 20, 30, "old-name.txt", extra, "a comment"));
    const std::string name = "new/name.txt";
    const Bytes out = zf::write_central_header(rec, {reinterpret_cast<const uint8_t*>(name.data()), name.size()}, 30);
    // Building the whole expected header also checks that the flags, times, CRC and attributes
    // survive the rename, not just the extra and the comment.
    const Bytes want = central_header(10, 20, 30, name, extra, "a comment");
    EXPECT_EQ(out, want);
}

TEST(ZipRecords, TrailingBytesShorterThanAFieldHeaderAreDropped) {
    Bytes extra = field(0x5455, {1, 2, 3, 4, 5});
    // A field header needs four bytes for its ID and length, so these two can't start another
    // field. The rewritten extra must shrink from 11 bytes to 9, and its recorded length with it.
    extra.push_back(0xAA);
    extra.push_back(0xBB);
    const auto rec = parse_one(central_header(10, 20, 30, "a", extra));
    const Bytes out = zf::write_central_header(rec, rec.name, 30);
    EXPECT_EQ(out, central_header(10, 20, 30, "a", field(0x5455, {1, 2, 3, 4, 5})));
}

TEST(ZipRecords, EndRecordsThresholds) {
    struct Case {
        uint64_t n, offset, size;
        bool zip64;
    };
    // The limits are the all-ones values themselves: 65534 entries still fit the plain record,
    // while 65535 would read as the ZIP64 marker. Any one of the count, offset or size reaching
    // its limit is enough.
    const Case cases[] = {
        {65534, 100, 100, false}, {65535, 100, 100, true},        {10, 0xFFFFFFFE, 100, false},
        {10, 0xFFFFFFFF, 100, true}, {10, 100, 0xFFFFFFFF, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        const Bytes out = end_records(c.n, c.offset, c.size);
        // The 76 extra bytes are the 56-byte ZIP64 end record and its 20-byte locator, both
        // written ahead of the 22-byte plain record.
        ASSERT_EQ(out.size(), (c.zip64 ? 76u : 0u) + 22u);
        const uint8_t* e = out.data() + (c.zip64 ? 76 : 0);
        EXPECT_EQ(codecs::le32(e), zf::SIG_END);
        // Just the values that overflow are capped. When the offset alone forces ZIP64, the plain
        // record still says 10 entries.
        EXPECT_EQ(codecs::le16(e + 8), std::min<uint64_t>(c.n, 0xFFFF));
        EXPECT_EQ(codecs::le16(e + 10), std::min<uint64_t>(c.n, 0xFFFF));
        EXPECT_EQ(codecs::le32(e + 16), std::min<uint64_t>(c.offset, 0xFFFFFFFF));
        if (c.zip64) {
            EXPECT_EQ(codecs::le32(out.data()), zf::SIG_END64);
            EXPECT_EQ(codecs::le64(out.data() + 32), c.n);
            EXPECT_EQ(codecs::le64(out.data() + 48), c.offset);
            EXPECT_EQ(codecs::le32(out.data() + 56), zf::SIG_LOCATOR64);
            // The locator points at the ZIP64 record, which starts where the directory ends:
            // offset 100 plus size 100 gives 200.
            EXPECT_EQ(codecs::le64(out.data() + 64), c.offset + c.size);
        }
    }
}

TEST(ZipRecords, LongCommentIsCutTo65535) {
    // The length field has 16 bits, so 70000 stored without cutting the comment would wrap to 4464
    // and disagree with the bytes that follow.
    const Bytes comment(70000, 'c');
    const Bytes out = end_records(1, 0, 46, comment);
    ASSERT_EQ(out.size(), 22u + 65535u);
    EXPECT_EQ(codecs::le16(out.data() + 20), 65535);
}

TEST(ZipRecords, SinkErrorStopsTheWrites) {
    struct Failing : codecs::io::Writer {
        int calls = 0;
        codecs::io::IoResult<void> write(std::span<const uint8_t>) override {
            ++calls;
            return codecs::io::io_fail(codecs::io::IoKind::Other, "disk full");
        }
    } sink;
    // With 70000 entries the ZIP64 record and locator are needed as well as the plain record, so a
    // single call shows that nothing more is tried after the first failure.
    auto r = zf::write_end_records(sink, 70000, 0, 10, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(sink.calls, 1);
}

TEST(ZipRecords, FindEndRecord) {
    const Bytes cd = central_header(0, 0, 0, "a", {});
    const auto archive_with = [&](const Bytes& tail) {
        Bytes a = cd;
        a.insert(a.end(), tail.begin(), tail.end());
        return a;
    };
    {
        SCOPED_TRACE("too short, or no signature");
        // 21 bytes is one short of the smallest end record. 0x50 is the first byte of the
        // signature, so the second buffer offers a partial match at every position but never a
        // whole one.
        for (const Bytes& b : {Bytes(21, 0), Bytes(1000, 0x50)}) {
            codecs::io::MemoryReader r(b);
            auto e = zf::find_end_record(r);
            ASSERT_FALSE(e.has_value());
            EXPECT_EQ(e.error().kind(), zf::Error::Kind::Corrupt);
        }
    }
    {
        SCOPED_TRACE("comment length past the end is cut");
        Bytes a = archive_with(end_records(1, 0, cd.size(), Bytes(10, 'x')));
        // The record still claims a 10-byte comment but 6 bytes remain, and the reader is expected
        // to return those 6 instead of refusing the archive.
        a.resize(a.size() - 4);
        codecs::io::MemoryReader r(a);
        auto e = zf::find_end_record(r);
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->comment, Bytes(6, 'x'));
        EXPECT_EQ(e->entry_count, 1u);
    }
    {
        SCOPED_TRACE("ZIP64 record right before its locator wins over a wrong recorded offset");
        Bytes tail = end_records(70000, 0, cd.size());
        // Byte 64 of the tail is the offset stored in the locator, 8 bytes into it after the
        // 56-byte record. The new value lies far past the end of this small archive, so the record
        // can be found only by looking just before the locator.
        codecs::set_le32(&tail[64], 0x12345);  // recorded offset of the ZIP64 record: wrong
        const Bytes bytes = archive_with(tail);
        codecs::io::MemoryReader r(bytes);
        auto e = zf::find_end_record(r);
        ASSERT_TRUE(e.has_value());
        // The plain record is capped at 65535, so 70000 can only have come from the ZIP64 record.
        EXPECT_EQ(e->entry_count, 70000u);
        EXPECT_EQ(e->directory_size, cd.size());
        // The position is that of the ZIP64 record, directly after the directory, and not of the
        // plain record 76 bytes later.
        EXPECT_EQ(e->position, cd.size());
    }
}

TEST(ZipRecords, CentralDirectoryTruncationAndZip64Values) {
    // Three different values, so that reading them in the header's order, compressed size first,
    // would show up as swapped sizes.
    const Bytes h = central_header(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, "big", field(1, u64s({5ull << 32, 3ull << 32, 9ull << 32})));
    const auto rec = parse_one(h);
    EXPECT_EQ(rec.uncompressed_size, 5ull << 32);
    EXPECT_EQ(rec.compressed_size, 3ull << 32);
    EXPECT_EQ(rec.local_header_offset, 9ull << 32);
    EXPECT_EQ(std::string(rec.name.begin(), rec.name.end()), "big");

    // The first cut falls inside the fixed 46 bytes; the second loses just the last byte of the
    // extra data. Both must give the same error.
    for (size_t cut : {size_t(10), h.size() - 1}) {
        auto r = zf::read_central_directory(std::span(h).first(cut), 1);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().text(), "truncated central directory");
    }
    // A count the bytes cannot hold is refused before it sizes anything.
    EXPECT_FALSE(zf::read_central_directory(h, uint64_t(1) << 60).has_value());
}
