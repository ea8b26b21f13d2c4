/*
 * Turns the header chain of an archive into a list of files, the places of their packed data and
 * an optional comment, without unpacking anything. For the newer family, parse_rar15() walks from
 * block to block: HeaderReader fetches, decrypts and checks one block, parse_file_header() decodes
 * file and service blocks, and the data size gives the next position. Encryption is switched on
 * only after the plain main header has been read. parse_rar13() handles the older, simpler layout
 * on its own. In both, the file and data lists grow together, so equal indexes belong to the same
 * entry.
 */
#include "containers/rar/v4/headers.hpp"

#include <map>
#include <memory>

#include "codecs/bytes.hpp"
#include "codecs/utf8.hpp"
#include "containers/rar/v4/crc.hpp"
#include "containers/rar/v4/crypt.hpp"

namespace containers::rar::v4 {
namespace {

// Block types and flags of RAR 1.5-4.
constexpr uint8_t kMainHead = 0x73, kFileHead = 0x74, kCommentHead = 0x75, kOldSubHead = 0x77, kServiceHead = 0x7a,
                  kEndHead = 0x7b;
constexpr uint16_t kMainVolume = 0x01, kMainComment = 0x02, kMainLock = 0x04, kMainSolid = 0x08,
                   kMainRecovery = 0x40, kMainPassword = 0x80, kMainFirstVolume = 0x100;
constexpr uint16_t kFileSplitBefore = 0x01, kFileSplitAfter = 0x02, kFilePassword = 0x04, kFileSolid = 0x10,
                   kFileDirectory = 0xe0, kFileLarge = 0x100, kFileUnicode = 0x200, kFileSalt = 0x400,
                   kFileExtTime = 0x1000;
// Marks a block with data behind its header; the 32-bit data size then follows the base fields.
constexpr uint16_t kLongBlock = 0x8000;
constexpr uint16_t kEndNextVolume = 0x01;
// The fields common to all blocks: checksum (2 bytes), type (1), flags (2) and header size (2).
constexpr size_t kBaseSize = 7;

// Reads the extended-time block: the modification time's extra precision (the other times are
// read past). False when the block runs past the header.
bool read_ext_time(codecs::ByteCursor& b, DosTime& mtime) {
    auto flags = b.le16();
    if (!flags) return false;
    for (int t = 0; t < 4; ++t) {
        // Four bits per time, the modification time in the highest. Bit 3 says the time is
        // present, bit 2 adds a second, and the low two bits count the extra precision bytes.
        unsigned mode = (*flags >> ((3 - t) * 4)) & 0xf;
        if (!(mode & 8)) continue;
        // The times other than the first carry their own 4-byte DOS value, which has to be skipped
        // to reach the precision bytes.
        if (t != 0 && !b.skip(4)) return false;
        unsigned count = mode & 3;
        auto bytes = b.bytes(count);
        if (!bytes) return false;
        uint32_t rem = 0;
        // Missing bytes are the low ones, so what is there lands at the top of 24 bits: the two
        // bytes 0x34, 0x12 give 0x123400, or about 0.119 seconds in units of 100 ns.
        for (unsigned j = 0; j < count; ++j) rem |= uint32_t((*bytes)[j]) << ((j + 3 - count) * 8);
        if (t == 0) {
            mtime.extra_second = (mode & 4) != 0;
            // 24 bits can hold more than a second, so the value is capped just below one.
            mtime.hundred_ns = rem > 9999999 ? 9999999 : rem;
        }
    }
    return true;
}

// One block as read from the archive. The header includes the seven base bytes and has its
// encryption padding removed, so offsets into it are the same for plain and encrypted archives.
struct RawBlock {
    std::vector<uint8_t> header;  // the whole header, decrypted
    uint64_t data_offset = 0;     // first byte after the header
    uint8_t type = 0;
    uint16_t flags = 0;
    // False for a file or service header whose checksum failed: its fields may be damaged.
    bool checksum_ok = true;
};

// Reads the headers of one archive, decrypting them when the main header says so.
class HeaderReader {
public:
    // Keeps references only, so the source and the options must outlive the reader.
    HeaderReader(const Source& source, const Options& options) : source_(source), options_(options) {}

    // To be called once the main header has been read; from then on each header is expected to
    // have an 8-byte salt in front.
    void set_encrypted() { encrypted_ = true; }

    // The block at pos; none at the end of the source.
    Result<std::optional<RawBlock>> read(uint64_t pos) {
        uint64_t size = source_.size();
        // Too few bytes for the smallest header count as the end, not as an error. An encrypted
        // header needs its salt and one AES block, 24 bytes. The first test keeps size - pos from
        // wrapping.
        if (pos >= size || size - pos < (encrypted_ ? 8 + 16 : kBaseSize)) return std::optional<RawBlock>();
        RawBlock blk;
        if (!encrypted_) {
            uint8_t base[kBaseSize];
            if (auto r = source_.read_exact_at(pos, base); !r) return fail(Error::io(r.error()));
            uint16_t head_size = codecs::le16(base + 5);
            // A smaller size would leave out base fields that are read below.
            if (head_size < kBaseSize) return fail(Error::invalid_header("header size too small"));
            if (head_size > size - pos) return fail(Error::invalid_header("header runs past the end of the archive"));
            blk.header.resize(head_size);
            if (auto r = source_.read_exact_at(pos, blk.header); !r) return fail(Error::io(r.error()));
            blk.data_offset = pos + head_size;
        } else {
            if (!options_.password) return fail(Error::password_required());
            std::array<uint8_t, 8> salt;
            if (auto r = source_.read_exact_at(pos, salt); !r) return fail(Error::io(r.error()));
            const Rar3Key& key = key_for(salt);
            auto aes = codecs::Aes::create(key.key);
            uint8_t first[16];
            if (auto r = source_.read_exact_at(pos + 8, first); !r) return fail(Error::io(r.error()));
            // A copy, because the key stays cached and the next header with the same salt must
            // start from the original IV.
            std::array<uint8_t, 16> iv = key.iv;
            // The header size is itself encrypted, so the first block is decrypted alone to learn
            // how much more to read.
            aes->cbc_decrypt(iv, first);
            uint16_t head_size = codecs::le16(first + 5);
            uint8_t type = first[2];
            // A header that does not decrypt to something sane means the password is wrong.
            if (head_size < kBaseSize || type < 0x72 || type > 0x7b) return fail(Error::wrong_password());
            // Encrypted headers fill whole AES blocks: a size of 45 takes up 48 bytes.
            uint64_t padded = (uint64_t(head_size) + 15) & ~uint64_t(15);
            if (padded > size - pos - 8) return fail(Error::invalid_header("header runs past the end of the archive"));
            std::vector<uint8_t> all(padded);
            std::copy(first, first + 16, all.begin());
            if (padded > 16) {
                std::span<uint8_t> rest(all.data() + 16, padded - 16);
                if (auto r = source_.read_exact_at(pos + 8 + 16, rest); !r) return fail(Error::io(r.error()));
                // Carries on the CBC chain of the first block, so it must use the same iv
                // variable.
                aes->cbc_decrypt(iv, rest);
            }
            // The padding is not part of the checksum and has to go before it is computed.
            all.resize(head_size);
            blk.header = std::move(all);
            // The data starts after the salt and the padded header, not right after head_size
            // bytes.
            blk.data_offset = pos + 8 + padded;
        }
        blk.type = blk.header[2];
        blk.flags = codecs::le16(blk.header.data() + 3);
        uint16_t stored_crc = codecs::le16(blk.header.data());
        // The stored checksum is the low 16 bits of a CRC-32 that starts at the type byte, leaving
        // out the checksum field itself.
        uint16_t crc = static_cast<uint16_t>(crc32(blk.header.data() + 2, blk.header.size() - 2));
        if (crc != stored_crc && blk.type == kOldSubHead && !encrypted_) {
            auto covered = old_sub_block_crc(blk);
            if (!covered) return fail(covered.error());
            crc = *covered;
        }
        if (crc != stored_crc) {
            // Old main and file headers with an embedded comment checksum only their fixed part.
            bool fixed_ok = false;
            // Only the main header has a fixed length set here; for other types the value 0 skips
            // this second check.
            size_t fixed = blk.type == kMainHead ? 13 : 0;
            if (fixed && blk.header.size() > fixed)
                fixed_ok = static_cast<uint16_t>(crc32(blk.header.data() + 2, fixed - 2)) == stored_crc;
            // An encrypted header that fails means a wrong password, and a damaged main header
            // ends the parse. Other blocks are returned with checksum_ok cleared and the caller
            // decides. A file header with flag 0x08 is the exception and stays marked as good.
            if (!fixed_ok) {
                if (encrypted_) return fail(Error::wrong_password());
                if (blk.type == kMainHead) return fail(Error::invalid_header("header checksum mismatch"));
                if (blk.type != kFileHead || !(blk.flags & 0x08)) blk.checksum_ok = false;
            }
        }
        return std::optional<RawBlock>(std::move(blk));
    }

private:
    // The checksum of an old sub-block (RAR 2 owners, extended attributes) covers its data too; the
    // data is small, and one too large to read counts as checked.
    Result<uint16_t> old_sub_block_crc(const RawBlock& blk) const {
        constexpr uint64_t kLargestChecked = 1 << 20;
        uint16_t stored = codecs::le16(blk.header.data());
        // Returning the stored value makes the caller's comparison succeed. A header too short to
        // have a size field is passed this way, as is data that is too large or runs past the end.
        if (blk.header.size() < kBaseSize + 4) return stored;
        uint64_t data_size = codecs::le32(blk.header.data() + kBaseSize);
        if (data_size > kLargestChecked || data_size > source_.size() - blk.data_offset) return stored;
        std::vector<uint8_t> all(blk.header.begin() + 2, blk.header.end());
        all.resize(all.size() + data_size);
        // The data goes right behind the header bytes, which lost their two checksum bytes, so one
        // CRC covers both.
        std::span<uint8_t> data(all.data() + blk.header.size() - 2, data_size);
        if (auto r = source_.read_exact_at(blk.data_offset, data); !r) return fail(Error::io(r.error()));
        return static_cast<uint16_t>(crc32(all.data(), all.size()));
    }

    // Derivation takes 0x40000 hash rounds, so keys are cached by salt and headers that share a
    // salt pay for it once. The password must be present, which read() checks first. The reference
    // stays valid as the map grows, since each key has its own allocation.
    const Rar3Key& key_for(const std::array<uint8_t, 8>& salt) {
        auto it = keys_.find(salt);
        if (it == keys_.end()) it = keys_.emplace(salt, derive_rar3_key(*options_.password, salt)).first;
        return *it->second;
    }

    const Source& source_;
    const Options& options_;
    bool encrypted_ = false;
    std::map<std::array<uint8_t, 8>, std::unique_ptr<Rar3Key>> keys_;
};

// The fields a file header and a service header share.
struct FileHeaderFields {
    FileRecord rec;
    DataLocation data;
};

// Reads the fixed fields by offset and the optional ones through a cursor. Their order is part of
// the format: high size halves, name, salt, extended time. Each flag must be handled in turn,
// because skipping one would shift all that follows.
Result<FileHeaderFields> parse_file_header(const RawBlock& blk) {
    // The fixed fields after the base header: sizes, host, CRC, time, versions, name length,
    // attributes.
    constexpr size_t kFixedFields = 25;
    const auto too_short = [] { return fail(Error::invalid_header("file header too short")); };
    if (blk.header.size() < kBaseSize + kFixedFields) return too_short();
    const uint8_t* f = blk.header.data() + kBaseSize;
    FileHeaderFields out;
    FileRecord& r = out.rec;
    r.family = Family::Rar15;
    r.header_flags = blk.flags;
    r.header_damaged = !blk.checksum_ok;
    uint64_t packed = codecs::le32(f);
    uint64_t unpacked = codecs::le32(f + 4);
    r.host = f[8];
    r.crc32 = codecs::le32(f + 9);
    DosTime mtime;
    mtime.value = codecs::le32(f + 13);
    r.unpack_version = f[17];
    r.method_char = f[18];
    uint16_t name_size = codecs::le16(f + 19);
    r.attributes = codecs::le32(f + 21);
    codecs::ByteCursor b(std::span<const uint8_t>(blk.header).subspan(kBaseSize + kFixedFields));
    if (blk.flags & kFileLarge) {
        auto high_packed = b.le32();
        auto high_unpacked = b.le32();
        if (!high_packed || !high_unpacked) return too_short();
        // The fixed fields hold only the low halves: a high half of 1 with a low half of 0x10
        // gives 0x100000010.
        packed |= uint64_t(*high_packed) << 32;
        unpacked |= uint64_t(*high_unpacked) << 32;
    }
    auto name = b.bytes(name_size);
    if (!name) return too_short();
    // Without this flag the name keeps its raw bytes, in whatever encoding the archive used.
    if (blk.flags & kFileUnicode) r.name = decode_unicode_name(*name);
    else r.name.assign(name->begin(), name->end());
    if (blk.flags & kFileSalt) {
        auto salt = b.bytes(8);
        if (!salt) return too_short();
        std::array<uint8_t, 8> s;
        std::copy(salt->begin(), salt->end(), s.begin());
        out.data.salt = s;
    }
    // A damaged extended-time block keeps the DOS time.
    if (blk.flags & kFileExtTime) {
        // Works on copies of the cursor and the time, so a block that fails halfway leaves no
        // partial precision behind.
        codecs::ByteCursor copy = b;
        DosTime precise = mtime;
        if (read_ext_time(copy, precise)) mtime = precise;
    }
    r.modified = mtime;
    r.packed_size = packed;
    r.unpacked_size = unpacked;
    // All three bits of 0xe0 must be set; one or two of them do not make a directory. For versions
    // below 20 the DOS directory attribute counts as well.
    r.directory = (blk.flags & kFileDirectory) == kFileDirectory || (r.unpack_version < 20 && (r.attributes & 0x10));
    r.encrypted = (blk.flags & kFilePassword) != 0;
    // The method is stored as a character, and 0x30 is the digit 0.
    r.stored = r.method_char == 0x30;
    r.continued_from_previous = (blk.flags & kFileSplitBefore) != 0;
    r.continued_in_next = (blk.flags & kFileSplitAfter) != 0;
    r.solid_flag = (blk.flags & kFileSolid) != 0;
    out.data.offset = blk.data_offset;
    out.data.size = packed;
    return out;
}

}  // namespace

// The field is a plain name, a zero byte and a compact encoding of the wide name that borrows
// characters from the plain one. The encoding starts with a shared high byte, then come flag
// bytes, each giving four 2-bit codes from the top down: 0x1b stands for codes 0, 1, 2, 3. An
// encoding cut short gives the characters decoded so far.
std::vector<uint8_t> decode_unicode_name(std::span<const uint8_t> field) {
    size_t nul = 0;
    while (nul < field.size() && field[nul] != 0) ++nul;
    if (nul == field.size()) return {field.begin(), field.end()};  // already UTF-8
    std::span<const uint8_t> ascii = field.first(nul);
    std::span<const uint8_t> enc = field.subspan(nul + 1);
    std::vector<uint32_t> wide;
    size_t max = 1024;
    size_t pos = 0;
    if (enc.empty()) return {ascii.begin(), ascii.end()};
    uint32_t high = enc[pos++];
    unsigned flags = 0, flag_bits = 0;
    // The limit of 1024 units bounds the output, since a run can produce up to 129 characters from
    // two or three bytes.
    while (pos < enc.size() && wide.size() < max) {
        if (flag_bits == 0) {
            flags = enc[pos++];
            flag_bits = 8;
        }
        switch (flags >> 6) {
            case 0:
                if (pos >= enc.size()) break;
                // Code 0 is a character below 256, taken as it is.
                wide.push_back(enc[pos++]);
                break;
            case 1:
                if (pos >= enc.size()) break;
                // Code 1 is a low byte completed by the shared high byte.
                wide.push_back(enc[pos++] + (high << 8));
                break;
            case 2:
                // A lone last byte cannot form a unit, so it is dropped, and moving to the end
                // stops the loop.
                if (pos + 1 >= enc.size()) {
                    pos = enc.size();
                    break;
                }
                wide.push_back(enc[pos] + (uint32_t(enc[pos + 1]) << 8));
                pos += 2;
                break;
            default: {
                if (pos >= enc.size()) break;
                unsigned length = enc[pos++];
                if (length & 0x80) {
                    if (pos >= enc.size()) break;
                    uint8_t correction = enc[pos++];
                    // The run length is stored less 2, so 0x83 means 5 characters with a
                    // correction.
                    for (length = (length & 0x7f) + 2; length > 0 && wide.size() < max; --length) {
                        // The output position doubles as the index into the plain name, so a run
                        // copies the characters at the same place. With high byte 4 and correction
                        // 0x10, an "a" (0x61) becomes 0x0471. Past the end of the plain name a
                        // zero is used.
                        size_t i = wide.size();
                        uint8_t a = i < ascii.size() ? ascii[i] : 0;
                        wide.push_back(((a + correction) & 0xff) + (high << 8));
                    }
                } else {
                    for (length += 2; length > 0 && wide.size() < max; --length) {
                        size_t i = wide.size();
                        wide.push_back(i < ascii.size() ? ascii[i] : 0);
                    }
                }
                break;
            }
        }
        // Brings the next code to the top. The mask is needed because flags is wider than a byte,
        // and leftover high bits would spoil the shift by 6.
        flags = (flags << 2) & 0xff;
        flag_bits -= 2;
    }
    std::vector<uint8_t> out;
    for (size_t i = 0; i < wide.size(); ++i) {
        uint32_t c = wide[i] & 0xffff;
        // A zero unit ends the name, even when more units were decoded.
        if (c == 0) break;
        // Joins a surrogate pair into one code point: 0xd83d, 0xde00 give 0x1f600. An unpaired
        // half goes on to append_utf8() alone.
        if (c >= 0xd800 && c < 0xdc00 && i + 1 < wide.size() && (wide[i + 1] & 0xfc00) == 0xdc00) {
            c = 0x10000 + ((c - 0xd800) << 10) + ((wide[i + 1] & 0xffff) - 0xdc00);
            ++i;
        }
        codecs::append_utf8(out, c);
    }
    return out;
}

Result<ParsedArchive> parse_rar15(const Source& source, uint64_t offset, const Options& options) {
    ParsedArchive a;
    a.family = Family::Rar15;
    HeaderReader reader(source, options);
    uint64_t pos = offset + kBaseSize;  // the marker block
    auto main = reader.read(pos);
    if (!main) return fail(main.error());
    // Some writers repeat the marker block; the main header follows the last one.
    for (int extra = 0; extra < 16 && *main && (*main)->type == 0x72; ++extra) {
        pos = (*main)->data_offset;
        main = reader.read(pos);
        if (!main) return fail(main.error());
    }
    if (!*main || (*main)->type != kMainHead) return fail(Error::invalid_header("main header missing"));
    // Refers into main, which must not be reassigned from here on.
    const RawBlock& mh = **main;
    a.main_flags = mh.flags;
    a.flags.volume = (mh.flags & kMainVolume) != 0;
    a.flags.solid = (mh.flags & kMainSolid) != 0;
    a.flags.locked = (mh.flags & kMainLock) != 0;
    a.flags.recovery_record = (mh.flags & kMainRecovery) != 0;
    a.flags.header_encryption = (mh.flags & kMainPassword) != 0;
    a.flags.has_comment = (mh.flags & kMainComment) != 0;
    // An archive that is not part of a volume set counts as its own first volume.
    a.flags.first_volume = !a.flags.volume || (mh.flags & kMainFirstVolume) != 0;
    // 13 bytes for the fixed part of the main header and 13 for that of the comment block; a
    // shorter header cannot hold a comment.
    if ((mh.flags & kMainComment) && mh.header.size() >= 13 + 13) {
        // The old comment block inside the main header.
        // Its fixed part: CRC, type, flags, size, unpacked size, version, method, data CRC.
        const uint8_t* h = mh.header.data() + 13;
        uint8_t type = h[2];
        uint16_t size = codecs::le16(h + 5);
        if (type == kCommentHead && size >= 13 && size <= mh.header.size() - 13) {
            CommentSource c;
            c.unpacked_size = codecs::le16(h + 7);
            c.unpack_version = h[9];
            uint8_t method = h[10];
            c.crc16 = codecs::le16(h + 11);
            c.stored = method == 0x30;
            // data_offset less the header size is where the main header starts. This holds because
            // the main header is read unencrypted, without salt or padding.
            c.data.offset = mh.data_offset - mh.header.size() + 13 + 13;
            c.data.size = size - 13u;
            a.comment = c;
        }
    }
    pos = mh.data_offset;
    // Must come after the main header, which is plain even when all later headers are encrypted.
    if (a.flags.header_encryption) reader.set_encrypted();

    // A header that cannot be read never ends the listing quietly: the open fails, so no entry goes
    // missing without a word. A file header whose checksum fails is kept (and fails when extracted)
    // only when its sizes lead to a sound next header or to the archive's end.
    const auto leads_to_sound_header = [&](uint64_t next) {
        if (next == source.size()) return true;
        auto peek = reader.read(next);
        return peek && *peek && (*peek)->checksum_ok;
    };
    for (;;) {
        auto blk = reader.read(pos);
        if (!blk) return fail(blk.error());
        // The source may end without an end block; that is a normal end of the listing.
        if (!*blk) break;
        const RawBlock& h = **blk;
        uint64_t add = 0;
        if (h.type == kFileHead || h.type == kServiceHead) {
            auto f = parse_file_header(h);
            if (!f) return fail(f.error());
            add = f->data.size;
            // The size is compared first, so that the sum passed to the check stays within the
            // source and cannot overflow.
            if (!h.checksum_ok && (add > source.size() - h.data_offset || !leads_to_sound_header(h.data_offset + add)))
                return fail(Error::invalid_header("header checksum mismatch"));
            if (h.type == kFileHead) {
                // With encrypted headers a wrong password would already have failed in read(), so
                // reaching this point shows that it fits.
                f->rec.password_verified = a.flags.header_encryption;
                a.files.push_back(std::move(f->rec));
                a.data.push_back(f->data);
            } else {
                const FileRecord& s = f->rec;
                // A comment found earlier is kept, be it from the main header or from a previous
                // block of this name.
                if (s.name == std::vector<uint8_t>{'C', 'M', 'T'} && !a.comment) {
                    CommentSource c;
                    c.data = f->data;
                    c.unpacked_size = s.unpacked_size;
                    c.unpack_version = s.unpack_version;
                    c.stored = s.stored;
                    c.encrypted = s.encrypted;
                    c.crc32 = s.crc32;
                    a.comment = c;
                    a.flags.has_comment = true;
                }
            }
        } else if (!h.checksum_ok) {
            // Which block this was is unknown (the damage may be its type): skipping it could drop
            // a file without a word.
            return fail(Error::invalid_header("header checksum mismatch"));
        } else if (h.type == kEndHead) {
            // The end block can reveal a volume set by itself, and nothing after it is read.
            if (h.flags & kEndNextVolume) a.flags.volume = true;
            break;
        } else if (h.flags & kLongBlock) {
            if (h.header.size() < kBaseSize + 4) return fail(Error::invalid_header("block header too short"));
            add = codecs::le32(h.header.data() + 7);
        }
        // The entry was added before this test, so a truncated last file still appears in the
        // list.
        if (add > source.size() - std::min(source.size(), h.data_offset)) {
            // The data of the last block runs past the end: a truncated archive. Keep what was
            // listed; the walk reports the missing bytes.
            break;
        }
        // Cannot overflow, as the size was checked just above, and each header has at least 7
        // bytes, so the walk always moves forward.
        pos = h.data_offset + add;
    }
    return a;
}

// Layout of the main header: 4 signature bytes, a 2-byte header size and a flag byte. The offset
// must not lie past the end of the source. These headers are taken without a checksum test.
Result<ParsedArchive> parse_rar13(const Source& source, uint64_t offset) {
    ParsedArchive a;
    a.family = Family::Rar13;
    uint8_t main[7];
    if (source.size() - offset < sizeof(main)) return fail(Error::invalid_header("main header too short"));
    if (auto r = source.read_exact_at(offset, main); !r) return fail(Error::io(r.error()));
    uint16_t head_size = codecs::le16(main + 4);
    uint8_t flags = main[6];
    if (head_size < 7) return fail(Error::invalid_header("main header too short"));
    a.main_flags = flags;
    a.flags.volume = (flags & 0x01) != 0;
    // No flag is consulted for this, so each volume is reported as a first one.
    a.flags.first_volume = true;
    a.flags.locked = (flags & 0x04) != 0;
    a.flags.solid = (flags & 0x08) != 0;
    a.flags.has_comment = (flags & 0x02) != 0;
    // The comment follows the main header's fixed part: its length, then the text; a packed one
    // starts with its unpacked length and holds RAR 1.5 compressed data.
    bool packed_comment = (flags & 0x10) != 0;
    uint8_t cmt[4];
    size_t cmt_fixed = packed_comment ? 4 : 2;
    // A comment that does not fit or cannot be read is simply left out and does not fail the
    // parse.
    if ((flags & 0x02) && head_size >= 7 + cmt_fixed && source.size() - offset >= 7 + cmt_fixed &&
        source.read_exact_at(offset + 7, std::span<uint8_t>(cmt, cmt_fixed))) {
        // Limited to what the header can hold after its first 9 bytes: with a header of 50 bytes,
        // a stored length of 60 becomes 41. For a packed comment the length includes the 2 bytes
        // of unpacked size, leaving 39 bytes of data at offset 11.
        uint64_t length = std::min<uint64_t>(codecs::le16(cmt), head_size - 9u);
        CommentSource c;
        if (packed_comment && length >= 2) {
            c.data.offset = offset + 11;
            c.data.size = length - 2;
            c.unpacked_size = codecs::le16(cmt + 2);
            c.unpack_version = 15;
            a.comment = c;
        } else if (!packed_comment) {
            c.data.offset = offset + 9;
            c.data.size = length;
            c.unpacked_size = length;
            c.stored = true;
            a.comment = c;
        }
    }
    uint64_t pos = offset + head_size;
    constexpr size_t kFixed = 21;
    while (pos < source.size() && source.size() - pos >= kFixed) {
        uint8_t h[kFixed];
        if (auto r = source.read_exact_at(pos, h); !r) return fail(Error::io(r.error()));
        FileRecord r;
        r.family = Family::Rar13;
        uint64_t packed = codecs::le32(h);
        r.unpacked_size = codecs::le32(h + 4);
        // This family has a 16-bit checksum here, although the field is named for a CRC-32.
        r.crc32 = codecs::le16(h + 8);
        uint16_t size = codecs::le16(h + 10);
        DosTime t;
        t.value = codecs::le32(h + 12);
        r.modified = t;
        r.attributes = h[16];
        uint8_t fflags = h[17];
        r.header_flags = fflags;
        uint8_t ver = h[18];
        uint8_t name_size = h[19];
        r.method_byte = h[20];
        r.unpack_version = ver == 2 ? 13 : 10;
        // A bad first header fails the open, while a later one ends the listing with the files
        // found so far. Passing this test means that the name lies inside the header and the data
        // offset inside the source.
        if (size < kFixed + name_size || size > source.size() - pos)
            return a.files.empty() ? fail(Error::invalid_header("file header size mismatch")) : Result<ParsedArchive>(std::move(a));
        r.name.resize(name_size);
        if (auto rr = source.read_exact_at(pos + kFixed, r.name); !rr) return fail(Error::io(rr.error()));
        r.packed_size = packed;
        r.directory = (r.attributes & 0x10) != 0;
        r.encrypted = (fflags & 0x04) != 0;
        // The method is a plain number in this family, so stored is 0 and not the character 0x30.
        r.stored = r.method_byte == 0;
        r.continued_from_previous = (fflags & 0x01) != 0;
        r.continued_in_next = (fflags & 0x02) != 0;
        DataLocation d;
        d.offset = pos + size;
        d.size = packed;
        a.files.push_back(std::move(r));
        a.data.push_back(d);
        // Data running past the end closes the list, but the entry itself is kept.
        if (packed > source.size() - d.offset) break;
        pos = d.offset + packed;
    }
    return a;
}

}  // namespace containers::rar::v4
