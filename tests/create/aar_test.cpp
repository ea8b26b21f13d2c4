// Apple Archives made by creation. Nothing here reads or writes the format, so the outputs are
// compared byte for byte with the records the format defines and read back by a small record reader
// of this test's own; pbze blocks are decoded with our LZFSE decoder, which 7zz vouches for.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <map>

#include "arkiv/backend/aar/create.hpp"
#include "arkiv/create/create.hpp"
#include "codecs/bytes.hpp"
#include "codecs/lzfse.hpp"
#include "helpers.hpp"
#include "testkit.hpp"

namespace fs = std::filesystem;
using arkiv::CreateOptions;
using arkiv::Format;
using Bytes = std::vector<uint8_t>;

namespace {

// Level 0 writes the plain record stream, which can be compared or read directly. The other levels
// used here write pbze blocks, which have to go through unwrap first.
arkiv::Result<arkiv::CreateSummary> create_aar(const fs::path& out, std::span<const arkiv::create::InputItem> items,
                                               uint8_t level, uint32_t threads = 3) {
    CreateOptions o;
    o.format = uint8_t(Format::Aar);
    o.level = level;
    o.threads = threads;
    return arkiv::create::create_archive(out, items, o, arkiv::OpContext::create());
}

// A failed gather is recorded but does not stop the test; the caller carries on with an empty
// list. An empty source list is valid input and has to gather without error.
std::vector<arkiv::create::InputItem> gather(const std::vector<fs::path>& sources) {
    auto gathered = arkiv::create::gather_inputs(sources);
    EXPECT_TRUE(gathered);
    return gathered ? gathered->items : std::vector<arkiv::create::InputItem>{};
}

// UTIME_OMIT leaves the access time alone, and AT_SYMLINK_NOFOLLOW stamps a link itself rather
// than its target, which the symbolic link case needs. A failed assertion leaves only this helper,
// not the test that called it.
void set_mtime(const fs::path& p, int64_t seconds, long nanoseconds) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(seconds), nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

void add(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }

// A record as the format lays it out: "AA01", the size, then the fields given as raw bytes.
Bytes record(const Bytes& fields) {
    Bytes r = {'A', 'A', '0', '1'};
    // The size counts the four magic bytes and its own two, so a record without fields would say
    // 6. Its 16 bits cap a header at 65535 bytes; file data follows the record and is not counted.
    codecs::put_le16(r, uint16_t(6 + fields.size()));
    r.insert(r.end(), fields.begin(), fields.end());
    return r;
}
// The value follows the four-character key directly, with no length in between, so a reader has to
// know each field's width from its key, as read_records does.
Bytes key(std::string_view k, const Bytes& value = {}) {
    Bytes b;
    add(b, k);
    b.insert(b.end(), value.begin(), value.end());
    return b;
}
// A string value starts with a 16-bit byte count and has no terminator: "a" becomes the bytes 1,
// 0, 'a'.
Bytes str(std::string_view s) {
    Bytes b;
    codecs::put_le16(b, uint16_t(s.size()));
    add(b, s);
    return b;
}
Bytes u16(uint16_t v) {
    Bytes b;
    codecs::put_le16(b, v);
    return b;
}
Bytes u32(uint32_t v) {
    Bytes b;
    codecs::put_le32(b, v);
    return b;
}
Bytes u64(uint64_t v) {
    Bytes b;
    codecs::put_le64(b, v);
    return b;
}
using testkit::cat;

// Sizes from one block header: n is the length after decoding, s the length stored in the file.
// Equal sizes mark a block kept raw.
struct PbzeBlock {
    uint64_t n = 0, s = 0;
};

// The record stream inside an archive: plain, or the pbze blocks put together.
Bytes unwrap(const Bytes& file, std::vector<PbzeBlock>* blocks = nullptr) {
    // A file without the magic is returned as it is and leaves blocks untouched. Otherwise blocks
    // are appended, so a caller that reuses its vector has to clear it first.
    if (file.size() < 4 || std::string(file.begin(), file.begin() + 4) != "pbze") return file;
    // The 12-byte file header is the magic and the block size, 4 MiB. Numbers at this level are
    // big-endian, unlike those in the records inside.
    EXPECT_EQ(codecs::be64(file.data() + 4), 4u << 20);
    Bytes out;
    for (size_t at = 12; at < file.size();) {
        PbzeBlock b{codecs::be64(file.data() + at), codecs::be64(file.data() + at + 8)};
        at += 16;
        const std::span<const uint8_t> stored(file.data() + at, size_t(b.s));
        if (b.s == b.n) out.insert(out.end(), stored.begin(), stored.end());
        else {
            // The decoded length must match n exactly: a short block would shift every record
            // behind it and make the reader fail far from the cause.
            auto decoded = codecs::lzfse::decode_bounded(stored, b.n);
            EXPECT_TRUE(decoded && decoded->size() == b.n);
            if (decoded) out.insert(out.end(), decoded->begin(), decoded->end());
        }
        at += size_t(b.s);
        if (blocks) blocks->push_back(b);
    }
    return out;
}

struct Member {
    char type = 0;
    std::string link;
    uint16_t mode = 0;
    Bytes data;
};

// The records of a plain stream by path, each file with its data.
std::map<std::string, Member> read_records(const Bytes& stream) {
    std::map<std::string, Member> out;
    for (size_t at = 0; at < stream.size();) {
        EXPECT_EQ(std::string(stream.begin() + ptrdiff_t(at), stream.begin() + ptrdiff_t(at + 4)), "AA01");
        // The size is counted from the record's first magic byte, so this is both where the fields
        // stop and where the file's data starts.
        const size_t end = at + codecs::le16(stream.data() + at + 4);
        Member m;
        std::string path;
        uint64_t size = 0;
        for (size_t p = at + 6; p < end;) {
            const std::string k(stream.begin() + ptrdiff_t(p), stream.begin() + ptrdiff_t(p + 4));
            const uint8_t* v = stream.data() + p + 4;
            // In the branches below, the comma operator finishes the assignment before p moves, so
            // the string's new size is already known: 4 bytes of key, 2 of length, then the text.
            auto text = [&] { return std::string(v + 2, v + 2 + codecs::le16(v)); };
            if (k == "TYP1") m.type = char(*v), p += 5;
            else if (k == "PATP") path = text(), p += 6 + path.size();
            else if (k == "LNKP") m.link = text(), p += 6 + m.link.size();
            else if (k == "MOD2") m.mode = codecs::le16(v), p += 6;
            else if (k == "MTMS") p += 12;
            else if (k == "MTMT") p += 16;
            else if (k == "DATB") size = codecs::le32(v), p += 8;
            else if (k == "DATC") size = codecs::le64(v), p += 12;
            else {
                // Without the width of an unknown field the next one can't be found, so reading
                // stops and the records collected so far are returned.
                ADD_FAILURE() << "unknown field " << k;
                return out;
            }
        }
        // Records with neither DATB nor DATC, such as folders and links, keep size 0, so their
        // data is empty and the next record starts right at end.
        m.data.assign(stream.begin() + ptrdiff_t(end), stream.begin() + ptrdiff_t(end + size));
        at = end + size;
        // A repeated path would replace the earlier member, so a check on the map's size also
        // catches duplicate entries.
        out[path] = m;
    }
    return out;
}

}  // namespace

TEST(CreateAar, ExampleRecordsByteForByte) {
    testkit::TempDir dir;
    testkit::write_file(dir / "a" / "b", std::string("xyz"));
    fs::permissions(dir / "a" / "b", fs::perms(0640));
    fs::permissions(dir / "a", fs::perms(0750));
    fs::create_symlink("a/b", dir / "l");
    testkit::write_file(dir / "old", std::string());
    fs::permissions(dir / "old", fs::perms(0600));
    // Times are stamped after all files exist, because creating b inside the folder changes the
    // folder's own modification time.
    set_mtime(dir / "a" / "b", 1000000000, 0);
    set_mtime(dir / "a", 1000000001, 0);
    set_mtime(dir / "l", 7, 0);
    // Nanoseconds count forward from the second before, so -0.5 s is second -1 plus 500000000 ns.
    // Such a fraction needs MTMT, seconds and 32-bit nanoseconds; the whole-second times above are
    // expected as MTMS.
    set_mtime(dir / "old", -1, 500000000);  // 0.5 s before 1970

    struct Case {
        const char* name;
        std::vector<fs::path> sources;
        Bytes expected;
    } cases[] = {
        {"folder and file",
         {dir / "a"},
         cat({record(cat({key("TYP1", {'D'}), key("PATP", str("a")), key("MOD2", u16(0750)), key("MTMS", u64(1000000001))})),
              record(cat({key("TYP1", {'F'}), key("PATP", str("a/b")), key("MOD2", u16(0640)),
                          key("MTMS", u64(1000000000)), key("DATB", u32(3))})),
              {'x', 'y', 'z'}})},
        {"symbolic link",
         {dir / "l"},
         record(cat({key("TYP1", {'L'}), key("PATP", str("l")), key("LNKP", str("a/b")), key("MOD2", u16(0777)),
                     key("MTMS", u64(7))}))},
        {"time before 1970",
         {dir / "old"},
         record(cat({key("TYP1", {'F'}), key("PATP", str("old")), key("MOD2", u16(0600)),
                     key("MTMT", cat({u64(uint64_t(-1)), u32(500000000)})), key("DATB", u32(0))}))},
        {"nothing", {}, {'A', 'A', '0', '1', 11, 0, 'T', 'Y', 'P', '1', 'M'}},
    };
    // The case without sources still expects a record: 4 bytes of magic, 2 of size and 5 for TYP1
    // with 'M', 11 in all, and no path.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto items = gather(c.sources);
        auto made = create_aar(dir / "out.aar", items, 0);
        ASSERT_TRUE(made) << made.error().display();
        EXPECT_EQ(made->size, c.expected.size());
        EXPECT_TRUE(testkit::read_file(dir / "out.aar") == c.expected);
        // Compressed, the same record stream inside pbze blocks.
        made = create_aar(dir / "out.aar", items, 5);
        ASSERT_TRUE(made) << made.error().display();
        std::vector<PbzeBlock> blocks;
        EXPECT_TRUE(unwrap(testkit::read_file(dir / "out.aar"), &blocks) == c.expected);
        // Each stream is far below 4 MiB and so fits one block, whose n is the plain length
        // whether or not compression paid off.
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(blocks[0].n, c.expected.size());
    }
}

TEST(CreateAar, HeaderLimits) {
    // A 4 GiB file takes the 8-byte size field. Only its header record is made.
    testkit::TempDir dir;
    testkit::write_file(dir / "huge", std::string());
    // Resizing gives the file its length without writing the data. 4ull << 30 is 4294967296, one
    // more than 32 bits can hold, hence DATC instead of DATB.
    fs::resize_file(dir / "huge", 4ull << 30);
    fs::permissions(dir / "huge", fs::perms(0644));
    set_mtime(dir / "huge", 86400, 0);
    auto file = gather({dir / "huge"}).at(0);
    auto attributes = *arkiv::create::entry_attributes(file);
    auto r = arkiv::backend::aar::header_record(file, "huge", attributes);
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r == record(cat({key("TYP1", {'F'}), key("PATP", str("huge")), key("MOD2", u16(0644)),
                                  key("MTMS", u64(86400)), key("DATC", u64(4ull << 30))})));
    // Without a modification time the record has no time field. That leaves 65535 - 6 for magic
    // and size - 5 for TYP1 - 6 for PATP's key and length - 6 for MOD2 - 12 for DATC = 65500 bytes
    // of path.
    file.modified.reset();

    arkiv::create::InputItem link;
    link.kind = 2;
    struct Case {
        const char* name;
        const arkiv::create::InputItem& item;
        // Lengths in bytes of the strings the loop builds. 65536 is one more than a string's
        // 16-bit length can say, and has its own error, apart from the one for a header whose
        // total is too large.
        size_t path, target;
        const char* error;  // null: accepted
    } cases[] = {
        {"longest path that fits", file, 65529 - 5 - 6 - 6 - 12, 0, nullptr},
        {"one byte more", file, 65529 - 5 - 6 - 6 - 12 + 1, 0, "Apple Archive header too large"},
        {"path too long", file, 65536, 0, "Apple Archive entry path too long"},
        {"target too long", link, 1, 65536, "Apple Archive symlink target too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        attributes.link_target = std::string(c.target, 't');
        auto made = arkiv::backend::aar::header_record(c.item, std::string(c.path, 'p'), attributes);
        if (!c.error) {
            ASSERT_TRUE(made) << made.error().display();
            // The accepted case fills the 16-bit size field to its very last value, so the limit
            // is checked from both sides.
            EXPECT_EQ(made->size(), 65535u);
        } else {
            ASSERT_FALSE(made);
            EXPECT_EQ(made.error().tag(), arkiv::Error::Tag::LimitExceeded);
            EXPECT_EQ(made.error().text(), c.error);
        }
    }
}

TEST(CreateAar, PbzeBlocksAndReadBack) {
    testkit::TempDir dir;
    const fs::path src = dir / "src";
    testkit::write_file(src / "noise", testkit::random_bytes(4 << 20, 1));
    auto items = gather({src / "noise"});
    auto made = create_aar(dir / "one.aar", items, 1);
    ASSERT_TRUE(made) << made.error().display();
    // The header record pushes the last bytes of an exactly 4 MiB file into a second block; random
    // bytes stay raw.
    std::vector<PbzeBlock> blocks;
    auto members = read_records(unwrap(testkit::read_file(dir / "one.aar"), &blocks));
    ASSERT_EQ(blocks.size(), 2u);
    // Asked for instead of written out, because the file keeps the time it was written: the record
    // is 48 bytes with MTMS and 52 with MTMT.
    const uint64_t record_size = arkiv::backend::aar::header_record(items[0], "noise", *arkiv::create::entry_attributes(items[0]))->size();
    EXPECT_EQ(blocks[0].n, 4u << 20);
    EXPECT_EQ(blocks[0].s, blocks[0].n);
    EXPECT_EQ(blocks[1].n, record_size);
    EXPECT_TRUE(members["noise"].data == testkit::read_file(src / "noise"));

    // A tree past several blocks, compressible: every block compressed, everything read back.
    testkit::write_file(src / "sub" / "text", testkit::text_bytes(9 << 20, 2));
    testkit::write_file(src / "sub" / "small", std::string("s"));
    fs::create_symlink("../noise", src / "sub" / "link");
    made = create_aar(dir / "tree.aar", gather({src}), 6);
    ASSERT_TRUE(made) << made.error().display();
    // Folders and the link count as entries: src, src/noise, src/sub, and text, small and link
    // inside it.
    EXPECT_EQ(made->entries, 6u);
    blocks.clear();
    members = read_records(unwrap(testkit::read_file(dir / "tree.aar"), &blocks));
    // 4 MiB of noise, 9 MiB of text, one byte and the records make a little over 13 MiB, so three
    // full blocks and a shorter fourth.
    ASSERT_EQ(blocks.size(), 4u);
    // The third block covers 8 to 12 MiB of the stream, which lies within the text when src/noise
    // comes before src/sub.
    EXPECT_LT(blocks[2].s, blocks[2].n);
    EXPECT_EQ(members.size(), 6u);
    EXPECT_EQ(members["src"].type, 'D');
    EXPECT_EQ(members["src/sub/link"].type, 'L');
    EXPECT_EQ(members["src/sub/link"].link, "../noise");
    for (const char* f : {"src/noise", "src/sub/text", "src/sub/small"}) {
        SCOPED_TRACE(f);
        EXPECT_EQ(members[f].type, 'F');
        EXPECT_TRUE(members[f].data == testkit::read_file(dir / f));
    }
}

// With two threads a batch is two blocks, and batches are compressed and written behind the caller
// while the next fills: seven blocks of alternating text and noise wrap the writer's ring of batch
// buffers, and every block must still land in order, in the form its content calls for.
TEST(CreateAar, BatchesBehindTheCallerKeepTheirOrder) {
    testkit::TempDir dir;
    Bytes data;
    for (uint64_t i = 0; i < 7; ++i) {
        // The piece number is also the seed, so no two pieces are alike and a swapped pair of
        // blocks would show in the final comparison.
        const auto piece = i % 2 ? testkit::random_bytes(4 << 20, i) : testkit::text_bytes(4 << 20, i);
        data.insert(data.end(), piece.begin(), piece.end());
    }
    testkit::write_file(dir / "mixed", data);
    auto made = create_aar(dir / "mixed.aar", gather({dir / "mixed"}), 1, 2);
    ASSERT_TRUE(made) << made.error().display();
    std::vector<PbzeBlock> blocks;
    auto members = read_records(unwrap(testkit::read_file(dir / "mixed.aar"), &blocks));
    // The loop below leaves the eighth block out: it holds only the few bytes the header record
    // displaced, too few to say which form it should take.
    ASSERT_EQ(blocks.size(), 8u);  // the header record pushes the data's end into an eighth
    // The record sits in front, so block i holds mostly piece i: text compresses, noise stays raw.
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(blocks[i].s < blocks[i].n, i % 2 == 0) << i;
    // The sizes only show the pattern of text and noise. Comparing the data also catches two
    // blocks of the same form that traded places.
    EXPECT_TRUE(members["mixed"].data == data);
}

TEST(CreateAar, SourceChangedAfterGathering) {
    testkit::TempDir dir;
    testkit::write_file(dir / "f", std::string("0123456789"));
    auto items = gather({dir / "f"});
    // The items still carry the gathered size of 10 bytes while the file now has 19. The header
    // promises 10, so exactly the first 10 are stored and the create succeeds.
    testkit::write_file(dir / "f", std::string("0123456789 and more"));
    auto made = create_aar(dir / "grew.aar", items, 0);
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_EQ(read_records(testkit::read_file(dir / "grew.aar"))["f"].data, (Bytes{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}));

    testkit::write_file(dir / "f", std::string("012"));
    // The same items still promise 10 bytes but only 3 can be read. The record can't be completed,
    // so the create fails and no partial archive may stay behind.
    made = create_aar(dir / "shrank.aar", items, 0);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().tag(), arkiv::Error::Tag::UnexpectedEnd);
    EXPECT_FALSE(fs::exists(dir / "shrank.aar"));
}
