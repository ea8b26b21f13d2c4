/*
 * Checks the LZH reader and its decoders against the lhasa tool and against archives laid out byte
 * by byte. Archives come from jlha, from fixtures or from level2, level3 and archive_of, then go
 * through reading::open_bytes and reading::extract to be compared with expected bytes or error
 * texts. For methods without a creating tool, the encoders below pack the input, lhasa confirms
 * the packing, and the reader must then agree. These encoders keep ranks, trees and tables in step
 * with the decoder, so their state has to change in decoding order. The last two tests drive
 * decoder classes directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "archive_reading.hpp"
#include "codecs/bytes.hpp"
#include "relic/lzh/crc16.hpp"
#include "bit_writer.hpp"
#include "relic/lzh/decoder.hpp"
#include "relic/lzh/lh1.hpp"
#include "relic/lzh/pm1.hpp"
#include "relic/lzh/pm2.hpp"

namespace {

namespace fs = std::filesystem;
using relic::Error;
using relic::Kind;
using testkit::sh_quote;

// `lhasa v` rows: name (folders without their trailing "/") to method.
std::map<std::string, std::string> lha_methods(const fs::path& archive) {
    auto listing = testkit::run("lhasa v " + sh_quote(archive.string()));
    EXPECT_EQ(listing.exit_code, 0) << listing.err;
    std::map<std::string, std::string> methods;
    std::istringstream lines(listing.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        // The method is recognised by its shape, five characters with a dash at each end such as
        // -lh5-, wherever it stands in the row. The loop stops before the last word, which is
        // taken as the name, so the lookup holds for names without spaces.
        for (size_t i = 0; i + 1 < w.size(); ++i) {
            if (w[i].size() == 5 && w[i][0] == '-' && w[i][4] == '-') {
                std::string name = w.back();
                if (name.ends_with('/')) name.pop_back();
                methods[name] = w[i];
            }
        }
    }
    return methods;
}

// The digit after c is the header level and the one after o the method, so c1o6 asks for a level-1
// header with -lh6- data. lhasa both unpacks and lists the same archive, which gives the reference
// for the contents and for the method names.
TEST(LzhArchive, ListsAndExtractsLikeLhaForEveryHeaderLevelAndMethod) {
    TESTKIT_REQUIRE_TOOL("jlha");
    TESTKIT_REQUIRE_TOOL("lhasa");
    testkit::TempDir tmp;
    reading::make_tree(tmp / "tree");
    for (std::string options : {"c0o5", "c1o6", "c2o7", "c0o7", "c1o5", "c2o6", "c2z"}) {
        SCOPED_TRACE(options);
        const fs::path archive = tmp / (options + ".lzh"), out = tmp / ("out-" + options);
        auto made = testkit::run("cd " + sh_quote(tmp.path().string()) + " && jlha " + options + "q " +
                                 sh_quote(archive.string()) + " tree");
        ASSERT_EQ(made.exit_code, 0) << made.err;
        fs::create_directories(out);
        auto unpacked = testkit::run("lhasa -xqw=" + sh_quote(out.string()) + " " + sh_quote(archive.string()));
        ASSERT_EQ(unpacked.exit_code, 0) << unpacked.err;
        auto opened = reading::open_bytes(Kind::Lzh, testkit::read_file(archive));
        ASSERT_TRUE(opened) << opened.error().display();
        auto& a = **opened;
        EXPECT_EQ(a.info().format_name, "Lzh");
        EXPECT_EQ(a.info().physical_size, fs::file_size(archive) - 1);  // the closing zero byte
        // The comparison is with what lhasa unpacked, not with the source tree, so anything the
        // archive itself does not keep cannot show up as a difference.
        reading::expect_matches_tree(a, out);
        const auto methods = lha_methods(archive);
        // at throws for a name that lhasa did not list, so an entry only the reader sees fails
        // here as well.
        for (const auto& e : a.entries()) EXPECT_EQ(e.method, methods.at(e.name)) << e.name;
    }
}

// Archives from libarchive's test suite (tests/fixtures/libarchive, with its licence).
TEST(LzhArchive, ThirdPartyArchivesExtractLikeLha) {
    TESTKIT_REQUIRE_TOOL("lhasa");
    testkit::TempDir tmp;
    for (std::string name : {"lha_header0", "lha_header1", "lha_header2", "lha_header3", "lha_lh0", "lha_lh6",
                             "lha_lh7", "lha_withjunk"}) {
        SCOPED_TRACE(name);
        const fs::path archive = testkit::repo_fixture("libarchive/" + name + ".lzh"), out = tmp / name;
        fs::create_directories(out);
        auto unpacked = testkit::run("lhasa -xqw=" + sh_quote(out.string()) + " " + sh_quote(archive.string()));
        ASSERT_EQ(unpacked.exit_code, 0) << unpacked.err;
        auto opened = reading::open_bytes(Kind::Lzh, testkit::read_file(archive));
        ASSERT_TRUE(opened) << opened.error().display();
        auto entries = (*opened)->entries();
        ASSERT_FALSE(entries.empty());
        // Each kind of entry is held against what lhasa left on disk: a folder must exist, a link
        // must hold the same target text, a file the same bytes. The link is read and not
        // followed, so its target need not exist.
        for (size_t i = 0; i < entries.size(); ++i) {
            const auto& e = entries[i];
            if (e.is_dir) {
                EXPECT_TRUE(fs::is_directory(out / e.name)) << e.name;
            } else if (e.link_target) {
                EXPECT_EQ(fs::read_symlink(out / e.name).generic_string(), *e.link_target) << e.name;
            } else {
                auto bytes = reading::extract(**opened, i);
                ASSERT_TRUE(bytes) << e.name << ": " << bytes.error().display();
                EXPECT_EQ(*bytes, testkit::read_file(out / e.name)) << e.name;
            }
        }
    }
    // Its last header claims a length of almost 4 GiB: the listing refuses it rather than stopping
    // quietly before it.
    auto oversize = reading::open_bytes(Kind::Lzh, testkit::read_file(testkit::repo_fixture("libarchive/lha_oversize_header.lzh")));
    EXPECT_EQ(oversize.error().display(), "unsupported: LZH header: while parsing LHA header: size validation failed");
    // Damaged ones: whatever they give, they give it without a crash.
    for (std::string name : {"fuzz", "lha_symlink_missing_target"}) {
        auto opened = reading::open_bytes(Kind::Lzh, testkit::read_file(testkit::repo_fixture("libarchive/" + name + ".lzh")));
        if (!opened) continue;
        for (size_t i = 0; i < (*opened)->entries().size(); ++i) (void)reading::extract(**opened, i);
    }
}

// A level-2 header (with its header CRC) and the member's data.
struct Member {
    // level2 writes the data as it stands whatever the method says, so for any compressed method
    // the caller has to pack it first.
    std::string method = "-lh0-";
    std::string dir;  // "/"-separated; stored with 0xFF separators
    std::string name;
    std::vector<uint8_t> data;
    // When unset, no 0x50 header is written and the archive carries no mode.
    std::optional<uint16_t> mode;
    std::optional<uint16_t> crc;  // of the data, when not the right one
};

// The size counts the type byte, the body and the two-byte size field after the body, which
// already belongs to the next header in the chain. A one-letter name gives 1 + 3 = 4; the size
// field written in front of it is not in that count.
std::vector<uint8_t> extended(uint8_t type, std::span<const uint8_t> body) {
    std::vector<uint8_t> x;
    codecs::put_le16(x, uint16_t(body.size() + 3));
    x.push_back(type);
    x.insert(x.end(), body.begin(), body.end());
    return x;
}

// Length and header CRC are written as zero first and set once the header is complete. Tests patch
// the result by offset, so the layout must stay put: original size at 11, level at 20, the data's
// CRC at 21, the header's CRC at 27.
std::vector<uint8_t> level2(const Member& m) {
    std::vector<std::vector<uint8_t>> exts;
    // This header comes first so that the CRC has a fixed place: 24 bytes of fixed part, two of
    // size and one of type put it at 27 and 28. The next header starts at 29, so the member's name
    // begins at 32.
    exts.push_back(extended(0x00, std::vector<uint8_t>{0, 0}));
    exts.push_back(extended(0x01, std::vector<uint8_t>(m.name.begin(), m.name.end())));
    if (!m.dir.empty()) {
        std::vector<uint8_t> d(m.dir.begin(), m.dir.end());
        for (auto& c : d)
            if (c == '/') c = 0xFF;
        exts.push_back(extended(0x02, d));
    }
    if (m.mode) {
        std::vector<uint8_t> mode;
        codecs::put_le16(mode, *m.mode);
        exts.push_back(extended(0x50, mode));
    }
    std::vector<uint8_t> h;
    codecs::put_le16(h, 0);
    h.insert(h.end(), m.method.begin(), m.method.end());
    // Packed size, then original size. They are equal for stored data; a test with packed data
    // overwrites the second.
    codecs::put_le32(h, uint32_t(m.data.size()));
    codecs::put_le32(h, uint32_t(m.data.size()));
    codecs::put_le32(h, 1700000000);
    h.push_back(0x20);
    h.push_back(2);
    codecs::put_le16(h, m.crc.value_or(relic::lzh::crc16_update(0, m.data)));
    h.push_back('U');
    // Each extended header's size field ends the one before it; the first ends the fixed part.
    for (auto& x : exts) h.insert(h.end(), x.begin(), x.end());
    codecs::put_le16(h, 0);
    // The length goes in before the CRC, because the CRC runs over the whole header with only its
    // own two bytes still zero. The data is appended last, since neither value counts it.
    codecs::set_le16(h.data(), uint16_t(h.size()));
    codecs::set_le16(h.data() + 27, relic::lzh::crc16_update(0, h));
    h.insert(h.end(), m.data.begin(), m.data.end());
    return h;
}

// The prefix is taken by value and grows into the result, so bytes given there end up in front of
// the first header. The single zero pushed last marks the end of the archive.
std::vector<uint8_t> archive_of(const std::vector<Member>& members, std::vector<uint8_t> prefix = {}) {
    for (const auto& m : members) {
        auto h = level2(m);
        prefix.insert(prefix.end(), h.begin(), h.end());
    }
    prefix.push_back(0);
    return prefix;
}

using testkit::bytes_of;

TEST(LzhArchive, HeadersGiveNamesFoldersLinksAndModes) {
    // The members cover a folder written with and without a trailing slash, a link whose name
    // field holds both halves as name|target, a path that climbs upwards, an absolute path that
    // loses its slash, and a header whose name comes out empty.
    auto opened = reading::open_bytes(
        Kind::Lzh, archive_of({{.dir = "a/b", .name = "c.txt", .data = bytes_of("abc"), .mode = 0100644},
                               {.method = "-lhd-", .name = "link|a/b/c.txt", .mode = 0120777},
                               {.method = "-lhd-", .dir = "top/", .mode = 040755},
                               {.name = "../up", .data = bytes_of("x")},
                               {.dir = "/abs", .name = "x", .data = bytes_of("y")},
                               {.dir = "./", .name = "", .data = bytes_of("skipped")},
                               {.name = "after", .data = bytes_of("last")}}));
    ASSERT_TRUE(opened) << opened.error().display();
    auto& a = **opened;
    std::vector<std::string> names;
    for (const auto& e : a.entries()) names.push_back(e.name);
    // The nameless header is left out but its data skipped; implied folders come last, and ".."
    // stays for the caller's path check to refuse.
    EXPECT_EQ(names, (std::vector<std::string>{"a/b/c.txt", "link", "top", "../up", "abs/x", "after", "a/b", "a", "abs"}));
    const auto& e = a.entries();
    EXPECT_EQ(e[0].unix_mode, 0100644u);
    EXPECT_EQ(e[0].mtime, (relic::Time{1700000000, 0}));
    EXPECT_EQ(e[0].method, "-lh0-");
    // LZH stores a CRC-16, so there is no CRC-32 to report.
    EXPECT_FALSE(e[0].crc32);
    EXPECT_EQ(e[1].link_target, "a/b/c.txt");
    EXPECT_FALSE(e[1].is_dir);
    EXPECT_TRUE(e[2].is_dir);
    // Extracting a folder succeeds with no bytes instead of giving an error.
    EXPECT_EQ(reading::extract(a, 2)->size(), 0u);
    EXPECT_EQ(*reading::extract(a, 0), bytes_of("abc"));
    EXPECT_EQ(*reading::extract(a, 5), bytes_of("last"));
    // Six listed entries and three implied folders take indexes 0 to 8, so 9 is the first one out
    // of range.
    EXPECT_EQ(reading::extract(a, 9).error().display(), "unsupported: item index 9 out of range");
}

TEST(LzhArchive, SelfExtractorPrefixAndStrayPatternsAreSkipped) {
    std::vector<uint8_t> prefix = testkit::random_bytes(40000, 3);
    // Looks like a header start, but names header level 9.
    const std::string stray("\x30\x00-lh5-", 7);
    // The pattern lies well before the real header at 40000, so the search meets it first and must
    // go on past it. Its length of 7 is spelled out above because the second byte is zero and
    // would end a plain C string.
    std::copy(stray.begin(), stray.end(), prefix.begin() + 1000);
    // The level byte sits 20 bytes into a header, as in level2.
    prefix[1000 + 20] = 9;
    auto opened = reading::open_bytes(Kind::Lzh, archive_of({{.name = "f", .data = bytes_of("data")}}, prefix));
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_EQ((*opened)->entries()[0].name, "f");
    // The reported size covers the prefix and the member but not the closing zero that archive_of
    // adds.
    EXPECT_EQ((*opened)->info().physical_size, prefix.size() + level2({.name = "f", .data = bytes_of("data")}).size());

    // The real header now starts at offset 65536, which is beyond what the search covers, while
    // 40000 above is within it.
    auto too_far = reading::open_bytes(Kind::Lzh, archive_of({{.name = "f"}}, std::vector<uint8_t>(65536, 0)));
    EXPECT_EQ(too_far.error().display(), "corrupt data: LZH header not found");
}

TEST(LzhArchive, DamagedMembersFailWithTheirErrors) {
    // Gives one string for either stage of failure; the "open: " in front tells a refused archive
    // from a member that is listed but cannot be extracted.
    auto text = [](const std::vector<uint8_t>& archive, size_t index) {
        auto opened = reading::open_bytes(Kind::Lzh, archive);
        if (!opened) return "open: " + opened.error().display();
        auto r = reading::extract(**opened, index);
        return r ? std::string("ok") : r.error().display();
    };
    EXPECT_EQ(text(archive_of({{.name = "f", .data = bytes_of("data"), .crc = 1}}), 0), "CRC mismatch");
    EXPECT_EQ(text(archive_of({{.method = "-lz9-", .name = "f", .data = bytes_of("x")}}), 0),
              "unsupported: LZH method -lz9-");

    auto good = archive_of({{.name = "f", .data = bytes_of("data")}, {.name = "g", .data = bytes_of("more")}});
    auto truncated = good;
    // The three bytes are the closing zero and the last two of g's data, leaving "mo". The archive
    // still opens, and the error comes only when g is extracted.
    truncated.erase(truncated.end() - 3, truncated.end());  // into the data of g
    EXPECT_EQ(text(truncated, 1), "corrupt data: unexpected end of data");

    auto bad_header_crc = good;
    bad_header_crc[32] ^= 1;  // f's name
    // A damaged header at the start of the file fails the open, rather than be passed over like a
    // stray pattern, which would drop f without a word.
    EXPECT_EQ(text(bad_header_crc, 0),
              "open: unsupported: LZH header: while parsing LHA header: CRC-16 checksum mismatch");
    auto second_bad = good;
    // Skipping the whole first member, header and data, lands on the same name byte in g's header.
    // Damage after a good member has to fail the open too, not end the listing early.
    second_bad[level2({.name = "f", .data = bytes_of("data")}).size() + 32] ^= 1;
    EXPECT_EQ(text(second_bad, 0),
              "open: unsupported: LZH header: while parsing LHA header: CRC-16 checksum mismatch");
}

// A level-3 header: 32-bit sizes throughout, the name in an extended header.
std::vector<uint8_t> level3(const std::string& name, const std::vector<uint8_t>& data, uint16_t word_size = 4,
                            uint32_t extra_size = 0) {
    // The fields up to the header's length add up to 24 bytes: 2 of word size, 5 of method, 12 of
    // sizes and time, then attribute, level, a two-byte CRC and the system byte. The result is a
    // whole one-member archive with its closing zero. extra_size must be 0 or at least 5, since 5
    // is subtracted from it for the filler.
    std::vector<uint8_t> h;
    codecs::put_le16(h, word_size);
    h.insert(h.end(), {'-', 'l', 'h', '0', '-'});
    codecs::put_le32(h, uint32_t(data.size()));
    codecs::put_le32(h, uint32_t(data.size()));
    codecs::put_le32(h, 1600000000);
    h.push_back(0x20);
    h.push_back(3);
    codecs::put_le16(h, relic::lzh::crc16_update(0, data));
    h.push_back('U');
    codecs::put_le32(h, 0);  // the header's length, set below
    // The 5 is one type byte and the four-byte size field after the name. That following field is
    // extra_size, and a zero there ends the chain.
    codecs::put_le32(h, uint32_t(name.size() + 5));
    h.push_back(0x01);
    h.insert(h.end(), name.begin(), name.end());
    codecs::put_le32(h, extra_size);
    // extra_size covers the type byte, the filler and the four-byte field that ends the chain: 1 +
    // (extra_size - 5) + 4.
    if (extra_size) {
        h.push_back(0x3F);
        h.insert(h.end(), extra_size - 5, 'c');
        codecs::put_le32(h, 0);
    }
    codecs::set_le32(h.data() + 24, uint32_t(h.size()));
    h.insert(h.end(), data.begin(), data.end());
    h.push_back(0);
    return h;
}

TEST(LzhArchive, LevelThreeHeadersAndTheirLimits) {
    auto opened = reading::open_bytes(Kind::Lzh, level3("dir/three.txt", bytes_of("level three")));
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_EQ((*opened)->entries()[0].name, "dir/three.txt");
    EXPECT_EQ((*opened)->entries()[0].mtime, (relic::Time{1600000000, 0}));
    EXPECT_EQ(*reading::extract(**opened, 0), bytes_of("level three"));

    // Behind a first good header, so that the search finds the archive and the walk meets these.
    auto second = [](std::vector<uint8_t> bad) {
        auto archive = level3("first", bytes_of("1"));
        // Drops the closing zero of the first archive; with it the walk would end there and never
        // reach the bad header.
        archive.pop_back();
        archive.insert(archive.end(), bad.begin(), bad.end());
        auto r = reading::open_bytes(Kind::Lzh, archive);
        return r ? std::string("ok") : r.error().display();
    };
    EXPECT_EQ(second(level3("x", {}, 8)), "unsupported: LZH header: while parsing LHA header: level 3 signature mismatch");
    // The extra header really is 70000 bytes long, so it is refused for its size and not because
    // the data runs out.
    EXPECT_EQ(second(level3("x", {}, 4, 70000)),
              "unsupported: LZH header: while parsing LHA header: long size validation failed");
    auto huge = level3("x", {});
    // Offset 24 holds the header's total length. This one claims 2 MiB where only 38 bytes are
    // present.
    codecs::set_le32(huge.data() + 24, 2u << 20);
    EXPECT_EQ(second(huge), "unsupported: LZH header: while parsing LHA header: size validation failed");
}

TEST(LzhArchive, DamagedCrcStillDeliversTheBytes) {
    auto opened = reading::open_bytes(Kind::Lzh, archive_of({{.name = "f", .data = bytes_of("payload"), .crc = 7}}));
    ASSERT_TRUE(opened);
    // The test holds the sink itself so that it can look at the bytes written before the error.
    // The CRC can only be judged once everything has been delivered, so a caller gets the full
    // payload along with the failure.
    codecs::io::VectorWriter sink;
    relic::GoOn go_on;
    auto r = (*opened)->extract(0, std::nullopt, sink, go_on);
    EXPECT_EQ(r.error().tag(), Error::Tag::Crc);
    EXPECT_EQ(sink.bytes, bytes_of("payload"));
}

// Greedy LZSS over absolute window positions, as the LArc methods store them: emit(offset, length)
// for each match of at least min_length (with the position it is at), literal(byte) otherwise.
template <class Literal, class Match>
void lzss_encode(const std::vector<uint8_t>& in, size_t reach, size_t min_length, size_t max_length, Literal literal,
                 Match match) {
    // Tries each start in the last reach positions and keeps the longest match; on a tie the
    // earliest start wins, since only a longer one replaces it. A match may run on past i into the
    // bytes it is itself producing, because a decoder copies byte by byte: "aaaa" becomes the
    // literal a and a match of length 3 from position 0.
    for (size_t i = 0; i < in.size();) {
        size_t best = 0, best_from = 0;
        for (size_t j = i > reach ? i - reach : 0; j < i; ++j) {
            size_t n = 0;
            while (n < max_length && i + n < in.size() && in[j + n] == in[i + n]) ++n;
            if (n > best) best = n, best_from = j;
        }
        if (best >= min_length) {
            match(i, best_from, best);
            i += best;
        } else {
            literal(in[i++]);
        }
    }
}

// Items go out in groups of eight behind one flag byte, lowest bit first, where a set bit means a
// literal. The flag byte comes before its items but is known only after them, hence the separate
// group buffer.
std::vector<uint8_t> lz5_encode(const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out, group;
    uint8_t flags = 0;
    int items = 0;
    auto item_done = [&] {
        if (++items == 8) {
            out.push_back(flags);
            out.insert(out.end(), group.begin(), group.end());
            group.clear();
            flags = 0;
            items = 0;
        }
    };
    lzss_encode(
        in, 4000, 3, 18,
        [&](uint8_t b) {
            flags |= uint8_t(1 << items);
            group.push_back(b);
            item_done();
        },
        [&](size_t, size_t from, size_t length) {
            // The decoder's window starts being filled at 4096 - 18 = 4078, so input offset 20
            // lies at (4078 + 20) & 4095 = 2. The low eight bits form the first byte; the upper
            // four share the second with length - 3, which is why lengths end at 18.
            const size_t pos = (4096 - 18 + from) & 4095;
            group.push_back(uint8_t(pos));
            group.push_back(uint8_t((pos >> 4 & 0xF0) | (length - 3)));
            item_done();
        });
    // A last group of fewer than eight items is still waiting here; the flag bits of the items
    // that never came stay zero.
    if (items > 0) {
        out.push_back(flags);
        out.insert(out.end(), group.begin(), group.end());
    }
    return out;
}

std::vector<uint8_t> lzs_encode(const std::vector<uint8_t>& in) {
    testkit::MsbBitWriter bits;
    // Here each item has its own flag bit, 1 for a literal. A match is an 11-bit window position
    // and four bits of length - 2, which gives lengths 2 to 17.
    lzss_encode(
        in, 2000, 2, 17,
        [&](uint8_t b) {
            bits.put(1, 1);
            bits.put(b, 8);
        },
        [&](size_t, size_t from, size_t length) {
            bits.put(0, 1);
            // This window is 2048 bytes and starts being filled at 2048 - 17 = 2031, so input
            // offset 17 wraps to position 0.
            bits.put(uint32_t((2048 - 17 + from) & 2047), 11);
            bits.put(uint32_t(length - 2), 4);
        });
    return bits.finish();
}

// -lh1-: the adaptive code walked from leaf to root, written root first; distances' upper six bits
// in their fixed canonical code, then the low six bits.
std::vector<uint8_t> lh1_encode(const std::vector<uint8_t>& in, size_t reach) {
    using relic::lzh::AdaptiveTree;
    testkit::MsbBitWriter bits;
    AdaptiveTree tree;
    // Codes a symbol with the tree as it is now and updates the tree only afterwards. The decoder
    // can update only once it knows the symbol, so the other order would put the two trees out of
    // step.
    auto symbol = [&](unsigned sym) {
        std::vector<unsigned> path;
        // The links of the leaves lie behind those of the nodes, so sym + NODES leads to the
        // symbol's place in the tree. From there the lowest bit of each index tells which of two
        // siblings it is; the root has none and is left out.
        unsigned k = tree.parent(sym + AdaptiveTree::NODES);
        do {
            path.push_back(k & 1);
            k = tree.parent(k);
        } while (k != AdaptiveTree::ROOT);
        for (size_t i = path.size(); i-- > 0;) bits.put(path[i], 1);
        tree.update(sym);
    };
    const auto lengths = relic::lzh::lh1_position_lengths();
    std::array<uint32_t, 64> codes{};
    uint32_t code = 0;
    // Builds canonical codes from the lengths alone: within one length the codes count up in
    // symbol order, and the next length goes on from there shifted left by one bit.
    for (unsigned len = 1; len <= 16; ++len, code <<= 1)
        for (size_t s = 0; s < 64; ++s)
            if (lengths[s] == len) codes[s] = code++;
    lzss_encode(
        in, reach, 3, 60, [&](uint8_t b) { symbol(b); },
        [&](size_t at, size_t from, size_t length) {
            // Lengths follow the byte values in the same alphabet: 3 becomes symbol 256 and the
            // longest, 60, becomes 313.
            symbol(unsigned(253 + length));
            // Distance 0 means the byte just before. A distance of 200 is 3 * 64 + 8, so 3 goes
            // out in its fixed code and 8 in six plain bits.
            const size_t distance = at - from - 1;
            bits.put(codes[distance >> 6], lengths[distance >> 6]);
            bits.put(uint32_t(distance & 63), 6);
        });
    return bits.finish();
}

// -pm2-: literals as move-to-front ranks, copies up to 255 bytes back as far as the distance table
// of the moment reaches, under fixed code tables that are sent again at the format's schedule
// (and the code table replaced once, at 8 KiB).
std::vector<uint8_t> pm2_encode(const std::vector<uint8_t>& in) {
    testkit::MsbBitWriter bits;
    struct Code {
        std::vector<uint8_t> lengths;
        std::vector<uint32_t> codes;
    };
    // Assigns codes by length and then by symbol order, so sending the lengths is enough for the
    // decoder to rebuild the same table. An unused length of 0 would leave its code at 0.
    auto canonical = [](std::vector<uint8_t> lengths) {
        Code c{lengths, std::vector<uint32_t>(lengths.size())};
        uint32_t code = 0;
        for (unsigned len = 1; len <= 16; ++len, code <<= 1)
            for (size_t s = 0; s < lengths.size(); ++s)
                if (lengths[s] == len) c.codes[s] = code++;
        return c;
    };
    auto put = [&](const Code& c, size_t sym) { bits.put(c.codes[sym], c.lengths[sym]); };
    // Codes 0-7 are literal bands, 8-28 copies; three of them get 4 bits, the rest 5.
    auto code_table = [&](std::initializer_list<size_t> short_codes) {
        // Exactly three short codes are needed to fill the code space: 3/16 + 26/32 = 1. Another
        // number would leave gaps or make codes collide.
        std::vector<uint8_t> lengths(29, 5);
        for (size_t s : short_codes) lengths[s] = 4;
        bits.put(29, 5);
        bits.put(4, 3);  // shortest length
        bits.put(2, 3);  // bits per length: 1 for 4, 2 for 5
        for (uint8_t len : lengths) bits.put(len - 3u, 2);
        return canonical(lengths);
    };
    auto distance_table = [&](std::vector<uint8_t> lengths) {
        // No count is sent, so the number of lengths must be the one the decoder expects at this
        // point of the schedule.
        for (uint8_t len : lengths) bits.put(len, 3);
        return canonical(lengths);
    };
    // One row for each stage, from 5 to 8 codes, and each fills its code space: 3/4 + 2/8 = 1 in
    // the first. A further code doubles the reach, from 1024 bytes in the first row to 8192 in the
    // last.
    const std::vector<std::vector<uint8_t>> widths{
        {2, 2, 2, 3, 3}, {2, 2, 3, 3, 3, 3}, {2, 3, 3, 3, 3, 3, 3}, {3, 3, 3, 3, 3, 3, 3, 3}};
    bits.put(0, 1);
    // Both calls write to the stream as they build their tables, so the code table has to come
    // before the distance table.
    Code codes = code_table({0, 1, 8}), distances = distance_table(widths[0]);
    // Table changes fall due at 1024, 2048, 4096 and 8192 bytes of output and every 4096 after
    // that. stage counts them from 1 and picks the row of widths in force.
    size_t stage = 1, next_tables = 1024;
    std::array<uint8_t, 256> recent{};
    size_t at = 0;
    // The starting ranks. The five ranges hold all 256 values once, printable ASCII first, so 'A'
    // (0x41) begins at rank 33.
    for (auto [from, to] : {std::pair{0x20, 0x7F}, {0x00, 0x1F}, {0xA0, 0xDF}, {0x80, 0x9F}, {0xE0, 0xFF}})
        for (int v = from; v <= to; ++v) recent[at++] = uint8_t(v);
    // Moves the byte to rank 0 and shifts those that were before it down by one.
    auto output = [&](uint8_t b) {
        auto it = std::find(recent.begin(), recent.end(), b);
        std::rotate(recent.begin(), it, it + 1);
    };
    // Earlier positions by the three bytes found there, in rising order. Only positions already
    // passed are entered, so a lookup never finds p itself.
    std::map<uint32_t, std::vector<size_t>> chains;
    auto key = [&](size_t p) { return uint32_t(in[p]) | uint32_t(in[p + 1]) << 8 | uint32_t(in[p + 2]) << 16; };
    for (size_t p = 0; p < in.size();) {
        // Distances below 2^(widths + 5) are in reach of the current distance table.
        const size_t reach = size_t(1) << (widths[std::min<size_t>(stage - 1, 3)].size() + 5);
        size_t best = 0, best_distance = 0;
        if (p + 3 <= in.size()) {
            auto& list = chains[key(p)];
            // Goes from the newest position to older ones, so distances only grow and the first
            // one out of reach ends the search. Of equally long matches the nearest stays. At most
            // 16 are tried, which bounds the work on repetitive input.
            for (size_t k = list.size(), tries = 0; k-- > 0 && tries < 16; ++tries) {
                const size_t distance = p - list[k] - 1;
                if (distance >= reach) break;
                size_t n = 0;
                while (n < 255 && p + n < in.size() && in[list[k] + n] == in[p + n]) ++n;
                if (n > best) best = n, best_distance = distance;
            }
        }
        size_t advance = 1;
        if (best >= 3) {
            // Lengths 3 to 16 have a code each; longer ones share five codes and add extra bits.
            // Length 70 gives copy 18, sent as code 26, followed by 70 - 65 = 5 in six bits.
            const size_t copy = best <= 16 ? best - 2 : best <= 24 ? 15 : best <= 32 ? 16 : best <= 64 ? 17 : best <= 128 ? 18 : 19;
            put(codes, 8 + copy);
            if (copy >= 15) {
                static const unsigned base[] = {17, 25, 33, 65, 129}, extra[] = {3, 3, 5, 6, 7};
                bits.put(uint32_t(best - base[copy - 15]), extra[copy - 15]);
            }
            // Distances below 64 share code 0 and six plain bits. Above that the code gives the
            // highest set bit and the rest follows: 200 has top 7, so code 2 and then 200 - 128 =
            // 72 in seven bits. The reach check in the search ensures that the current table has
            // the code.
            if (best_distance < 64) {
                put(distances, 0);
                bits.put(uint32_t(best_distance), 6);
            } else {
                const unsigned top = 31 - unsigned(__builtin_clz(uint32_t(best_distance)));
                put(distances, top - 5);
                bits.put(uint32_t(best_distance - (size_t(1) << top)), top);
            }
            advance = best;
        } else {
            // The rank is taken before the byte is moved to the front, as the decoder still has
            // the old order when it reads this. Rank 33 falls in band 3, which starts at 32, and
            // leaves 1 for five extra bits.
            const size_t rank = size_t(std::find(recent.begin(), recent.end(), in[p]) - recent.begin());
            static const unsigned base[] = {0, 8, 16, 32, 64, 96, 128, 192}, extra[] = {3, 3, 4, 5, 5, 5, 6, 6};
            size_t band = 7;
            while (base[band] > rank) --band;
            put(codes, band);
            bits.put(uint32_t(rank - base[band]), extra[band]);
        }
        // Copied bytes change the ranks just as literals do, and each position is entered in the
        // chains, so later matches may start inside this one.
        for (size_t k = 0; k < advance; ++k, ++p) {
            output(in[p]);
            if (p + 3 <= in.size()) chains[key(p)].push_back(p);
        }
        // Checked once for each item, after its output. An item gives at most 255 bytes and the
        // points lie at least 1024 apart, so none can be passed over.
        if (p >= next_tables) {
            if (stage < 3) {
                distances = distance_table(widths[stage]);
                next_tables += stage == 1 ? 1024 : 2048;
            } else if (stage == 3) {
                // From this stage on, a bit says whether a new code table follows. Here the
                // distance table is sent even though the bit is 0.
                bits.put(0, 1);  // keep the code table
                distances = distance_table(widths[3]);
                next_tables += 4096;
            } else {
                // At later points a 0 bit means that neither table is sent, while a 1 brings both,
                // code table first.
                bits.put(stage == 4, 1);  // new tables once, then the same ones
                if (stage == 4) {
                    codes = code_table({3, 9, 10});
                    distances = distance_table(widths[3]);
                }
                next_tables += 4096;
            }
            ++stage;
        }
    }
    return bits.finish();
}

// -pm1-: literal runs and copies; the literal classes coded by class tree 0 or 16 (their codes
// written out here), copy distances in the narrowest range the output so far opens.
std::vector<uint8_t> pm1_encode(const std::vector<uint8_t>& in, unsigned tree) {
    testkit::MsbBitWriter bits;
    using Bits = std::pair<uint32_t, unsigned>;
    // Six literal classes, most frequent ranks first. Each set of codes is complete, for tree 16
    // as 1/2 + 1/4 + 1/8 + 1/16 + 2/32 = 1, and must match the tree number sent in five bits.
    const std::array<Bits, 6> class_codes = tree == 0
        ? std::array<Bits, 6>{Bits{0b0000, 4}, {0b0001, 4}, {0b001, 3}, {0b01, 2}, {0b10, 2}, {0b11, 2}}
        : std::array<Bits, 6>{Bits{0b0, 1}, {0b10, 2}, {0b110, 3}, {0b1110, 4}, {0b11110, 5}, {0b11111, 5}};
    bits.put(tree, 5);
    std::array<uint8_t, 256> recent{};
    size_t at = 0;
    for (auto [from, to] : {std::pair{0x20, 0x7F}, {0x00, 0x1F}, {0xA0, 0xDF}, {0x80, 0x9F}, {0xE0, 0xFF}})
        for (int v = from; v <= to; ++v) recent[at++] = uint8_t(v);
    auto literal = [&](uint8_t b) {
        const auto it = std::find(recent.begin(), recent.end(), b);
        const unsigned rank = unsigned(it - recent.begin());
        // A class covers a range of ranks and the extra bits give the place in it: rank 33 is
        // class 2, starting at 32, with 1 in five bits. Ranks are read here but changed only by
        // out_byte.
        static const unsigned base[] = {0, 16, 32, 64, 128, 192}, extra[] = {4, 4, 5, 6, 6, 6};
        unsigned c = 5;
        while (base[c] > rank) --c;
        bits.put(class_codes[c].first, class_codes[c].second);
        bits.put(rank - base[c], extra[c]);
    };
    // The highest value of a field passes on to a longer field. A run of 30 is written as 3, 7, 14
    // and then 30 - 25 = 5 in six bits. The last field ends at 89 + 127 = 216, the longest run
    // there is.
    auto run_length = [&](unsigned n) {
        if (n <= 3) return bits.put(n - 1, 2);
        bits.put(3, 2);
        if (n <= 10) return bits.put(n - 4, 3);
        bits.put(7, 3);
        if (n <= 24) return bits.put(n - 11, 4);
        if (n <= 88) return bits.put(14, 4), bits.put(n - 25, 6);
        bits.put(15, 4), bits.put(n - 89, 7);
    };
    // Works like run_length but starts at 3, as copies of two bytes are told by their range and
    // send no length. A copy of 100 is written as 3, 7, 62 and 100 - 85 = 15; the end is 117 + 127
    // = 244.
    auto copy_length = [&](unsigned n) {
        if (n <= 5) return bits.put(n - 3, 2);
        bits.put(3, 2);
        if (n <= 10) return bits.put(n - 6, 3);
        if (n <= 14) return bits.put(5, 3), bits.put(n - 11, 2);
        if (n <= 22) return bits.put(6, 3), bits.put(n - 15, 3);
        bits.put(7, 3);
        if (n <= 84) return bits.put(n - 23, 6);
        if (n <= 116) return bits.put(62, 6), bits.put(n - 85, 5);
        bits.put(63, 6), bits.put(n - 117, 7);
    };
    // A copy of length n from distance d (below pos, the bytes out so far).
    auto copy = [&](size_t pos, unsigned n, size_t d) {
        // A choice that opens only after enough output costs no bit before that point, because the
        // decoder knows pos as well. Writing the bit too early would shift everything after it.
        auto bit_after = [&](size_t threshold, unsigned b) {
            if (pos >= threshold) bits.put(b, 1);
        };
        unsigned base, width;
        // The range bits come first, then the length, then the distance. At pos 100 a copy of 5
        // bytes from distance 10 is range 2: bits 1 and 1, length 5 as 2 in two bits, and 10 in
        // six bits.
        if (n == 2 && d < 64) {  // range 0
            bits.put(0, 1), bit_after(576, 0), bit_after(64, 0);
            base = 0, width = 6;
        } else if (n == 2) {  // range 1
            bits.put(0, 1), bit_after(576, 0), bits.put(1, 1);
            base = 64, width = 8;
        } else if (d < 64) {  // range 2
            bits.put(1, 1), bit_after(64, 1), bit_after(2624, 1);
            base = 0, width = 6;
        } else if (d < 576) {  // range 3
            bits.put(1, 1), bits.put(0, 1);
            // The field is only as wide as the output so far can need: below 320 bytes no distance
            // passes 64 + 255. The wider ranges below grow by the same rule.
            base = 64, width = pos < 320 ? 8 : 9;
        } else if (d < 2624) {  // range 4
            bits.put(0, 1), bits.put(1, 1);
            base = 576, width = pos < 832 ? 8 : pos < 1088 ? 9 : pos < 1600 ? 10 : 11;
        } else {  // range 5
            bits.put(1, 1), bits.put(1, 1), bits.put(0, 1);
            // At full width this range ends at 2624 + 8192 = 10816, which is the limit the match
            // search uses.
            base = 2624, width = pos < 2880 ? 8 : pos < 3136 ? 9 : pos < 3648 ? 10 : pos < 4672 ? 11 : pos < 6720 ? 12 : 13;
        }
        if (n > 2) copy_length(n);
        bits.put(uint32_t(d - base), width);
    };
    // Greedy matches: two bytes only when near (the two-byte ranges reach 320 back), up to 244.
    struct Token {
        size_t length, distance;  // length 0: a literal
    };
    // All items are chosen before anything is written, because a run of literals sends its length
    // first and that depends on where the next copy falls.
    std::vector<Token> tokens;
    for (size_t p = 0; p < in.size();) {
        size_t best = 0, best_d = 0;
        // Searches from the nearest distance outwards, so a tie keeps the nearer one. Comparing
        // may run past p, which makes overlapping copies possible.
        for (size_t d = 0; d < std::min<size_t>(p, 10816); ++d) {
            size_t n = 0;
            while (n < 244 && p + n < in.size() && in[p - d - 1 + n] == in[p + n]) ++n;
            if (n > best && (n > 2 || d < 320)) best = n, best_d = d;
            if (best == 244) break;
        }
        if (best >= 2) {
            tokens.push_back({best, best_d});
            p += best;
        } else {
            tokens.push_back({0, 0});
            ++p;
        }
    }
    size_t pos = 0;
    // The one place where ranks and pos move on. Callers pass in[pos], so pos is at once the
    // amount of output and the next input byte; copy has to be called before these steps because
    // its range bits depend on the old value.
    auto out_byte = [&](uint8_t b) {
        auto it = std::find(recent.begin(), recent.end(), b);
        std::rotate(recent.begin(), it, it + 1);
        ++pos;
    };
    for (size_t t = 0; t < tokens.size();) {
        if (tokens[t].length > 0) {
            // A 0 bit says that a copy comes with no literals before it; a 1 bit opens a run.
            bits.put(0, 1);
            copy(pos, unsigned(tokens[t].length), tokens[t].distance);
            for (size_t k = 0; k < tokens[t].length; ++k) out_byte(in[pos]);
            ++t;
            continue;
        }
        // Gathers neighbouring literals into one run, up to the 216 that run_length can express.
        size_t n = 0;
        while (t + n < tokens.size() && tokens[t + n].length == 0 && n < 216) ++n;
        bits.put(1, 1);
        run_length(unsigned(n));
        for (size_t k = 0; k < n; ++k) {
            literal(in[pos]);
            out_byte(in[pos]);
        }
        t += n;
        // After a run shorter than the maximum a copy must follow, so it gets no flag bit. After a
        // full run of 216 the next item may be either kind and starts with its flag again.
        if (n < 216 && t < tokens.size()) {
            copy(pos, unsigned(tokens[t].length), tokens[t].distance);
            for (size_t k = 0; k < tokens[t].length; ++k) out_byte(in[pos]);
            ++t;
        }
    }
    return bits.finish();
}

TEST(LzhArchive, MethodsWithoutACreatorDecodeLikeLha) {
    TESTKIT_REQUIRE_TOOL("lhasa");
    auto text = testkit::text_bytes(6000, 8);
    auto noise = testkit::random_bytes(500, 9);
    text.insert(text.begin() + 3000, noise.begin(), noise.end());
    // Enough symbols that the adaptive code's counts reach their limit and the tree is rebuilt.
    auto many = testkit::random_bytes(70000, 10);
    for (auto& b : many) b = uint8_t('a' + b % 12);
    // Past every point of the -pm2- table schedule, with bytes of every value for the ranks.
    auto mixed = testkit::text_bytes(14000, 11);
    auto binary = testkit::random_bytes(3000, 12);
    mixed.insert(mixed.begin() + 5000, binary.begin(), binary.end());
    mixed.insert(mixed.end(), mixed.begin(), mixed.begin() + 3000);
    testkit::TempDir tmp;
    struct Case {
        std::string method;
        std::vector<uint8_t> input, packed;
    };
    // Cases of one method each unpack into a folder of their own.
    int case_number = 0;
    for (const auto& [method, input, packed] :
         {Case{"-lz5-", text, lz5_encode(text)}, Case{"-lzs-", text, lzs_encode(text)},
          Case{"-lh1-", text, lh1_encode(text, 4000)}, Case{"-lh1-", many, lh1_encode(many, 64)},
          Case{"-pm2-", mixed, pm2_encode(mixed)}, Case{"-pm1-", mixed, pm1_encode(mixed, 0)},
          Case{"-pm1-", text, pm1_encode(text, 16)}}) {
        SCOPED_TRACE(method + " " + std::to_string(input.size()));
        ++case_number;
        Member m{.method = method, .name = "data.bin", .data = packed};
        auto archive = level2(m);
        // The data's CRC and sizes are those of the unpacked input.
        codecs::set_le32(archive.data() + 11, uint32_t(input.size()));
        codecs::set_le16(archive.data() + 21, relic::lzh::crc16_update(0, input));
        const size_t header = codecs::le16(archive.data());
        // The patches changed the header, so its CRC is taken anew. The field is cleared first
        // because the sum covers it as zero, and first(header) leaves the member's data out.
        codecs::set_le16(archive.data() + 27, 0);
        codecs::set_le16(archive.data() + 27,
                         relic::lzh::crc16_update(0, std::span<const uint8_t>(archive).first(header)));
        // The archive search finds only '-l' methods, so PMarc members follow a stored one.
        const bool behind_lead = method.starts_with("-pm");
        // Inserted only after the patches, whose offsets count from the start of the archive. The
        // member under test then has index 1 instead of 0.
        if (behind_lead) {
            auto lead = level2({.name = "lead.txt", .data = bytes_of("lead")});
            archive.insert(archive.begin(), lead.begin(), lead.end());
        }
        archive.push_back(0);
        const fs::path file = tmp / "larc.lzh", out = tmp / ("out" + std::to_string(case_number) + method);
        testkit::write_file(file, archive);
        fs::create_directories(out);
        auto unpacked = testkit::run("lhasa -xqw=" + sh_quote(out.string()) + " " + sh_quote(file.string()));
        ASSERT_EQ(unpacked.exit_code, 0) << unpacked.out << unpacked.err;
        // lhasa judges the encoder before the reader is tried, so a failure further down points at
        // the reader and not at the packed data.
        ASSERT_EQ(testkit::read_file(out / "data.bin"), input) << "the test encoder is wrong";
        auto opened = reading::open_bytes(Kind::Lzh, archive);
        ASSERT_TRUE(opened) << opened.error().display();
        auto ours = reading::extract(**opened, behind_lead ? 1 : 0);
        ASSERT_TRUE(ours) << ours.error().display();
        EXPECT_EQ(*ours, input);
    }
}

TEST(LzhDecoder, AStreamThatRunsOutFailsInsteadOfPaddingForever) {
    TESTKIT_REQUIRE_TOOL("jlha");
    testkit::TempDir tmp;
    testkit::write_file(tmp / "t.txt", testkit::text_bytes(200000, 4));
    auto made = testkit::run("cd " + sh_quote(tmp.path().string()) + " && jlha c2o5q t.lzh t.txt");
    ASSERT_EQ(made.exit_code, 0) << made.err;
    auto archive = testkit::read_file(tmp / "t.lzh");
    const size_t header = codecs::le16(archive.data());
    // A level-2 header begins with its own length, so the packed data starts right there. The
    // first 2000 bytes are far from enough for 200000 bytes of text.
    std::vector<uint8_t> cut(archive.begin() + ptrdiff_t(header), archive.begin() + ptrdiff_t(header + 2000));
    codecs::io::MemoryReader packed(cut);
    relic::lzh::HuffmanLz decoder(packed, relic::lzh::LH5);
    std::vector<uint8_t> buffer(65536);
    uint64_t total = 0;
    // Reads until the decoder reports the end of its input as an error. The limit on total ends
    // the loop for a decoder that would go on making output from bits that do not exist.
    for (;;) {
        auto n = decoder.read(buffer);
        if (!n) {
            EXPECT_EQ(Error::from_io(n.error()).display(), "corrupt data: while decompressing: unexpected end of input");
            break;
        }
        total += *n;
        ASSERT_LT(total, 200000u);
    }
}

TEST(LzhDecoder, BrokenPmarcStreamsFail) {
    struct Case {
        const char* what;
        bool pm1;
        std::vector<uint8_t> packed;
        std::string error;
    };
    // In the second stream, 0x7C is a leading 0 bit, then 31 as the number of codes in five bits.
    // The zero bits after it make the shortest length 0, so the table has a single code, the last
    // one, 30.
    const Case cases[] = {
        // Tree 31, a copy first thing: range 0, distance 0, with nothing output yet.
        {"-pm1- copy before the start", true, {0xF8, 0x00}, "copy from before the start"},
        // A one-code table whose code (30) is no code of the format.
        {"-pm2- code 30", false, {0x7C, 0x00, 0x00}, "bad code"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        codecs::io::MemoryReader packed(c.packed);
        std::unique_ptr<codecs::io::Reader> decoder;
        if (c.pm1)
            decoder = std::make_unique<relic::lzh::Pm1Decoder>(packed);
        else
            decoder = std::make_unique<relic::lzh::Pm2Decoder>(packed);
        std::vector<uint8_t> out(100);
        auto n = decoder->read(out);
        // The very first read has to fail; a short or empty result would look like a normal end of
        // data.
        ASSERT_FALSE(n);
        EXPECT_EQ(Error::from_io(n.error()).display(), "corrupt data: while decompressing: " + c.error);
    }
}

}  // namespace
