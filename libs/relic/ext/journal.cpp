/*
 * Turns the log of a jbd2 journal into a map from file-system block numbers to their new contents.
 * Replay::run reads the superblock first, because the limits, feature bits and checksum seed found
 * there decide how the later blocks are parsed. scan() then walks the log and collects the
 * committed transactions with the positions of their logged blocks, and replay() reads those
 * blocks and leaves out revoked ones. The superblock and scan() share buf_, which holds the block
 * being parsed, while replay() reads into buffers of its own. Journal fields are big-endian.
 */
#include "relic/ext/journal.hpp"

#include <ext2fs/ext2fs.h>

#include <map>
#include <vector>

#include "codecs/bytes.hpp"
#include "codecs/try.hpp"

namespace relic::ext {

namespace {

constexpr uint32_t MAGIC = 0xC03B3998;
enum BlockType : uint32_t { DESCRIPTOR = 1, COMMIT = 2, SUPERBLOCK_V1 = 3, SUPERBLOCK_V2 = 4, REVOKE = 5 };
enum Incompat : uint32_t { REVOKE_RECORDS = 0x1, BITS64 = 0x2, ASYNC_COMMIT = 0x4, CSUM_V2 = 0x8, CSUM_V3 = 0x10, FAST_COMMIT = 0x20 };
constexpr uint32_t KNOWN_INCOMPAT = REVOKE_RECORDS | BITS64 | ASYNC_COMMIT | CSUM_V2 | CSUM_V3 | FAST_COMMIT;
enum TagFlag : uint32_t { ESCAPED = 1, SAME_UUID = 2, LAST_TAG = 8 };
constexpr uint8_t CRC32C_CHECKSUM = 4;
constexpr size_t HEADER = 12;
constexpr size_t REVOKE_HEADER = 16;
constexpr size_t SUPERBLOCK_BYTES = 1024;
constexpr size_t SUPERBLOCK_CHECKSUM_AT = 0xFC;
constexpr size_t TAIL = 4;  // the checksum at the end of descriptor and revoke blocks
constexpr size_t UUID_BYTES = 16;

Error journal_error(const std::string& what) { return Error::unsupported("ext: journal: " + what); }

uint32_t crc32c(uint32_t seed, std::span<const uint8_t> bytes) {
    return ext2fs_crc32c_le(seed, bytes.data(), bytes.size());
}

// One logged block: where it belongs in the file system and where its copy lies in the log.
// read_tags() fills in the rest, and scan() adds the position.
struct Tag {
    uint64_t target = 0;
    uint64_t position = 0;  // of the logged copy, in the journal
    uint32_t flags = 0;
    uint32_t checksum = 0;
};

struct Transaction {
    uint32_t sequence = 0;
    std::vector<Tag> tags;
    std::vector<uint64_t> revoked;
};

// Holds the state of a single replay. It keeps a reference to the block reader, which must outlive
// it.
class Replay {
public:
    Replay(const JournalBlockReader& read, uint32_t block_size) : read_(read), block_(block_size), buf_(block_size) {}

    Result<BlockOverlay> run(uint64_t journal_blocks) {
        // parse_superblock() reads and checksums the first 1024 bytes of buf_, so a smaller block
        // would be overrun.
        if (block_ < SUPERBLOCK_BYTES) return std::unexpected(journal_error("block size too small"));
        ZK_CHECK(read_(0, buf_));
        ZK_CHECK(parse_superblock(journal_blocks));
        if (start_ == 0) return BlockOverlay();  // clean: nothing to replay
        // Checked only after the test for a clean journal, so a file system that merely has the
        // feature on still opens when nothing is pending.
        if (incompat_ & FAST_COMMIT) return std::unexpected(journal_error("fast commits are not supported"));
        ZK_TRY(committed, scan());
        return replay(committed);
    }

private:
    bool has(uint32_t feature) const { return (incompat_ & feature) != 0; }
    bool checksummed() const { return has(CSUM_V2) || has(CSUM_V3); }

    Result<void> parse_superblock(uint64_t journal_blocks) {
        const uint8_t* p = buf_.data();
        const uint32_t type = codecs::be32(p + 4);
        if (codecs::be32(p) != MAGIC || (type != SUPERBLOCK_V1 && type != SUPERBLOCK_V2))
            return std::unexpected(journal_error("bad superblock"));
        // Each logged copy replaces exactly one file-system block, so the two sizes have to agree.
        if (codecs::be32(p + 12) != block_) return std::unexpected(journal_error("block size differs from the file system's"));
        maxlen_ = codecs::be32(p + 16);
        first_ = codecs::be32(p + 20);
        sequence_ = codecs::be32(p + 24);
        start_ = codecs::be32(p + 28);
        // A version 1 superblock is taken to have no features: incompat_ stays 0, which means
        // short tags, 32-bit block numbers and no checksums.
        if (type == SUPERBLOCK_V2) {
            incompat_ = codecs::be32(p + 40);
            if (incompat_ & ~KNOWN_INCOMPAT) return std::unexpected(journal_error("unknown features"));
        }
        // Block 0 is the superblock, so the log starts at 1 or later. These bounds keep wrap()
        // inside the journal and the log at least one block long.
        if (maxlen_ > journal_blocks || first_ == 0 || first_ >= maxlen_)
            return std::unexpected(journal_error("bad superblock"));
        if (start_ != 0 && (start_ < first_ || start_ >= maxlen_)) return std::unexpected(journal_error("bad superblock"));
        if (checksummed()) {
            if (p[80] != CRC32C_CHECKSUM) return std::unexpected(journal_error("unknown checksum type"));
            // The checksum is taken with its own field zeroed, and a copy leaves buf_ as it was
            // read.
            std::vector<uint8_t> copy(p, p + SUPERBLOCK_BYTES);
            codecs::set_be32(copy.data() + SUPERBLOCK_CHECKSUM_AT, 0);
            if (crc32c(~0u, copy) != codecs::be32(p + SUPERBLOCK_CHECKSUM_AT))
                return std::unexpected(journal_error("superblock checksum mismatch"));
            // The journal's UUID seeds the later checksums, so a block from another journal does
            // not match.
            seed_ = crc32c(~0u, std::span<const uint8_t>(p + 48, UUID_BYTES));
        }
        return {};
    }

    // The log is a ring from first_ up to maxlen_. With first_ 1 and maxlen_ 1024, position 1024
    // becomes 1.
    uint64_t wrap(uint64_t position) const { return position >= maxlen_ ? position - maxlen_ + first_ : position; }

    // Without CSUM_V3 a tag takes 8 bytes, plus 4 for the high half of the block number and 2 for
    // CSUM_V2, so 14 with both.
    size_t tag_bytes() const {
        if (has(CSUM_V3)) return 16;
        return 8 + (has(BITS64) ? 4 : 0) + (has(CSUM_V2) ? 2 : 0);
    }

    // Checksums over a whole block with its checksum field zeroed.
    bool block_checksum_ok(size_t field) {
        const uint32_t stored = codecs::be32(buf_.data() + field);
        codecs::set_be32(buf_.data() + field, 0);
        const bool ok = crc32c(seed_, buf_) == stored;
        // Putting the stored value back leaves buf_ unchanged for the parsing that follows.
        codecs::set_be32(buf_.data() + field, stored);
        return ok;
    }

    // Walks the log from its start while blocks carry the expected sequence: the transactions up to
    // the last whose commit block is intact. Anything after is a transaction never committed.
    Result<std::vector<Transaction>> scan() {
        std::vector<Transaction> committed;
        // Gathers tags and revocations until a commit block moves it to the list. What it still
        // holds when the walk ends is dropped.
        Transaction open{sequence_, {}, {}};
        uint64_t position = start_;
        const uint64_t log_length = maxlen_ - first_;
        // Counting the blocks walked, data blocks included, limits the walk to one lap of the
        // ring, however the log's contents look.
        for (uint64_t walked = 0; walked < log_length; ++walked, position = wrap(position + 1)) {
            ZK_CHECK(read_(position, buf_));
            const uint8_t* p = buf_.data();
            // Blocks left from an earlier lap carry another sequence number, so they end the walk
            // just as a block without the magic does.
            if (codecs::be32(p) != MAGIC || codecs::be32(p + 8) != open.sequence) break;
            const uint32_t type = codecs::be32(p + 4);
            if (type == DESCRIPTOR) {
                if (checksummed() && !block_checksum_ok(block_ - TAIL)) break;
                // A transaction may have several descriptor blocks, so only the tags added by this
                // one get positions here.
                const size_t first_tag = open.tags.size();
                read_tags(open);
                // Logged copies follow their descriptor in tag order. For a descriptor at 10 with
                // three tags they are at 11, 12 and 13, and the outer loop then steps to 14.
                for (size_t i = first_tag; i < open.tags.size() && walked < log_length; ++i) {
                    position = wrap(position + 1);
                    ++walked;
                    open.tags[i].position = position;
                }
                if (walked >= log_length) break;
            } else if (type == COMMIT) {
                // A commit block keeps its checksum at offset 16, not in the last four bytes as
                // the other two types do. If it fails, its transaction counts as uncommitted.
                if (checksummed() && !block_checksum_ok(16)) break;
                const uint32_t next = open.sequence + 1;
                committed.push_back(std::move(open));
                open = Transaction{next, {}, {}};
            } else if (type == REVOKE) {
                if (checksummed() && !block_checksum_ok(block_ - TAIL)) break;
                read_revoked(open);
            } else {
                break;
            }
        }
        return committed;
    }

    void read_tags(Transaction& t) const {
        const uint8_t* p = buf_.data();
        const size_t limit = block_ - (checksummed() ? TAIL : 0);
        const size_t size = tag_bytes();
        for (size_t at = HEADER; at + size <= limit;) {
            Tag tag;
            tag.target = codecs::be32(p + at);
            if (has(CSUM_V3)) {
                tag.flags = codecs::be32(p + at + 4);
                tag.target |= uint64_t(codecs::be32(p + at + 8)) << 32;
                tag.checksum = codecs::be32(p + at + 12);
            } else {
                tag.checksum = codecs::be16(p + at + 4);
                tag.flags = codecs::be16(p + at + 6);
                if (has(BITS64)) tag.target |= uint64_t(codecs::be32(p + at + 8)) << 32;
            }
            // Without BITS64 block numbers have 32 bits, so the high word a CSUM_V3 tag has room
            // for is ignored.
            if (!has(BITS64)) tag.target &= 0xFFFFFFFF;
            // Unless SAME_UUID is set, a 16-byte UUID follows the tag. With 8-byte tags, a first
            // tag at 12 without the flag puts the second at 36, and a second with the flag puts
            // the third at 44.
            at += size + ((tag.flags & SAME_UUID) ? 0 : UUID_BYTES);
            t.tags.push_back(tag);
            if (tag.flags & LAST_TAG) break;
        }
    }

    void read_revoked(Transaction& t) const {
        const uint8_t* p = buf_.data();
        const size_t limit = block_ - (checksummed() ? TAIL : 0);
        // The field counts used bytes from the start of the block, header included: 24 with 4-byte
        // records means two records, at 16 and 20. The cap keeps a damaged count inside the block.
        const size_t used = std::min<size_t>(codecs::be32(p + HEADER), limit);
        const size_t record = has(BITS64) ? 8 : 4;
        for (size_t at = REVOKE_HEADER; at + record <= used; at += record)
            t.revoked.push_back(record == 8 ? codecs::be64(p + at) : codecs::be32(p + at));
    }

    // A block revoked by a transaction is not replayed from that transaction or any before it.
    Result<BlockOverlay> replay(const std::vector<Transaction>& committed) {
        std::map<uint64_t, uint32_t> revoked_until;
        // Transactions are in log order, so each block ends up with the last one that revoked it.
        for (const auto& t : committed)
            for (uint64_t block : t.revoked) revoked_until[block] = t.sequence;
        BlockOverlay overlay;
        for (const auto& t : committed) {
            for (const Tag& tag : t.tags) {
                auto r = revoked_until.find(tag.target);
                // The signed difference stays right when sequence numbers wrap: a revocation in 2
                // still covers transaction 0xFFFFFFFF, as the difference is 3. One in 5 does not
                // cover 6, as it is -1.
                if (r != revoked_until.end() && int32_t(r->second - t.sequence) >= 0) continue;
                std::vector<uint8_t> data(block_);
                ZK_CHECK(read_(tag.position, data));
                if (checksummed() && !tag_checksum_ok(tag, t.sequence, data))
                    return std::unexpected(journal_error("block checksum mismatch"));
                // A block that began with the journal's magic was logged with those bytes zeroed,
                // so as not to pass for a journal block. They go back only after the checksum,
                // which covers the logged form.
                if (tag.flags & ESCAPED) codecs::set_be32(data.data(), MAGIC);
                // A later transaction replaces the copy from an earlier one, so the newest
                // committed contents win.
                overlay[tag.target] = std::move(data);
            }
        }
        return overlay;
    }

    bool tag_checksum_ok(const Tag& tag, uint32_t sequence, std::span<const uint8_t> data) const {
        uint8_t seq[4];
        codecs::set_be32(seq, sequence);
        // Mixing in the sequence number ties the copy to its transaction. CSUM_V3 tags hold the
        // whole sum, CSUM_V2 tags only its low 16 bits.
        const uint32_t sum = crc32c(crc32c(seed_, seq), data);
        return has(CSUM_V3) ? sum == tag.checksum : (sum & 0xFFFF) == tag.checksum;
    }

    const JournalBlockReader& read_;
    const uint32_t block_;
    std::vector<uint8_t> buf_;
    uint32_t maxlen_ = 0;
    uint32_t first_ = 0;
    uint32_t sequence_ = 0;
    uint32_t start_ = 0;
    uint32_t incompat_ = 0;
    uint32_t seed_ = 0;
};

}  // namespace

Result<BlockOverlay> replay_journal(const JournalBlockReader& read, uint32_t block_size, uint64_t journal_blocks) {
    return Replay(read, block_size).run(journal_blocks);
}

}  // namespace relic::ext
