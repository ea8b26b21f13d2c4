// WIM shapes made by the test-side writer: header rules, directory trees wimlib never writes,
// reparse points, and sizes forged to make the reader allocate or loop.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "../relic/archive_reading.hpp"
#include "relic/wim/archive.hpp"
#include "wim_writer.hpp"

namespace {

using relic::Error;
using wimtest::Dentry;
using wimtest::sha1_of;

using testkit::bytes_of;

// Root folder holding the given list, after whatever md already holds.
std::vector<uint8_t> image_of(const std::vector<Dentry>& files, wimtest::Metadata md = {}) {
    // Lists already in md come before the root entry, so their offsets stay valid while this
    // function appends after them.
    const uint64_t root_at = md.here();
    Dentry root{.name = "", .attributes = 0x10};
    // The root must name its children's offset before it is written, so the offset is predicted:
    // the root's encoded size plus the 8 bytes that end its list. This relies on the encoded size
    // not changing once subdir is set.
    const uint64_t children_at = root_at + wimtest::encode(root).size() + 8;
    root.subdir = children_at;
    md.add_list({root});
    // Checks the prediction. If the writer's layout changed, the root would point into the middle
    // of an entry and the tests built on this would fail for the wrong reason.
    EXPECT_EQ(md.add_list(files), children_at);
    // The security data ends where the root entry begins.
    codecs::set_le32(md.bytes().data(), uint32_t(root_at));
    return std::move(md.bytes());
}

// One header to try: length is the file size to cut to when it is below 208, and the four numbers
// overwrite the fields at 8, 12, 16 and 20. The text is compared only for cases that must fail.
struct HeaderCase {
    const char* label;
    size_t length;
    uint32_t header_size, version, flags, chunk_size;
    Error::Tag tag;  // Io for success
    const char* text;
};

class WimHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(WimHeader, FollowsTheVersionMethodAndChunkRules) {
    const auto& c = GetParam();
    // Starts from an image that holds just an empty root, so that the outcome depends on the
    // patched fields alone.
    auto wim = wimtest::build({}, image_of({}));
    codecs::set_le32(&wim[8], c.header_size);
    codecs::set_le32(&wim[12], c.version);
    codecs::set_le32(&wim[16], c.flags);
    codecs::set_le32(&wim[20], c.chunk_size);
    if (c.length < 208) {
        // The older layout keeps the stream-table header at 44: none here, so nothing is listed.
        std::fill(wim.begin() + 44, wim.begin() + 72, 0);
        // The cut comes after the patches and drops the metadata and stream table along with the
        // end of the header.
        wim.resize(c.length);
    }
    auto opened = reading::open_bytes(relic::Kind::Wim, wim);
    // Io is not an outcome that these cases expect as an error, which frees it to mark success.
    if (c.tag == Error::Tag::Io) {
        ASSERT_TRUE(opened) << opened.error().display();
        return;
    }
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().tag(), c.tag);
    EXPECT_EQ(opened.error().text(), c.text);
}

// Cases sit on both sides of each limit. A 116-byte file with header size 0x60 opens as version
// 0x10C00 but not as 0x10B00, and 115 bytes is too short for either. Flag 0x2 needs exactly one
// method: 0x60002 names two and 0x2 none, while method bits without 0x2 are ignored. Chunk sizes 0
// and 2^30 open; 2048 is too small, 12288 is 3 * 4096 and so no power of two, and 2^31 is too
// large.
INSTANTIATE_TEST_SUITE_P(
    Rules, WimHeader,
    ::testing::Values(
        HeaderCase{"short", 115, 208, 0x10D00, 0, 0, Error::Tag::Corrupt, "not a WIM file"},
        HeaderCase{"old_version_size", 116, 0x60, 0x10B00, 0, 0, Error::Tag::Unsupported, "WIM version 0x10b00"},
        HeaderCase{"below_10b00", 208, 208, 0x10A00, 0, 0, Error::Tag::Unsupported, "WIM version 0x10a00"},
        HeaderCase{"older_layout", 116, 0x60, 0x10C00, 0, 0, Error::Tag::Io, ""},
        HeaderCase{"new_layout_short", 150, 208, 0x10D00, 0, 0, Error::Tag::Corrupt, "short WIM header"},
        HeaderCase{"e00", 208, 208, 0xE00, 0, 0, Error::Tag::Io, ""},
        HeaderCase{"xpress_200000", 208, 208, 0x10D00, 0x200002, 0, Error::Tag::Io, ""},
        HeaderCase{"two_methods", 208, 208, 0x10D00, 0x60002, 0, Error::Tag::Unsupported, "WIM compression method"},
        HeaderCase{"no_method", 208, 208, 0x10D00, 0x2, 0, Error::Tag::Unsupported, "WIM compression method"},
        HeaderCase{"bits_without_flag", 208, 208, 0x10D00, 0xFFFF0000, 0, Error::Tag::Io, ""},
        HeaderCase{"chunk_2048", 208, 208, 0x10D00, 0, 2048, Error::Tag::Corrupt, "bad WIM chunk size"},
        HeaderCase{"chunk_not_power", 208, 208, 0x10D00, 0, 12288, Error::Tag::Corrupt, "bad WIM chunk size"},
        HeaderCase{"chunk_2_31", 208, 208, 0x10D00, 0, 0x80000000, Error::Tag::Corrupt, "bad WIM chunk size"},
        HeaderCase{"chunk_2_30", 208, 208, 0x10D00, 0, 0x40000000, Error::Tag::Io, ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(WimTree, NamesStreamsAndMissingData) {
    const auto data = bytes_of("file data");
    const auto side = bytes_of("side stream");
    const auto unnamed = bytes_of("from the unnamed stream entry");
    // A hash that none of the streams given to the writer has, so the lookup for "missing" must
    // come back without a record.
    relic::wim::Sha1 unknown{};
    unknown[0] = 0x42;
    auto md = image_of({
        Dentry{.name = "a/b\\c", .sha1 = sha1_of(data), .streams = {{"info", sha1_of(side)}}, .filetime = 116444736000000001},
        Dentry{.name = "via_stream", .streams = {{"", sha1_of(unnamed)}}},
        Dentry{.name = "missing", .sha1 = unknown},
    });
    auto archive = reading::open_bytes(relic::Kind::Wim, wimtest::build({data, side, unnamed}, md));
    ASSERT_TRUE(archive) << archive.error().display();
    auto entries = (*archive)->entries();
    // The root is not listed. Three files and one named stream make four entries; the unnamed
    // stream of "via_stream" supplies that file's data and gets no entry of its own.
    ASSERT_EQ(entries.size(), 4u);
    // Both separators inside a stored name become underscores, so one name cannot turn into
    // several path levels.
    EXPECT_EQ(entries[0].name, "a_b_c");
    // File times count 100 ns ticks from 1601, and 116444736000000000 of them reach the Unix
    // epoch. The one tick left over becomes 100 nanoseconds.
    EXPECT_EQ(entries[0].mtime, (relic::Time{0, 100}));
    EXPECT_EQ(entries[1].name, "a_b_c:info");
    EXPECT_EQ(entries[1].size, side.size());
    EXPECT_EQ(entries[2].name, "via_stream");
    EXPECT_EQ(entries[2].size, unnamed.size());
    EXPECT_EQ(entries[3].name, "missing");
    // The listing cannot tell the lost size and shows 0; only extraction reports the loss.
    EXPECT_EQ(entries[3].size, 0u);
    // In the order of the listing: the file, its named stream, then the file whose data hangs on
    // an unnamed stream. The index therefore serves both lists.
    const std::vector<std::vector<uint8_t>> expect{data, side, unnamed};
    for (size_t i = 0; i < expect.size(); ++i) {
        auto got = reading::extract(**archive, i);
        ASSERT_TRUE(got) << i << ": " << got.error().display();
        EXPECT_EQ(*got, expect[i]) << i;
    }
    // Its data is named by a hash the table does not hold: it fails rather than come out empty.
    EXPECT_EQ(reading::extract(**archive, 3).error().display(),
              "corrupt data: WIM stream missing from the stream table");
}

// Reparse data: substitute and print names in one UTF-16 buffer after the fixed fields.
std::vector<uint8_t> reparse_data(uint32_t tag, const std::string& substitute, const std::string& print) {
    auto sub = wimtest::utf16(substitute), pr = wimtest::utf16(print);
    // The symbolic link tag has 12 fixed bytes, four more than the junction form, and those extra
    // bytes stay zero.
    std::vector<uint8_t> out(tag == 0xA000000C ? 12 : 8, 0);
    // Offsets and lengths are in bytes and count from the end of the fixed part: the substitute
    // name starts at 0 and the print name right behind it.
    codecs::set_le16(&out[0], 0);
    codecs::set_le16(&out[2], uint16_t(sub.size()));
    codecs::set_le16(&out[4], uint16_t(sub.size()));
    codecs::set_le16(&out[6], uint16_t(pr.size()));
    out.insert(out.end(), sub.begin(), sub.end());
    out.insert(out.end(), pr.begin(), pr.end());
    return out;
}

TEST(WimTree, ReparsePointsBecomeLinksOrStayFiles) {
    // The link carries both names and the junction only a substitute, which covers the preferred
    // name and the fallback.
    const auto link = reparse_data(0xA000000C, "\\??\\C:\\target", "C:\\target");
    const auto junction = reparse_data(0xA0000003, "\\??\\C:\\dir", "");
    const auto other = bytes_of("dedup reparse data");
    const auto inside = bytes_of("never listed");
    wimtest::Metadata md;
    // The junction's subdirectory exists but is not to be walked.
    const uint64_t hidden = md.add_list({Dentry{.name = "inside", .sha1 = sha1_of(inside)}});
    // The attribute 0x400 marks a reparse point. The junction adds the folder bit 0x10, which must
    // not win over its tag, and the plain folder shows that 0x10 alone still gives a directory.
    auto image = image_of(
        {
            Dentry{.name = "sym", .attributes = 0x400, .sha1 = sha1_of(link), .reparse_tag = 0xA000000C},
            Dentry{.name = "junction", .attributes = 0x410, .subdir = hidden, .sha1 = sha1_of(junction), .reparse_tag = 0xA0000003},
            Dentry{.name = "dedup", .attributes = 0x400, .sha1 = sha1_of(other), .reparse_tag = 0x80000013},
            Dentry{.name = "folder", .attributes = 0x10},
        },
        std::move(md));
    auto archive = reading::open_bytes(relic::Kind::Wim, wimtest::build({link, junction, other, inside}, image));
    ASSERT_TRUE(archive) << archive.error().display();
    auto entries = (*archive)->entries();
    // "inside" has a stored stream and a valid list, yet it may not appear, since the only way to
    // it leads through the junction.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].link_target, "C:\\target");
    EXPECT_EQ(entries[0].size, 0u);
    // With an empty print name the substitute is taken as it stands, prefix included.
    EXPECT_EQ(entries[1].link_target, "\\??\\C:\\dir");
    EXPECT_FALSE(entries[1].is_dir);
    // A reparse tag that is neither link nor junction leaves an ordinary file, whose content is
    // the raw reparse data.
    EXPECT_FALSE(entries[2].link_target);
    EXPECT_EQ(reading::extract(**archive, 2), other);
    EXPECT_EQ(reading::extract(**archive, 0), std::vector<uint8_t>{});
    EXPECT_TRUE(entries[3].is_dir);
    EXPECT_EQ(reading::extract(**archive, 3), std::vector<uint8_t>{});
}

TEST(WimTree, ReparseTargetNeedsItsBytes) {
    EXPECT_EQ(relic::wim::reparse_target(0xA000000C, reparse_data(0xA000000C, "s", "p")), "p");
    EXPECT_EQ(relic::wim::reparse_target(0xA0000003, reparse_data(0xA0000003, "sub", "")), "sub");
    auto cut = reparse_data(0xA000000C, "s", "print");
    // One byte less makes the print name run past the end of the buffer. The target is then
    // refused rather than shortened.
    cut.pop_back();
    EXPECT_EQ(relic::wim::reparse_target(0xA000000C, cut), std::nullopt);
    // 11 bytes cannot hold the 12 fixed ones of a symbolic link.
    EXPECT_EQ(relic::wim::reparse_target(0xA000000C, std::vector<uint8_t>(11, 0)), std::nullopt);
    // The buffer is well formed for a junction, so only the tag can be the reason for refusing it.
    EXPECT_EQ(relic::wim::reparse_target(0x80000017, reparse_data(0xA0000003, "s", "p")), std::nullopt);
}

TEST(WimTree, LoopsAndSharedListsStayBounded) {
    // Every folder of one list names that same list as its contents, and the root's list too: a
    // walk without its visited set would never end, and one without a bound on entries would list
    // 1024 levels of 200 folders each.
    wimtest::Metadata md;
    Dentry root{.name = "", .attributes = 0x10};
    // Built by hand because image_of gives the root a list whose entries are already complete,
    // while here the entries must know the offset of their own list.
    const uint64_t list_at = md.here() + wimtest::encode(root).size() + 8;
    root.subdir = list_at;
    md.add_list({root});
    std::vector<Dentry> folders;
    for (int i = 0; i < 200; ++i) folders.push_back({.name = "d" + std::to_string(i), .attributes = 0x10, .subdir = list_at});
    EXPECT_EQ(md.add_list(folders), list_at);
    auto started = std::chrono::steady_clock::now();
    auto looped = reading::open_bytes(relic::Kind::Wim, wimtest::build({}, md.bytes()));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    ASSERT_TRUE(looped) << looped.error().display();
    // The 200 folders are listed once, from the root. Coming back to the same list through any of
    // them adds nothing and is not an error.
    EXPECT_EQ((*looped)->entries().size(), 200u);

    // Each folder's contents start one entry further into the same list: the lists share entries.
    wimtest::Metadata shared;
    Dentry top{.name = "", .attributes = 0x10};
    const uint64_t first = shared.here() + wimtest::encode(top).size() + 8;
    top.subdir = first;
    shared.add_list({top});
    std::vector<Dentry> chain;
    uint64_t at = first;
    // The offset moves past the entry before it is stored, so entry k names the list that starts
    // at entry k + 1. No two starts are equal, so remembering visited offsets does not help:
    // visiting each start once would list 2000 + 1999 + ... + 1 = 2,001,000 entries out of 2000
    // stored ones.
    for (int i = 0; i < 2000; ++i) {
        Dentry d{.name = "c" + std::to_string(i % 10), .attributes = 0x10};
        at += wimtest::encode(d).size();
        d.subdir = at;
        chain.push_back(d);
    }
    // The last entry would otherwise point at the mark that ends the list; 0 means no
    // subdirectory.
    chain.back().subdir = 0;
    shared.add_list(chain);
    started = std::chrono::steady_clock::now();
    auto dag = reading::open_bytes(relic::Kind::Wim, wimtest::build({}, shared.bytes()));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // Unlike the loop above, this tree is refused as a whole instead of being listed in part.
    ASSERT_FALSE(dag);
    EXPECT_EQ(dag.error().text(), "bad WIM directory tree");
}

TEST(WimTree, DamagedEntriesFailTheOpen) {
    struct Case {
        const char* label;
        // Receives the metadata and the offset of its one file entry, and changes it before the
        // image is built. The recorded SHA-1 then fits the damaged bytes, and the structural error
        // is reached instead of a checksum error.
        std::function<void(std::vector<uint8_t>&, size_t entry)> damage;
        const char* text;
    };
    // An entry begins with its length: 90 ends before the stream count at offset 96. A count of 3
    // claims two more streams than are stored. The first stream entry starts where the file
    // entry's length ends, and 20 bytes cannot hold its length field and a 20-byte hash. The first
    // four bytes of the metadata say where the root starts, so setting them to the full size
    // leaves no root to read.
    const std::vector<Case> cases{
        {"short entry", [](auto& md, size_t e) { codecs::set_le64(&md[e], 90); }, "bad WIM directory entry"},
        {"entry past end", [](auto& md, size_t e) { codecs::set_le64(&md[e], md.size()); }, "bad WIM directory entry"},
        {"stream count past end", [](auto& md, size_t e) { codecs::set_le16(&md[e + 96], 3); }, "truncated WIM stream entry"},
        {"short stream entry", [](auto& md, size_t e) { codecs::set_le64(&md[e + codecs::le64(&md[e])], 20); }, "bad WIM stream entry"},
        {"root past end", [](auto& md, size_t) { codecs::set_le32(&md[0], uint32_t(md.size())); }, "truncated WIM directory"},
        {"metadata too short", [](auto& md, size_t) { md.resize(7); }, "short WIM metadata"},
    };
    for (const auto& c : cases) {
        auto md = image_of({Dentry{.name = "f", .streams = {{"s", {}}}}});
        // The file entry follows 8 leading bytes, the encoded root and the 8 bytes that end the
        // root's list.
        const size_t entry = 8 + wimtest::encode(Dentry{.attributes = 0x10}).size() + 8;
        c.damage(md, entry);
        auto opened = reading::open_bytes(relic::Kind::Wim, wimtest::build({}, md));
        ASSERT_FALSE(opened) << c.label;
        EXPECT_EQ(opened.error().text(), c.text) << c.label;
    }
    // Metadata whose bytes differ from its recorded SHA-1 fails as a checksum error.
    auto wim = wimtest::build({}, image_of({Dentry{.name = "f"}}));
    // With no streams, the metadata lies directly behind the 208-byte header, so this changes its
    // byte 20. Doing it after the build keeps the old hash in the table.
    wim[208 + 20] ^= 1;
    auto opened = reading::open_bytes(relic::Kind::Wim, wim);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().tag(), Error::Tag::Crc);
}

// One entry whose data is the extra stream record given; its SHA-1 is the record's.
relic::Result<uint64_t> extract_record(wimtest::TableRecord record, std::vector<uint8_t> tail = {}) {
    // The directory entry and the record get the same hash, which ties the file to the forged
    // record and to no stream that the writer made.
    record.sha1[0] = 0x77;
    auto wim = wimtest::build({}, image_of({Dentry{.name = "f", .sha1 = record.sha1}}), {record});
    wim.insert(wim.end(), tail.begin(), tail.end());
    auto archive = reading::open_bytes(relic::Kind::Wim, wim);
    // A failed open is returned the same way as a failed extraction, so callers compare the text
    // alone.
    if (!archive) return std::unexpected(archive.error());
    codecs::io::VectorWriter sink;
    relic::GoOn go_on;
    return (*archive)->extract(0, std::nullopt, sink, go_on);
}

TEST(WimResource, ForgedSizesFailBeforeAllocating) {
    const uint8_t compressed = relic::wim::FLAG_COMPRESSED;
    struct Case {
        const char* label;
        wimtest::TableRecord record;
        const char* text;
    };
    // Records give stored size, offset, unpacked size and flags. In the third case 100000 bytes
    // need four 32 KiB chunks, hence three table entries of 4 bytes: 12 bytes, more than the 8
    // stored. The fourth is uncompressed, where 10 and 11 would have to be equal. The last is a
    // solid stream with no solid resource before it.
    const std::vector<Case> cases{
        // One chunk of 5000 bytes said to be stored in 6000.
        {"chunk longer than its data", {6000, 208, 5000, compressed}, "bad WIM chunk table"},
        // A terabyte in 32 KiB chunks: a 256 MiB table that the file cannot hold.
        {"table past the file", {uint64_t(1) << 40, 208, uint64_t(1) << 40, compressed}, "unexpected end of data"},
        {"table above stored size", {8, 208, 100000, compressed}, "bad WIM chunk table"},
        {"stored sizes differ", {10, 208, 11, 0}, "bad WIM stored resource"},
        {"solid without block", {10, 0, 0, relic::wim::FLAG_SOLID}, "WIM solid stream without block"},
    };
    for (const auto& c : cases) {
        // The 7000 extra bytes put the 6000 claimed at offset 208 inside the file, so the first
        // case fails on the chunk rule and not on the end of the data.
        auto got = extract_record(c.record, std::vector<uint8_t>(7000, 0));
        ASSERT_FALSE(got) << c.label;
        EXPECT_EQ(got.error().text(), c.text) << c.label;
    }
}

TEST(WimResource, ForgedSolidHeadersFailTheOpen) {
    // A solid resource entry pointing at a 16-byte solid header placed at the file's end.
    auto open_with_solid_header = [](uint64_t size, uint32_t chunk) {
        auto md = image_of({Dentry{.name = "f"}});
        // Built once without the extra record to learn the file's length, since the record must
        // state an offset that its own 50 bytes push back.
        auto probe = wimtest::build({}, md);
        const uint64_t header_at = probe.size() + 50;  // after the table grown by one record
        // The marker in the unpacked size says that this record describes a solid resource and not
        // a stream. Its 16 stored bytes are the header alone, with no chunk table or data behind
        // it.
        wimtest::TableRecord solid{16, header_at, relic::wim::SOLID_RESOURCE_MARKER, relic::wim::FLAG_SOLID};
        auto wim = wimtest::build({}, md, {solid});
        // Confirms that the header about to be appended lands at the offset the record gives.
        EXPECT_EQ(wim.size(), header_at);
        std::vector<uint8_t> head(16, 0);
        codecs::set_le64(&head[0], size);
        codecs::set_le32(&head[8], chunk);
        codecs::set_le32(&head[12], 1);
        wim.insert(wim.end(), head.begin(), head.end());
        return reading::open_bytes(relic::Kind::Wim, wim);
    };
    // 2^50 bytes in 4096-byte chunks are 2^38 chunks; even one table byte for each would lie far
    // past the end of this small file.
    auto huge = open_with_solid_header(uint64_t(1) << 50, 4096);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().text(), "unexpected end of data");
    // Below the minimum, above the maximum, and in range but no power of two.
    for (uint32_t chunk : {2048u, 0x80000000u, 5000u}) {
        auto bad = open_with_solid_header(100, chunk);
        ASSERT_FALSE(bad) << chunk;
        EXPECT_EQ(bad.error().text(), "bad WIM solid chunk size") << chunk;
    }
    // A size of zero needs no chunks, so the bare header is complete and the open succeeds.
    EXPECT_TRUE(open_with_solid_header(0, 4096));
}

TEST(WimResource, WholeReadsStopAtOneGibibyte) {
    // A stored metadata resource claiming 1 GiB that the file cuts short: read (and then fails
    // its SHA-1); one byte more is refused before anything is read.
    for (uint64_t size : {uint64_t(0x40000000), uint64_t(0x40000001)}) {
        auto wim = wimtest::build({}, image_of({}));
        // The header holds the stream table's offset at 56. The table is the last thing in this
        // file, so stepping by 50 bytes up to the end visits whole records.
        const size_t table_at = size_t(codecs::le64(&wim[56]));
        for (size_t at = table_at; at + 50 <= wim.size(); at += 50) {
            if (!(wim[at + 7] & relic::wim::FLAG_METADATA)) continue;
            // The size shares its 8 bytes with the flags, which sit in byte 7, so this write
            // clears them and they are put back below. Restoring only the metadata flag also keeps
            // the resource uncompressed, where the stored and unpacked sizes must agree.
            codecs::set_le64(&wim[at], size);
            codecs::set_le64(&wim[at + 16], size);
            wim[at + 7] = relic::wim::FLAG_METADATA;
        }
        auto opened = reading::open_bytes(relic::Kind::Wim, wim);
        ASSERT_FALSE(opened);
        // A checksum error shows that the size passed the limit and reading was tried; the text
        // for the larger size shows that the limit itself refused it.
        if (size == 0x40000000)
            EXPECT_EQ(opened.error().tag(), Error::Tag::Crc);
        else
            EXPECT_EQ(opened.error().text(), "WIM metadata too large");
    }
}

TEST(WimResource, LaterRecordOfOneHashWins) {
    relic::wim::StreamRecord a, b, solid;
    // a and b share one hash while solid gets a different one, so a lookup cannot confuse them.
    a.sha1[0] = b.sha1[0] = solid.sha1[1] = 1;
    solid.flags = relic::wim::FLAG_SOLID;
    solid.unpacked_size = relic::wim::SOLID_RESOURCE_MARKER;
    std::vector<relic::wim::StreamRecord> records{a, b, solid, relic::wim::StreamRecord{}};
    auto index = relic::wim::index_streams(records);
    // Record 1 replaces record 0. The marker record describes a container and the blank record has
    // no hash, so neither can be found by lookup.
    EXPECT_EQ(relic::wim::lookup_hash(index, a.sha1), 1u);
    EXPECT_EQ(relic::wim::lookup_hash(index, solid.sha1), std::nullopt);
    EXPECT_EQ(relic::wim::lookup_hash(index, relic::wim::Sha1{}), std::nullopt);
}

}  // namespace
