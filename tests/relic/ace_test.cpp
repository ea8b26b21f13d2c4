/*
 * Checks the ACE reader at two levels. The archive tests build whole images in memory with
 * acewriter, open them through reading::open_bytes and compare entries, extracted bytes, the order
 * of batch calls and error texts; one of them also has unace read the same image. The decoder
 * tests leave the container out and pass bit streams straight to decode_blocked, either written
 * symbol by symbol or produced by the sound and picture encoders. Those encoders carry a model
 * that must stay in step with the decoder's, so a test has to start a fresh one exactly where the
 * decoder does.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <regex>
#include <sstream>

#include "ace_media_writer.hpp"
#include "ace_writer.hpp"
#include "archive_reading.hpp"
#include "relic/ace/archive.hpp"
#include "relic/ace/bit_reader.hpp"
#include "relic/ace/huff.hpp"
#include "relic/ace/techniques.hpp"

namespace {

namespace fs = std::filesystem;
using relic::Error;
using relic::Kind;
using testkit::sh_quote;

using testkit::bytes_of;

// Text above 64 KiB, compressible binary, a small file and one matching far back (distance >= 8192).
std::vector<std::pair<std::string, std::vector<uint8_t>>> sample_files() {
    // The seeds are fixed, so calling this function again yields the same bytes; tests do that to
    // get their expected data.
    auto binary = testkit::random_bytes(90000, 2);
    // Limits the values to 0 to 24 and makes every fifth byte 0, so the data has repeats to pack.
    for (size_t i = 0; i < binary.size(); ++i) binary[i] = uint8_t(binary[i] % 7 * (i % 5));
    auto far = testkit::random_bytes(20000, 3);
    far.insert(far.end(), far.begin(), far.begin() + 12000);
    return {{"text.txt", testkit::text_bytes(150000, 1)},
            {"sub/binary.bin", binary},
            {"sub/small.txt", bytes_of("hello\n")},
            {"sub/far.bin", far}};
}

// Puts the samples in archive order: 0 the folder, 1 text.txt, 2 sub/binary.bin, 3 sub/small.txt,
// 4 sub/far.bin, 5 the empty file. Tests address members by these positions, so reordering them
// breaks the batch tests. In a solid archive a file is packed with the data of all files before it
// as its history.
std::vector<acewriter::Member> sample_members(uint8_t technique, bool solid) {
    std::vector<acewriter::Member> members{acewriter::folder("sub")};
    std::vector<uint8_t> prefix;
    for (auto& [name, data] : sample_files()) {
        std::string dos_name = name;
        // Names are stored with backslashes, and the tests expect the reader to give them back
        // with slashes.
        std::replace(dos_name.begin(), dos_name.end(), '/', '\\');
        members.push_back(acewriter::file(dos_name, data, technique, solid ? prefix : std::vector<uint8_t>{}, solid));
        // Appended after the member is made, so the history holds the file's predecessors and not
        // the file itself.
        if (solid) prefix.insert(prefix.end(), data.begin(), data.end());
    }
    members.push_back(acewriter::file("sub\\empty", {}, technique));
    return members;
}

// holder owns the archive and the returned reference points into it, so holder must outlive the
// use of that reference.
relic::Archive& open_ok(std::unique_ptr<relic::Archive>& holder, std::vector<uint8_t> image) {
    auto opened = reading::open_bytes(Kind::Ace, std::move(image));
    EXPECT_TRUE(opened) << opened.error().display();
    if (opened) holder = std::move(*opened);
    return *holder;
}

// unace 1.2b lists and extracts the archive as this reader does: names, sizes, times and bytes.
void expect_unace_agrees(const std::vector<uint8_t>& image, relic::Archive& a) {
    testkit::TempDir tmp;
    const auto path = tmp / "a.ace";
    testkit::write_file(path, image);
    const auto listed = testkit::run("unace v " + sh_quote(path.string()));
    // Without a good listing there is nothing to hold the entries against, so the comparison stops
    // here.
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    // Rows as "15.04.25|12:00|    packed|      size| 100%| name".
    static const std::regex row(R"(^(\d\d)\.(\d\d)\.(\d\d)\|(\d\d):(\d\d)\|\s*(\d+)\|\s*(\d+)\|\s*\d+%\| (.*)$)");
    std::vector<std::string> theirs, ours;
    std::istringstream lines(listed.out);
    // Headings, rulers and totals do not match the whole pattern and drop out. A row dated
    // 15.04.25 at 12:00 is rewritten as 2025-04-15 12:00, the form the entries take below.
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, row))
            theirs.push_back(m[8].str() + " " + m[6].str() + " " + m[7].str() + " 20" + m[3].str() + "-" + m[2].str() +
                             "-" + m[1].str() + " " + m[4].str() + ":" + m[5].str());
    }
    for (const auto& e : a.entries()) {
        const time_t seconds = e.mtime ? time_t(e.mtime->seconds) : 0;
        std::tm civil{};
        // Formats without a time zone shift, so the result does not depend on where the test runs:
        // 1744718400 seconds give 2025-04-15 12:00.
        gmtime_r(&seconds, &civil);
        char when[32];
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &civil);
        ours.push_back(e.name + " " + std::to_string(e.packed_size.value_or(0)) + " " +
                       std::to_string(e.size.value_or(0)) + " " + when);
    }
    // Comparing the two vectors also checks the number and the order of the entries, the folder
    // included.
    EXPECT_EQ(theirs, ours) << listed.out;
    const auto out = tmp / "out";
    fs::create_directory(out);
    // unace unpacks into the current directory, hence the cd and the relative path back to the
    // archive.
    testkit::run_ok("cd " + sh_quote(out.string()) + " && unace x -y ../a.ace");
    for (size_t i = 0; i < a.entries().size(); ++i) {
        const auto& e = a.entries()[i];
        if (e.is_dir) continue;
        // Here an expected is compared with a value, which is false when it holds an error, so a
        // failed extraction shows up as a mismatch.
        EXPECT_EQ(testkit::read_file(out / e.name), reading::extract(a, i)) << e.name;
    }
}

TEST(AceArchive, StoredAndLz77ArchivesExtract) {
    struct Case {
        const char* name;
        uint8_t technique;
        bool solid;
    };
    // Technique 0 stores the data and 1 packs it; the third case adds history shared between the
    // members.
    for (auto c : {Case{"stored", 0, false}, Case{"lz77", 1, false}, Case{"solid", 1, true}}) {
        SCOPED_TRACE(c.name);
        // 0x8000 in the main header flags marks the archive as solid, which info().solid has to
        // report back.
        const auto image = acewriter::archive(sample_members(c.technique, c.solid), c.solid ? 0x8000 : 0);
        std::unique_ptr<relic::Archive> holder;
        auto& a = open_ok(holder, image);
        // The reference refers to an archive only if the open succeeded, so the test ends here
        // otherwise.
        if (!holder) return;
        EXPECT_EQ(a.info().format_name, "ACE");
        // The reader has to account for the image down to its last byte.
        EXPECT_EQ(a.info().physical_size, image.size());
        EXPECT_EQ(a.info().solid, c.solid);
        std::map<std::string, std::vector<uint8_t>> expected;
        for (auto& [name, data] : sample_files()) expected[name] = data;
        expected["sub/empty"] = {};
        const auto entries = a.entries();
        // Five files, the four samples and the empty one, and the folder on top make six entries.
        ASSERT_EQ(entries.size(), expected.size() + 1);
        EXPECT_TRUE(entries[0].is_dir);
        EXPECT_EQ(entries[0].name, "sub");
        EXPECT_FALSE(entries[0].crc32);
        for (size_t i = 1; i < entries.size(); ++i) {
            const auto& e = entries[i];
            SCOPED_TRACE(e.name);
            EXPECT_EQ(e.method, c.technique == 0 ? "Stored" : "LZ77");
            EXPECT_TRUE(e.crc32);
            ASSERT_TRUE(e.mtime);
            EXPECT_EQ(e.mtime->seconds, 1744718400);  // 2025-04-15 12:00:00
            EXPECT_EQ(reading::extract(a, i), expected.at(e.name));
        }
        expect_unace_agrees(image, a);
    }
}

// What a batch saw, in call order.
class CallLogSink final : public relic::BatchSink {
public:
    // The batch receives a box it owns, while the collected bytes must outlive it. So the
    // VectorWriter stays in owned, and the box holds a Forward that passes the writes on.
    codecs::io::IoResult<relic::WriterBox> open_writer(size_t index) override {
        calls.push_back("open " + std::to_string(index));
        auto w = std::make_unique<codecs::io::VectorWriter>();
        // The plain pointer is taken before the unique_ptr moves into owned; the writer's address
        // does not change.
        outputs[index] = w.get();
        owned.push_back(std::move(w));
        return relic::WriterBox(std::make_unique<Forward>(*outputs[index]));
    }
    // A failed item carries its error text in the log, so the expected lists can tell finish 2
    // from a failure of item 2.
    void finish_item(size_t index, const relic::Result<uint64_t>& outcome) override {
        calls.push_back("finish " + std::to_string(index) + (outcome ? "" : " " + outcome.error().display()));
    }
    // Answers true as many times as continues says, then false; with 0 the first call already
    // refuses.
    bool should_continue(uint64_t) override {
        calls.push_back("continue");
        return continues-- > 0;
    }
    // Kept out of calls, so the expected logs do not depend on how often the decoder asks. A limit
    // of 0 refuses at the first question.
    bool keep_going() override { return keep_going_calls++ < keep_going_limit; }

    std::vector<std::string> calls;
    // Borrowed pointers into owned, valid as long as the sink lives.
    std::map<size_t, codecs::io::VectorWriter*> outputs;
    int continues = 100;
    int keep_going_calls = 0;
    int keep_going_limit = 1 << 30;

private:
    class Forward final : public codecs::io::Writer {
    public:
        explicit Forward(codecs::io::VectorWriter& inner) : inner_(inner) {}
        codecs::io::IoResult<void> write(std::span<const uint8_t> d) override { return inner_.write(d); }

    private:
        codecs::io::VectorWriter& inner_;
    };
    std::vector<std::unique_ptr<codecs::io::VectorWriter>> owned;
};

TEST(AceArchive, BatchesOverSolidAndPlainArchives) {
    const auto files = sample_files();
    // Non-solid: a member with a wrong CRC is reported, the others still extract.
    {
        auto members = sample_members(1, false);
        // Puts a wrong CRC on sub/binary.bin and leaves its packed data intact, so the failure
        // shows after decoding.
        members[2].crc = 0;
        std::unique_ptr<relic::Archive> holder;
        auto& a = open_ok(holder, acewriter::archive(members));
        CallLogSink sink;
        // Out of order and with an index past the end: the log below shows the members opened in
        // archive order and no call for 99.
        const size_t want[] = {4, 2, 1, 99};
        auto r = a.extract_batch(want, std::nullopt, sink);
        ASSERT_FALSE(r);
        // The batch as a whole returns the error of member 2 even though members 1 and 4 came out
        // complete.
        EXPECT_EQ(r.error().tag(), Error::Tag::Crc);
        // There is no continue after the failed item 2: the sink is asked after a success and not
        // after an error.
        EXPECT_EQ(sink.calls, (std::vector<std::string>{"open 1", "continue", "finish 1", "open 2",
                                                        "finish 2 " + Error::crc().display(), "open 4", "continue",
                                                        "finish 4"}));
        EXPECT_EQ(sink.outputs[1]->bytes, files[0].second);
        EXPECT_EQ(sink.outputs[4]->bytes, files[3].second);
    }
    // Solid: a single extract decodes the earlier members first; a corrupt one ends the run.
    {
        auto members = sample_members(1, true);
        std::unique_ptr<relic::Archive> holder;
        auto& a = open_ok(holder, acewriter::archive(members, 0x8000));
        EXPECT_EQ(reading::extract(a, 4), files[3].second);
        // The same damage as above, but members 3 and 4 now depend on the data of member 2.
        members[2].crc = 0;
        std::unique_ptr<relic::Archive> damaged;
        auto& b = open_ok(damaged, acewriter::archive(members, 0x8000));
        CallLogSink sink;
        const size_t want[] = {1, 2, 4};
        EXPECT_EQ(b.extract_batch(want, std::nullopt, sink).error().tag(), Error::Tag::Crc);
        // With member 2 as the last call, member 4 was not even opened.
        EXPECT_EQ(sink.calls.back(), "finish 2 " + Error::crc().display());
        // A false should_continue ends the run after reporting the member.
        CallLogSink stop;
        // Uses the undamaged archive a, so the refusal is the one thing that can end this run.
        stop.continues = 0;
        EXPECT_EQ(a.extract_batch(want, std::nullopt, stop).error().tag(), Error::Tag::Cancelled);
        // Item 1 is finished without an error text: the member itself is good, and the cancelling
        // shows in the batch result.
        EXPECT_EQ(stop.calls, (std::vector<std::string>{"open 1", "continue", "finish 1"}));
    }
    // Decoding a large member nobody receives still stops when the caller cancels.
    {
        // Member 1 needs this one as history, so asking for member 1 alone makes the reader decode
        // all of it first.
        const auto big = testkit::text_bytes(300000, 4);
        std::unique_ptr<relic::Archive> holder;
        auto& a = open_ok(holder, acewriter::archive({acewriter::file("big", big, 1, {}, true),
                                                      acewriter::file("small", bytes_of("x"), 1, big, true)}));
        CallLogSink cancel;
        cancel.keep_going_limit = 0;
        const size_t last[] = {1};
        EXPECT_EQ(a.extract_batch(last, std::nullopt, cancel).error().tag(), Error::Tag::Cancelled);
        // The run ended inside the unrequested member, before a writer was opened or an item
        // finished.
        EXPECT_TRUE(cancel.calls.empty());
    }
}

TEST(AceArchive, FindsTheMainHeaderBehindPrefixes) {
    const auto body = acewriter::archive({acewriter::file("a.txt", bytes_of("alpha"), 1)});
    auto with_prefix = [&](std::vector<uint8_t> prefix) {
        prefix.insert(prefix.end(), body.begin(), body.end());
        return prefix;
    };
    // A stray signature with a plausible type and size but a wrong CRC, then the real header.
    std::vector<uint8_t> stray = testkit::random_bytes(5000, 7);
    const auto fake = acewriter::main_header();
    // Puts a complete main header at offset 100; the flip below spoils its stored CRC and leaves
    // the signature readable, so the search has to reject it and go on.
    std::copy(fake.begin(), fake.end(), stray.begin() + 100);
    stray[100] ^= 0xFF;
    struct Case {
        std::vector<uint8_t> image;
        bool opens;
    };
    // In the ACE layout the seven-byte signature ends 14 bytes into the main header. A prefix of
    // 0x80010 - 14 bytes puts that end at 0x80010 exactly, and the archive opens; with one more
    // byte it is not found. The last case cuts the header at 13 bytes, one short of the whole
    // signature.
    const Case cases[] = {
        {with_prefix(stray), true},
        {with_prefix(std::vector<uint8_t>(0x80010 - 14, 'x')), true},
        {with_prefix(std::vector<uint8_t>(0x80010 - 13, 'x')), false},
        {std::vector<uint8_t>(body.begin(), body.begin() + 13), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image.size());
        std::unique_ptr<relic::Archive> holder;
        auto opened = reading::open_bytes(Kind::Ace, c.image);
        if (!c.opens) {
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error().text(), "ACE main header not found");
            continue;
        }
        ASSERT_TRUE(opened) << opened.error().display();
        ASSERT_EQ((*opened)->entries().size(), 1u);
        EXPECT_EQ(reading::extract(**opened, 0), bytes_of("alpha"));
    }
}

// Walks the chain of headers through valid and damaged layouts. An image either opens with the
// given number of entries or is refused with an exact text.
TEST(AceArchive, HeaderWalkCases) {
    using acewriter::header_block;
    // Builds a block of another type whose flag 0x01 announces a size field of 3, followed by
    // three data bytes. The walker has to skip header and data to land on the next header.
    auto other = [](uint8_t type) {
        std::vector<uint8_t> d{type, 0x01, 0x00};
        if (type > 2) codecs::put_le64(d, 3);  // types above 2 have 8-byte sizes
        else codecs::put_le32(d, 3);
        auto b = header_block(d);
        b.insert(b.end(), {1, 2, 3});
        return b;
    };
    auto joined = [](std::vector<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const auto file = acewriter::file_header(acewriter::file("f.txt", bytes_of("data"), 0));
    auto wide = acewriter::file("w.txt", bytes_of("wide sizes"), 1);
    // Type 3 is a file header with 8-byte sizes, where the other members use 4-byte ones.
    wide.type = 3;
    auto odd = acewriter::file("odd", bytes_of("x"), 0);
    // Changed after the data was stored, so just the header names a technique that extraction does
    // not accept.
    odd.technique = 5;
    auto no_size = acewriter::file("n", bytes_of("x"), 0);
    // Clears the flag that says a size field is present.
    no_size.flags = 0;
    auto split = acewriter::file("s", bytes_of("x"), 0);
    // This flag marks a member continued in another volume; the main header's counterpart is
    // 0x0800, used in a case below.
    split.flags |= 0x2000;
    auto flipped = file;
    // Damages the stored CRC of a file header, and bad_crc does the same to a main header. The
    // first is reported as a CRC mismatch, while the second is not recognised as a main header at
    // all.
    flipped[1] ^= 1;
    auto bad_crc = acewriter::main_header();
    bad_crc[0] ^= 1;
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        std::string error;  // empty: opens
        size_t entries = 0;
    };
    // For the cut short case, the second copy ends in the four stored bytes of data, so removing
    // six takes two bytes off the header itself.
    const Case cases[] = {
        {"skipped types", joined({acewriter::main_header(), other(2), other(4), file, other(5)}), "", 1},
        {"main only", acewriter::main_header(), "", 0},
        {"wide sizes", joined({acewriter::main_header(), acewriter::file_header(wide)}), "", 1},
        {"duplicate main", joined({acewriter::main_header(), file, acewriter::main_header()}), "duplicate ACE main header"},
        {"no size", joined({acewriter::main_header(), acewriter::file_header(no_size)}), "ACE file header without size"},
        {"multi-volume member", joined({acewriter::main_header(), acewriter::file_header(split)}), "multi-volume ACE"},
        {"multi-volume main", acewriter::main_header(0x0800), "multi-volume ACE"},
        {"cut short", joined({acewriter::main_header(), file, std::vector<uint8_t>(file.begin(), file.end() - 6)}),
         "truncated ACE header"},
        {"file CRC", joined({acewriter::main_header(), flipped}), "ACE header CRC mismatch"},
        {"main CRC", bad_crc, "ACE main header not found"},
        {"technique 5", joined({acewriter::main_header(), acewriter::file_header(odd)}), "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto opened = reading::open_bytes(Kind::Ace, c.image);
        if (!c.error.empty()) {
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error().text(), c.error);
            continue;
        }
        ASSERT_TRUE(opened) << opened.error().display();
        auto& a = **opened;
        ASSERT_EQ(a.entries().size(), c.entries);
        if (c.entries == 0) {
            // An archive without entries is valid; the error appears when item 0 is asked for.
            EXPECT_EQ(reading::extract(a, 0).error().text(), "item index 0 out of range");
            continue;
        }
        auto got = reading::extract(a, 0);
        if (std::string(c.what) == "technique 5") {
            // Listing still works for the unknown technique and shows Stored, while extraction
            // refuses it by number.
            EXPECT_EQ(a.entries()[0].method, "Stored");
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().text(), "ACE compression method 5");
        } else {
            ASSERT_TRUE(got) << got.error().display();
        }
    }
}

// Runs one member's data through the blocked decoder.
relic::Result<std::vector<uint8_t>> decode_blocked(const std::vector<uint8_t>& packed, uint64_t unpacked) {
    // Treats the buffer as one whole member and starts with a new window, so nothing carries over
    // from one call to the next.
    codecs::io::MemoryReader in(packed);
    relic::ace::BitReader bits(in, packed.size());
    auto window = std::make_unique<relic::ace::Window>();
    codecs::io::VectorWriter out;
    uint64_t unchecked = 0;
    relic::ace::EntrySink sink(&out, unchecked, [] { return true; });
    // The full qualification picks the library function; this helper has the same name.
    auto r = relic::ace::decode_blocked(bits, unpacked, *window, sink);
    // On an error the partial output is dropped, so the corrupt-stream tests see the error alone.
    if (!r) return std::unexpected(r.error());
    return out.bytes;
}

// Symbol 283 switches the mode. value holds the mode byte and its parameters, most significant
// first, and bits says how many bits that takes; -1 means that no length code follows.
acewriter::Token mode_token(uint32_t value, unsigned bits) { return {283, value, bits, -1, true}; }

// Symbols 0 to 255 stand for the bytes themselves, so a literal needs no extra bits.
std::vector<acewriter::Token> literals(const std::vector<uint8_t>& data) {
    std::vector<acewriter::Token> t;
    for (uint8_t b : data) t.push_back({b, 0, 0, -1, false});
    return t;
}

TEST(AceDecoder, BlockedDeltaAndExeModes) {
    // Delta distance 3 over 10 bytes: collected 0..9 after the running sum, delivered by columns.
    {
        // 33 bits: the mode byte 1, eight bits of distance 3 and seventeen bits of length 10.
        auto tokens = std::vector<acewriter::Token>{mode_token(1u << 25 | 3u << 17 | 10u, 33)};
        auto body = literals({1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
        tokens.insert(tokens.end(), body.begin(), body.end());
        auto got = decode_blocked(acewriter::encode_tokens(tokens), 10);
        ASSERT_TRUE(got) << got.error().display();
        // Ten ones sum up to 1 to 10. Read with step 3, that gives positions 0, 3, 6, 9, then 1,
        // 4, 7, then 2, 5, 8.
        EXPECT_EQ(*got, (std::vector<uint8_t>{1, 4, 7, 10, 2, 5, 8, 3, 6, 9}));
    }
    // EXE variant 0: a 16-bit operand straddling the first 64 KiB chunk is held back and then
    // translated by its entry position; on the last chunk nothing waits.
    {
        std::vector<uint8_t> plain(70000, 0x90);
        const size_t at = 65534;  // 0xE8 and the operand's first byte end the first chunk
        plain[at] = 0xE8;
        codecs::set_le16(&plain[at + 1], 0x1234);
        plain[69996] = 0xE9;  // too close to the end to be translated
        std::vector<uint8_t> translated = plain;
        // What the packer stores: operand plus position, cut to 16 bits. 0x1234 + 65534 wraps to
        // 0x1232, and the decoder must subtract 65534 to get 0x1234 back.
        codecs::set_le16(&translated[at + 1], uint16_t(0x1234 + at));
        // Sixteen bits: mode 2, then the variant byte 0.
        auto tokens = std::vector<acewriter::Token>{mode_token(2u << 8 | 0u, 16)};
        auto body = literals(translated);
        tokens.insert(tokens.end(), body.begin(), body.end());
        auto got = decode_blocked(acewriter::encode_tokens(tokens), plain.size());
        ASSERT_TRUE(got) << got.error().display();
        EXPECT_EQ(*got, plain);
    }
    // A switch back to plain LZ77, then matches.
    {
        auto tokens = literals(bytes_of("abc"));
        tokens.push_back(mode_token(0, 8));
        tokens.push_back({261, 0, 0, 0, false});  // distance 2, length 2
        auto got = decode_blocked(acewriter::encode_tokens(tokens), 5);
        ASSERT_TRUE(got) << got.error().display();
        // After abc the match starts two bytes back and copies b and c.
        EXPECT_EQ(*got, bytes_of("abcbc"));
    }
}

TEST(AceDecoder, CorruptStreams) {
    struct Case {
        const char* what;
        std::vector<acewriter::Token> tokens;
        uint64_t unpacked;
        std::string error;
    };
    // Symbol 97 is the letter a, one byte of output. Distance 2 then points before it, and length
    // code 3 means five bytes where three are left. The delta block of length 0 delivers nothing,
    // so the decoder has to give up instead of looping.
    const Case cases[] = {
        {"distance reaches the start", {{97, 0, 0, -1, false}, {261, 0, 0, 0, false}}, 3,
         "ACE distance before start of data"},
        {"match past the size", {{97, 0, 0, -1, false}, {260, 0, 0, 3, false}}, 4, "ACE match exceeds file size"},
        {"delta distance 0", {mode_token(1u << 8, 16)}, 4, "zero ACE delta distance"},
        {"unknown mode", {mode_token(8, 8)}, 4, "unknown ACE block mode"},
        {"empty delta blocks", {mode_token(1u << 25 | 3u << 17, 33)}, 4, "ACE decoder made no progress"},
        {"stream ends", {{97, 0, 0, -1, false}}, 5000, "truncated ACE data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto got = decode_blocked(acewriter::encode_tokens(c.tokens), c.unpacked);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().text(), c.error);
    }
    // Repeat distance 256 with an empty history copies from distance 1.
    auto got = decode_blocked(acewriter::encode_tokens({{120, 0, 0, -1, false}, {256, 0, 0, 1, false}}), 4);
    ASSERT_TRUE(got) << got.error().display();
    // Length code 1 copies three bytes, so the single x (120) becomes four.
    EXPECT_EQ(*got, bytes_of("xxxx"));
}

TEST(AceDecoder, ReaderToleratesTwoWordsPastTheEnd) {
    // One full 32-bit word and a half: six bytes make two words, the second filled up with zeros.
    const std::vector<uint8_t> data{1, 2, 3, 4, 5, 6};
    codecs::io::MemoryReader in(data);
    relic::ace::BitReader bits(in, data.size());
    // Words are little-endian in the file, and bits are taken from the top of the word.
    EXPECT_EQ(bits.bits(32), 0x04030201u);
    EXPECT_EQ(bits.bits(16), 0u);  // the short last word, zero-padded above
    EXPECT_EQ(bits.bits(16), 0x0605u);
    // The first word past the end. Reading itself reports nothing; check tells afterwards whether
    // the reader went too far, here at the third such word.
    bits.bits(32);
    EXPECT_TRUE(bits.check());
    bits.bits(32);
    EXPECT_TRUE(bits.check());
    bits.bits(32);
    EXPECT_EQ(bits.check().error().text(), "truncated ACE data");
}

TEST(AceDecoder, TablesWithOneOrNoUsedSymbol) {
    relic::ace::huff::Table table;
    std::vector<uint8_t> one{0, 0, 3, 0};
    // A lone code of width 3 in a 4-bit table fills 1 << (4 - 3) = 2 slots, entries 0 and 1, while
    // the other 14 stay 0. An entry holds the width above bit 16 and the symbol below.
    ASSERT_TRUE(relic::ace::huff::build_table(one, 4, table));
    // Symbol 2 answers a 1-bit code, from the first half of the table only.
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(table.entries[i], i < 2 ? (1u << 16 | 2u) : 0u) << i;
    std::vector<uint8_t> none{0, 0, 0};
    ASSERT_TRUE(relic::ace::huff::build_table(none, 3, table));
    // With no symbol in use, each entry still has width 1, so a lookup consumes a bit.
    for (uint32_t e : table.entries) EXPECT_EQ(e >> 16, 1u);
    // Three codes of one bit cannot exist, since one bit tells just two apart.
    std::vector<uint8_t> over{1, 1, 1};
    EXPECT_EQ(relic::ace::huff::build_table(over, 3, table).error().text(), "oversubscribed Huffman tree");
    std::vector<uint8_t> tall{12, 12};
    EXPECT_EQ(relic::ace::huff::build_table(tall, 11, table).error().text(), "Huffman code too long");
}

using acewriter::ModeBits;
using acewriter::WordBitWriter;
namespace sound = acewriter::sound;
namespace picture = acewriter::picture;

constexpr ModeBits TO_PLAIN{0, 8};
constexpr ModeBits TO_PICTURE{7, 8};
// Sub-modes 0 to 3 are the modes 3 to 6, so sub-mode 2 is switched on with mode byte 5.
ModeBits to_sound(uint8_t submode) { return {3u + submode, 8}; }

// 16-bit little-endian stereo: two slow sines with a little noise, and a stretch of silence that
// the encoder codes as zero runs.
std::vector<uint8_t> pcm(size_t bytes, uint64_t seed) {
    const auto noise = testkit::random_bytes(bytes, seed);
    std::vector<uint8_t> out(bytes);
    // With an odd size the last byte belongs to no sample and stays 0.
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        const size_t frame = i / 4;
        const bool right = (i / 2) % 2;
        int v = int(9000 * std::sin(double(frame) / (right ? 23.0 : 37.0))) + noise[i] % 16 - 8;
        // Silences frames 3001 to 3999 of every 4000. The first silent frame starts at byte 12004,
        // so the 70001-byte inputs contain zero runs of this kind and the shorter ones do not.
        if (frame % 4000 > 3000) v = 0;
        codecs::set_le16(&out[i], uint16_t(int16_t(v)));
    }
    return out;
}

// Rows of interleaved planes: gradients that the planes share, plus noise.
std::vector<uint8_t> image(uint32_t width, uint32_t planes, size_t rows, uint64_t seed) {
    // width counts the bytes of a row over all planes, not the pixels.
    const auto noise = testkit::random_bytes(size_t(width) * rows, seed);
    std::vector<uint8_t> out(size_t(width) * rows);
    for (size_t y = 0; y < rows; ++y)
        for (size_t x = 0; x < width; ++x) {
            // With 3 planes, byte 7 is plane 1 of pixel 2. A width that is no multiple of planes
            // leaves the last pixel incomplete.
            const size_t pixel = x / planes, plane = x % planes;
            out[y * width + x] = uint8_t(pixel * 3 + y * 5 + plane * 40 + (pixel / 16) * (y / 8) + noise[y * width + x] % 5);
        }
    return out;
}

std::vector<uint8_t> joined(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(AceDecoder, SoundModesRoundTrip) {
    // Each sub-mode over more than one 64 KiB chunk, a size that is not a multiple of 4.
    for (uint8_t submode = 0; submode < 4; ++submode) {
        SCOPED_TRACE(int(submode));
        const auto data = pcm(70001, submode);
        WordBitWriter out;
        // A blocked member starts in LZ77 mode, so the first block must be the one that switches
        // to sound.
        acewriter::put_switch_from_lz77(out, to_sound(submode));
        // No closing switch is needed, as the decoder stops when it has the unpacked size.
        sound::put_section(out, submode, data);
        auto got = decode_blocked(out.finish(), data.size());
        ASSERT_TRUE(got) << got.error().display();
        EXPECT_TRUE(*got == data);
    }
    // Sound, back to LZ77 (whose match reaches into the samples in the window), then another
    // sub-mode from fresh channel models.
    const auto first = pcm(3001, 7), second = pcm(4000, 8);
    WordBitWriter out;
    acewriter::put_switch_from_lz77(out, to_sound(1));
    // put_section ends with the switch symbol and the mode bits for plain LZ77, so put_tokens can
    // follow directly.
    sound::put_section(out, 1, first, TO_PLAIN);
    acewriter::put_tokens(out, {{260, 0, 0, 1, false}, {283, to_sound(2).value, 8, -1, true}});  // distance 1, length 3
    sound::put_section(out, 2, second);
    auto got = decode_blocked(out.finish(), first.size() + 3 + second.size());
    ASSERT_TRUE(got) << got.error().display();
    // Distance 1 repeats the last sound byte three times, which works if the samples went into the
    // LZ77 window.
    EXPECT_TRUE(*got == joined({first, std::vector<uint8_t>(3, first.back()), second}));
}

TEST(AceDecoder, SoundSymbolVectors) {
    struct Case {
        const char* what;
        uint8_t submode;
        // A symbol names its table as 3 times the channel plus 0, 1 or 2, so table 3 is the first
        // one of channel 1.
        std::vector<sound::Symbol> symbols;  // the last one a switch to LZ77 when trailing is set
        std::string trailing;                // LZ77 literals after the switch
        std::vector<uint8_t> expected;
    };
    // The expected bytes come from hand-written symbols and not from sound::Model. In sub-mode 1
    // the channels alternate: channel 0 goes 1, 2 and channel 1 goes 2, 4. Sub-mode 3 visits
    // channels 1, 0, 2, 0, so channel 0 goes 2, 4. With so few samples the predictor's
    // coefficients are still 0, and a delta adds to the channel's last sample.
    const Case cases[] = {
        // Symbol 5 is a run of six zero samples, 0 a run of one; after a run the next symbol comes
        // from the channel's third table and is the value itself (10: delta 5). The switch symbol
        // ends the chunk with the samples decoded so far.
        {"run of six", 0, {{0, 5}, {2, 10}, {0, sound::SWITCH}}, "x", {0, 0, 0, 0, 0, 0, 5, 'x'}},
        {"run of one", 0, {{0, 0}, {2, 10}, {0, sound::SWITCH}}, "x", {0, 5, 'x'}},
        // Values 34, 36, 38 are deltas 1, 2, 3; each channel has its own tables and last sample.
        {"sub-mode 1 alternates", 1, {{0, 34}, {3, 36}, {0, 34}, {3, 36}}, "", {1, 2, 2, 4}},
        {"sub-mode 3 leads with channel 1", 3, {{3, 34}, {0, 36}, {6, 38}, {0, 36}}, "", {1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WordBitWriter out;
        acewriter::put_switch_from_lz77(out, to_sound(c.submode));
        sound::put_blocks(out, sound::channels_of(c.submode), c.symbols);
        if (!c.trailing.empty()) {
            // put_blocks writes the switch symbol alone; the mode bits the decoder reads after it
            // must come next.
            out.put(TO_PLAIN.value, TO_PLAIN.bits);
            acewriter::put_tokens(out, literals(bytes_of(c.trailing)));
        }
        auto got = decode_blocked(out.finish(), c.expected.size());
        ASSERT_TRUE(got) << got.error().display();
        EXPECT_EQ(*got, c.expected);
    }
}

TEST(AceDecoder, PictureModeRoundTrip) {
    struct Case {
        uint32_t width, planes;
        // The entry for plane 0 is overridden with 0 by the encoder, and missing entries count as
        // 0.
        std::vector<uint8_t> producers;
        size_t rows;
    };
    // 37 bytes over 3 planes leave one byte beyond 12 whole pixels. A width of 30000 is written as
    // the remainder 1328 and seven continuation bits of 4096, and its third row runs across the 64
    // KiB mark.
    const Case cases[] = {
        {37, 3, {0, 1, 2}, 40},
        {16, 4, {0, 2, 1, 0}, 30},
        {4096, 4, {0, 1, 1, 1}, 3},  // each dimension takes a continuation bit
        {30000, 1, {}, 3},           // rows held over across 64 KiB chunks
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        const auto data = image(c.width, c.planes, c.rows, c.width);
        WordBitWriter out;
        acewriter::put_switch_from_lz77(out, TO_PICTURE);
        // The contexts and the row above build up inside the encoder, so a picture with its own
        // header needs its own instance.
        picture::Encoder enc(c.width, c.planes, c.producers);
        enc.put_header(out);
        enc.put_rows(out, data);
        auto got = decode_blocked(out.finish(), data.size());
        ASSERT_TRUE(got) << got.error().display();
        EXPECT_TRUE(*got == data);
    }
    // A picture, LZ77, a second picture of other dimensions (the row buffers kept from the first
    // must start cleared), and a switch to picture mode while in it, which keeps the model and
    // reads no header.
    const auto wide = image(40, 4, 12, 1), narrow = image(17, 1, 10, 2), more = image(17, 1, 6, 3);
    WordBitWriter out;
    acewriter::put_switch_from_lz77(out, TO_PICTURE);
    picture::Encoder first(40, 4, {0, 1, 2, 1});
    first.put_header(out);
    first.put_rows(out, wide);
    // Writes the 0 bit that stands where the next row's 1 would be, then the mode bits.
    picture::Encoder::put_switch(out, TO_PLAIN);
    acewriter::put_tokens(out, {{'q', 0, 0, -1, false}, {283, TO_PICTURE.value, 8, -1, true}});
    picture::Encoder second(17, 1, {});
    second.put_header(out);
    second.put_rows(out, narrow);
    // The same encoder goes on after this switch, as its contexts and last row have to match what
    // the decoder kept.
    picture::Encoder::put_switch(out, TO_PICTURE);
    second.put_rows(out, more);
    auto got = decode_blocked(out.finish(), wide.size() + 1 + narrow.size() + more.size());
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_TRUE(*got == joined({wide, bytes_of("q"), narrow, more}));
}

// Three planes of a 6-byte row walk 0, 3 then 1, 4 then 2, 5; plane 0 has its own contexts, so
// plane 1 starts from fresh ones. Residuals 1..5 over predictions of 0; at x = 5 the context last
// used at x = 4 has learnt to predict from the left neighbour (5), so residual 1 gives 6.
TEST(AceDecoder, PictureWalksPlanesInTurn) {
    WordBitWriter out;
    acewriter::put_switch_from_lz77(out, TO_PICTURE);
    out.put(6, 12), out.put(0, 1), out.put(3, 2), out.put(0, 1);  // width 6, 3 planes
    out.put(1, 1);  // a row
    // A residual is written as the low k bits of r, then r >> k ones and a closing 0: r = 8 with k
    // = 3 is 000, 1, 0 and r = 10 with k = 2 is 10, 11, 0. k is the bit length of sum / count: 4 /
    // 1 in a fresh context gives 3, and (4 + 3) / 2 = 3 after a residual of 3 gives 2. The two-bit
    // zeros are the producers of planes 1 and 2.
    for (auto [value, bits] : std::initializer_list<std::pair<uint32_t, unsigned>>{
             {0b0100, 4}, {0b1000, 4},                 // plane 0: r = 2, 4 (k = 3)
             {0, 2}, {0b1100, 4}, {0b00010, 5},        // plane 1: r = 6, 8 (k = 3)
             {0, 2}, {0b10110, 5}, {0b0100, 4}})       // plane 2: r = 10 (k = 2), 2 (k = 3)
        out.put(value, bits);
    auto got = decode_blocked(out.finish(), 6);
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(*got, (std::vector<uint8_t>{1, 3, 5, 2, 4, 6}));
}

TEST(AceDecoder, CorruptSoundAndPictureStreams) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, unsigned>> bits;  // after the switch into the mode
        ModeBits mode;
        uint64_t unpacked;
        std::string error;
    };
    // In the producer case a row of two planes starts, plane 0 codes its one byte as residual 0 in
    // four bits, and the two bits for plane 1 read 3, beyond the known 0 to 2. The row that ends
    // early is 3 * 4096 = 12288 bytes wide and has no data after its start bit.
    const Case cases[] = {
        {"width 0", {{0, 12}, {0, 1}, {1, 2}, {0, 1}}, TO_PICTURE, 4, "invalid ACE picture dimensions"},
        {"no planes", {{4, 12}, {0, 1}, {0, 2}, {0, 1}}, TO_PICTURE, 4, "invalid ACE picture dimensions"},
        {"producer 3", {{2, 12}, {0, 1}, {2, 2}, {0, 1}, {1, 1}, {0, 4}, {3, 2}}, TO_PICTURE, 4,
         "invalid ACE picture producer"},
        {"row ends early", {{0, 12}, {1, 1}, {1, 1}, {1, 1}, {0, 1}, {1, 2}, {0, 1}, {1, 1}}, TO_PICTURE, 20000,
         "truncated ACE data"},
        {"no sound tables", {}, to_sound(2), 100, "truncated ACE data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WordBitWriter out;
        acewriter::put_switch_from_lz77(out, c.mode);
        // Written raw and not through the encoders, which would produce valid streams.
        for (auto [value, n] : c.bits) out.put(value, n);
        auto got = decode_blocked(out.finish(), c.unpacked);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().text(), c.error);
    }
}

}  // namespace
