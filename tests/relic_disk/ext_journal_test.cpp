// The jbd2 replay over journals debugfs wrote (checksums v3, a revoke in the second transaction),
// as they are and patched: a torn commit ends the log, a damaged logged block fails, fast commits
// and a clean journal replay nothing.
#include <gtest/gtest.h>

#include <set>

#include "codecs/bytes.hpp"
#include "codecs/checksum.hpp"
#include "disk_support.hpp"
#include "relic/ext/journal.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::sh_quote;

// Has debugfs write a real ext4 journal, replays it through replay_journal and checks which blocks
// the overlay holds, or which error comes back. make_journal yields the journal's bytes, each case
// patches its own copy, and replay serves that copy block by block. The patches use fixed block
// positions, so the test first checks that the log has the expected layout. BLOCK has to match the
// block size given to mke2fs.
constexpr size_t BLOCK = 1024;

struct Journal {
    std::vector<uint8_t> bytes;
    uint64_t first = 0;  // the file's first block: rewritten, the next revoked, the one after rewritten
};

Journal make_journal(const testkit::TempDir& tmp) {
    fs::create_directories(tmp / "tree");
    testkit::write_file(tmp / "tree" / "data", testkit::random_bytes(3 * BLOCK, 1));
    const auto img = (tmp / "j.img").string();
    disks::must("mke2fs -q -F -t ext4 -b 1024 -J size=1 -d " + sh_quote((tmp / "tree").string()) + " " + sh_quote(img) + " 4M");
    Journal j;
    auto blocks = testkit::run("debugfs -R 'blocks /data' " + sh_quote(img) + " 2>/dev/null");
    // Only the leading number is parsed, the first of the file's three blocks; the other two
    // targets are derived from it as first + 1 and first + 2.
    j.first = std::stoull(blocks.out);
    testkit::write_file(tmp / "pair", testkit::random_bytes(2 * BLOCK, 2));
    testkit::write_file(tmp / "single", testkit::random_bytes(BLOCK, 3));
    // The first transaction writes both blocks of pair; the second revokes the latter of them and
    // writes single to the block after it.
    const std::string commands = "jo -c\njw -b " + std::to_string(j.first) + "," + std::to_string(j.first + 1) + " " +
                                 (tmp / "pair").string() + "\njw -r " + std::to_string(j.first + 1) + " -b " +
                                 std::to_string(j.first + 2) + " " + (tmp / "single").string() + "\njc\n";
    disks::must("printf '%s' " + sh_quote(commands) + " | debugfs -w -f - " + sh_quote(img) + " >/dev/null 2>&1");
    // Inode 8 is the ext journal, dumped once the transactions are in it.
    disks::must("debugfs -R " + sh_quote("dump <8> " + (tmp / "journal").string()) + " " + sh_quote(img) + " >/dev/null 2>&1");
    j.bytes = testkit::read_file(tmp / "journal");
    return j;
}

relic::Result<relic::ext::BlockOverlay> replay(const std::vector<uint8_t>& journal) {
    const relic::ext::JournalBlockReader read = [&](uint64_t n, std::span<uint8_t> out) -> relic::Result<void> {
        // A read past the end becomes an error and not a copy beyond the buffer.
        if ((n + 1) * BLOCK > journal.size()) return std::unexpected(relic::Error::unsupported("past the journal"));
        std::copy_n(journal.begin() + ptrdiff_t(n * BLOCK), BLOCK, out.begin());
        return {};
    };
    return relic::ext::replay_journal(read, BLOCK, journal.size() / BLOCK);
}

// jbd2's crc32c: seeded with ~0 and not inverted at the end.
void reseal_superblock(std::vector<uint8_t>& j) {
    // The checksum is taken with its own field as zero, so the old value has to be cleared first.
    codecs::set_be32(j.data() + 0xFC, 0);
    codecs::set_be32(j.data() + 0xFC, ~codecs::crc32c(std::span<const uint8_t>(j.data(), 1024)));
}

TEST(ExtJournal, ReplaysCommittedTransactionsOnly) {
    TESTKIT_REQUIRE_TOOL("debugfs");
    testkit::TempDir tmp;
    const Journal journal = make_journal(tmp);
    // The log as debugfs lays it out: descriptor, two blocks, commit; descriptor, block, revoke, commit.
    for (size_t at : {1, 4, 5, 7, 8}) ASSERT_EQ(codecs::be32(journal.bytes.data() + at * BLOCK), 0xC03B3998u) << at;
    const uint64_t b = journal.first;
    auto patched = [&](auto f) {
        auto bytes = journal.bytes;
        f(bytes);
        return bytes;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::set<uint64_t> replayed;
        const char* error;
    };
    // Losing the second commit also loses its revoke, so b + 1 is replayed again and b + 2 is not.
    // Superblock patches are resealed so that the checksum does not fail before the field under
    // test; the checksum case leaves that out on purpose. A start of 0 at byte 28 marks a clean
    // journal.
    const Case cases[] = {
        {"intact: the revoked block stays as it was", journal.bytes, {b, b + 2}, nullptr},
        {"torn second commit", patched([](auto& j) { j[8 * BLOCK + 40] ^= 1; }), {b, b + 1}, nullptr},
        {"damaged first descriptor", patched([](auto& j) { j[1 * BLOCK + 100] ^= 1; }), {}, nullptr},
        {"damaged logged block", patched([](auto& j) { j[2 * BLOCK + 5] ^= 1; }), {}, "unsupported: ext: journal: block checksum mismatch"},
        {"clean", patched([](auto& j) { codecs::set_be32(j.data() + 28, 0); reseal_superblock(j); }), {}, nullptr},
        {"fast commits", patched([](auto& j) { j[43] |= 0x20; reseal_superblock(j); }), {},
         "unsupported: ext: journal: fast commits are not supported"},
        {"superblock checksum", patched([](auto& j) { j[33] ^= 1; }), {}, "unsupported: ext: journal: superblock checksum mismatch"},
        {"log longer than the journal", patched([](auto& j) { codecs::set_be32(j.data() + 16, 1u << 30); reseal_superblock(j); }), {},
         "unsupported: ext: journal: bad superblock"},
    };
    for (const auto& c : cases) {
        auto overlay = replay(c.bytes);
        if (c.error) {
            ASSERT_FALSE(overlay) << c.what;
            EXPECT_EQ(overlay.error().display(), c.error) << c.what;
            continue;
        }
        ASSERT_TRUE(overlay) << c.what << ": " << overlay.error().display();
        std::set<uint64_t> targets;
        for (const auto& [block, bytes] : *overlay) {
            targets.insert(block);
            EXPECT_EQ(bytes.size(), BLOCK);
        }
        // Comparing whole sets catches a block replayed in excess as well as a missing one.
        EXPECT_EQ(targets, c.replayed) << c.what;
    }
}

}  // namespace
