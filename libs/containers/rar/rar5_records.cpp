/*
 * Walks the chain of RAR 5 headers and turns it into archive flags, file records and the places of
 * their packed data. HeaderReader hands out one header at a time, without its checksum and size
 * field, and parse_rar5_headers splits it into fields and extra area and acts on its type. After
 * each header the walk jumps over the data area, so the reader's position must stand at the next
 * header before next() is called again. An archive-encryption header switches the reader to
 * decryption for the headers that follow. The walk stops at the end header or at the end of the
 * source.
 */
#include "containers/rar/rar5_records.hpp"

#include <algorithm>
#include <cstring>

#include "codecs/checksum.hpp"
#include "codecs/crypto.hpp"
#include "containers/rar/rar5_bytes.hpp"
#include "containers/rar/rar5_format.hpp"

namespace containers::rar {

namespace {

// Headers are at most 2 MiB by the format (a three-byte size field).
constexpr uint64_t MAX_HEADER = 0x200000;

Error bad(const char* what) { return Error::invalid_header(what); }

// FILETIME ticks to Unix seconds and nanoseconds.
UnixTime from_filetime(uint64_t ticks) {
    // Ticks are 100 ns long and count from 1601, which lies 11,644,473,600 seconds before 1970.
    // 116444736000000001 ticks give second 0 and 100 ns. Times before 1970 get negative seconds,
    // while the nanoseconds still count forward from that second.
    return {int64_t(ticks / 10'000'000) - 11'644'473'600, uint32_t(ticks % 10'000'000) * 100};
}

// The rounds byte, salt, optional iv and optional check value with its sum.
bool parse_crypt(codecs::ByteCursor& r, bool with_iv, CryptParams& p) {
    // Fields are read in stored order, and a false return may leave p partly filled. A file record
    // carries its own iv; the archive header has none, since there an iv stands in front of each
    // encrypted header.
    auto version = read_vint(r);
    auto flags = read_vint(r);
    auto rounds = r.u8();
    if (!version || !flags || !rounds) return false;
    if (*version != 0) return false;
    p.log2_rounds = *rounds;
    auto salt = r.bytes(16);
    if (!salt) return false;
    std::copy(salt->begin(), salt->end(), p.salt.begin());
    if (with_iv) {
        auto iv = r.bytes(16);
        if (!iv) return false;
        std::copy(iv->begin(), iv->end(), p.iv.begin());
    }
    // The 8-byte check value counts only if the next 4 bytes equal the start of its SHA-256.
    // Otherwise p.check stays empty and parsing goes on, so a damaged check value is not mistaken
    // for a wrong password.
    if (*flags & 0x01) {
        auto check = r.bytes(8);
        auto sum = r.bytes(4);
        if (!check || !sum) return false;
        auto digest = codecs::sha256(*check);
        if (std::equal(sum->begin(), sum->end(), digest.begin())) {
            std::array<uint8_t, 8> c{};
            std::copy(check->begin(), check->end(), c.begin());
            p.check = c;
        }
    }
    p.mac_checksums = (*flags & 0x02) != 0;
    return true;
}

// Each record is a size, a type and the type's fields, where the size counts what follows the size
// field. A BLAKE2 record has size 34: one byte of type, one of kind and 32 of hash. Every record
// gets its own cursor over just its bytes, so it cannot read into the next one, and trailing bytes
// it does not understand are passed over.
Result<void> parse_file_extras(std::span<const uint8_t> extra, FileRecord& rec, Rar5Data& data) {
    codecs::ByteCursor r(extra);
    while (r.remaining() > 0) {
        auto size = read_vint(r);
        // A record needs at least its type, so size 0 is refused. The bound against the remaining
        // bytes is what allows the result of r.bytes to be dereferenced unchecked below.
        if (!size || *size == 0 || *size > r.remaining()) return fail(bad("extra record size"));
        codecs::ByteCursor body(*r.bytes(*size));
        auto type = read_vint(body);
        if (!type) return fail(bad("extra record type"));
        switch (*type) {
            case 0x01: {
                CryptParams p;
                if (!parse_crypt(body, true, p)) return fail(Error::unsupported("RAR 5 encryption record"));
                data.crypt = p;
                // Tells whether an intact check value came with the record; no password is tried
                // at this point.
                rec.password_verified = p.check.has_value();
                rec.encrypted = true;
                break;
            }
            case 0x02: {
                auto kind = read_vint(body);
                // Hashes of another kind are ignored rather than refused, and rec.blake2 then
                // stays unset.
                if (kind && *kind == 0) {
                    auto h = body.bytes(32);
                    if (!h) return fail(bad("hash record"));
                    rec.blake2 = std::vector<uint8_t>(h->begin(), h->end());
                }
                break;
            }
            case 0x03: {
                auto flags = read_vint(body);
                if (!flags) return fail(bad("time record"));
                bool unix = *flags & 0x01;
                // The times lie in this order, and absent ones take no space. A modification time
                // found here replaces the one from the file header's own field, because the extras
                // are parsed last.
                FileTime* slots[3] = {&rec.modified, &rec.created, &rec.accessed};
                bool present[3] = {(*flags & 0x02) != 0, (*flags & 0x04) != 0, (*flags & 0x08) != 0};
                for (int i = 0; i < 3; ++i) {
                    if (!present[i]) continue;
                    if (unix) {
                        auto t = body.le32();
                        if (!t) return fail(bad("time record"));
                        *slots[i] = UnixTime{int64_t(*t), std::nullopt};
                    } else {
                        auto t = body.le64();
                        if (!t) return fail(bad("time record"));
                        *slots[i] = from_filetime(*t);
                    }
                }
                // The nanoseconds follow as a second run after the seconds of every present time.
                // With flags 0x13 the record holds four bytes of modification seconds, then four
                // bytes of nanoseconds. std::get cannot throw here, since the loop above has put a
                // UnixTime into each present slot.
                if (unix && (*flags & 0x10)) {
                    for (int i = 0; i < 3; ++i) {
                        if (!present[i]) continue;
                        auto ns = body.le32();
                        if (!ns) return fail(bad("time record"));
                        std::get<UnixTime>(*slots[i]).nanoseconds = *ns & 0x3FFFFFFF;
                    }
                }
                break;
            }
            case 0x05: {
                auto rtype = read_vint(body);
                auto rflags = read_vint(body);
                auto len = read_vint(body);
                if (!rtype || !rflags || !len) return fail(bad("redirection record"));
                // The target is kept as raw bytes; no encoding is checked.
                auto name = body.bytes(*len);
                if (!name) return fail(bad("redirection record"));
                rec.redirection = Redirection{*rtype, std::vector<uint8_t>(name->begin(), name->end()),
                                              (*rflags & 0x01) != 0};
                break;
            }
            case 0x06: {
                auto flags = read_vint(body);
                if (!flags) return fail(bad("owner record"));
                // Reads a length and that many bytes. The fields lie in the order user name, group
                // name, user id, group id, so the reads below must keep this order.
                auto text = [&](std::optional<std::string>& out) -> bool {
                    auto len = read_vint(body);
                    if (!len) return false;
                    auto b = body.bytes(*len);
                    if (!b) return false;
                    out = std::string(b->begin(), b->end());
                    return true;
                };
                if ((*flags & 0x01) && !text(rec.owner_user)) return fail(bad("owner record"));
                if ((*flags & 0x02) && !text(rec.owner_group)) return fail(bad("owner record"));
                if (*flags & 0x04) {
                    auto v = read_vint(body);
                    if (!v) return fail(bad("owner record"));
                    rec.owner_uid = *v;
                }
                if (*flags & 0x08) {
                    auto v = read_vint(body);
                    if (!v) return fail(bad("owner record"));
                    rec.owner_gid = *v;
                }
                break;
            }
            default: break;  // version, service data and unknown records carry nothing we use
        }
    }
    return {};
}

// The fields shared by file and service headers.
Result<void> parse_file_header(codecs::ByteCursor& r, std::span<const uint8_t> extra, uint64_t header_flags,
                               FileRecord& rec, Rar5Data& data) {
    // The flags decide whether the time and the checksum are there at all, so each must be
    // consumed exactly when flagged, or the fields after it would be read from the wrong place.
    auto flags = read_vint(r);
    auto unpacked = read_vint(r);
    auto attributes = read_vint(r);
    if (!flags || !unpacked || !attributes) return fail(bad("file header"));
    rec.directory = *flags & 0x01;
    rec.size_unknown = *flags & 0x08;
    // The size field is present even when the size is unknown; it is consumed but its value is not
    // used.
    rec.unpacked_size = rec.size_unknown ? 0 : *unpacked;
    rec.attributes = uint32_t(*attributes);
    if (*flags & 0x02) {
        auto t = r.le32();
        if (!t) return fail(bad("file header"));
        rec.modified = UnixTime{int64_t(*t), std::nullopt};
    }
    if (*flags & 0x04) {
        auto c = r.le32();
        if (!c) return fail(bad("file header"));
        rec.crc32 = *c;
    }
    auto info = read_vint(r);
    auto host = read_vint(r);
    auto name_len = read_vint(r);
    if (!info || !host || !name_len) return fail(bad("file header"));
    auto name = r.bytes(*name_len);
    if (!name) return fail(bad("file name"));
    rec.family = Family::Rar5;
    rec.compression_info = *info;
    // Clamped instead of cut to eight bits, so that host 256 becomes 255 and not 0.
    rec.host = uint8_t(std::min<uint64_t>(*host, 255));
    rec.name.assign(name->begin(), name->end());
    // Bits 7 to 9 hold the method, and method 0 means stored. An info of 0x180 gives 0x180 >> 7 =
    // 3, so that data is compressed.
    rec.stored = ((*info >> 7) & 7) == 0;
    // The split marks come from the general header flags, not from the file flags read above.
    rec.continued_from_previous = header_flags & format::HFL_SPLIT_BEFORE;
    rec.continued_in_next = header_flags & format::HFL_SPLIT_AFTER;
    return parse_file_extras(extra, rec, data);
}

// Reads headers one at a time, decrypting them once the archive-encryption header was seen.
class HeaderReader {
public:
    HeaderReader(const Source& source, uint64_t pos) : source_(source), pos_(pos) {}

    // After next() this is the end of the header just read, which is where its data area begins.
    uint64_t position() const { return pos_; }
    bool at_end() const { return pos_ >= source_.size(); }
    void start_decryption(std::shared_ptr<const DerivedKeys> keys) {
        keys_ = std::move(keys);
        // Takes the key through keys_, because the move above has emptied keys.
        aes_ = codecs::Aes::create(keys_->key);
    }
    bool decrypting() const { return aes_ != nullptr; }

    // The header bytes from the type field on; fills crc_ok.
    Result<std::vector<uint8_t>> next(bool& crc_ok) {
        // The total length is found from the first few bytes, and the header is then read again as
        // a whole. The caller must have checked at_end() first, as the plain branch subtracts the
        // position from the source size.
        std::vector<uint8_t> raw;
        uint64_t start = pos_;
        if (aes_) {
            std::array<uint8_t, 16> iv;
            if (auto r = source_.read_exact_at(start, iv); !r) return fail(truncated(r.error()));
            std::array<uint8_t, 16> first;
            if (auto r = source_.read_exact_at(start + 16, first); !r) return fail(truncated(r.error()));
            // The first block is decrypted only to learn the length. It uses a copy of the iv, so
            // that the full pass below still begins with the stored one.
            auto iv_copy = iv;
            aes_->cbc_decrypt(iv_copy, first);
            ZK_TRY(total, header_total(first));
            // Encrypted headers fill whole 16-byte blocks. A total of 45 is padded to 48, and the
            // next position is start + 16 + 48; a total of 48 stays as it is.
            uint64_t padded = (total + 15) & ~uint64_t(15);
            raw.resize(size_t(padded));
            if (auto r = source_.read_exact_at(start + 16, raw); !r) return fail(truncated(r.error()));
            aes_->cbc_decrypt(iv, raw);
            // The padding must go before the checksum is computed, because the checksum does not
            // cover it.
            raw.resize(size_t(total));
            pos_ = start + 16 + padded;
        } else {
            std::array<uint8_t, 7> head{};
            // Four checksum bytes and up to three of the size field; near the end of the source
            // there may be fewer.
            size_t avail = size_t(std::min<uint64_t>(7, source_.size() - start));
            if (auto r = source_.read_exact_at(start, std::span(head).first(avail)); !r)
                return fail(truncated(r.error()));
            ZK_TRY(total, header_total(std::span(head).first(avail)));
            raw.resize(size_t(total));
            if (auto r = source_.read_exact_at(start, raw); !r) return fail(truncated(r.error()));
            pos_ = start + total;
        }
        uint32_t stored = codecs::le32(raw.data());
        codecs::ByteCursor r(std::span<const uint8_t>(raw).subspan(4));
        (void)read_vint(r);  // the size field, checked by header_total
        size_t skip = 4 + r.position();
        // The checksum covers everything after itself, the size field included. A mismatch is
        // reported through crc_ok and not as an error, so that the caller can tell a wrong
        // password from damage.
        crc_ok = codecs::crc32_update(0, std::span<const uint8_t>(raw).subspan(4)) == stored;
        raw.erase(raw.begin(), raw.begin() + ptrdiff_t(skip));
        return raw;
    }
    // The size must have been checked against the source beforehand, as nothing here guards the
    // addition.
    void skip_data(uint64_t size) { pos_ += size; }

private:
    // CRC, size field and the size it gives.
    static Result<uint64_t> header_total(std::span<const uint8_t> head) {
        // Needs the checksum and at least one byte of the size field. The size counts from the
        // type field on: a one-byte field holding 13 gives 4 + 1 + 13 = 18. The cap keeps a
        // damaged field from asking for a huge buffer.
        if (head.size() < 5) return fail(bad("truncated header"));
        codecs::ByteCursor r(head.subspan(4));
        auto size = read_vint(r);
        if (!size) return fail(bad("header size"));
        if (*size == 0 || *size > MAX_HEADER) return fail(bad("header size"));
        return 4 + r.position() + *size;
    }
    // A source that ends inside a header is a format error; other read failures stay I/O errors.
    static Error truncated(const codecs::io::IoError& e) {
        if (e.kind() == codecs::io::IoKind::UnexpectedEof) return bad("truncated header");
        return Error::io(e);
    }

    // Held by reference, so the source must outlive the reader.
    const Source& source_;
    uint64_t pos_;
    std::shared_ptr<const DerivedKeys> keys_;
    std::unique_ptr<codecs::Aes> aes_;
};

}  // namespace

Result<Rar5Headers> parse_rar5_headers(const Source& source, uint64_t signature_offset, const Options& options,
                                       KeyCache& cache) {
    Rar5Headers out;
    // The RAR 5 signature is eight bytes long, and the first header follows it directly.
    HeaderReader reader(source, signature_offset + 8);
    bool first = true;
    bool saw_main = false;
    while (!reader.at_end()) {
        bool crc_ok = false;
        ZK_TRY(header, reader.next(crc_ok));
        if (!crc_ok) {
            // Garbage after decryption means the key was wrong when nothing checked the password.
            if (reader.decrypting() && first) return fail(Error::wrong_password());
            return fail(bad("header checksum"));
        }
        first = false;
        // Taken before the data area is skipped, since it becomes the offset of the record's data.
        uint64_t header_end = reader.position();
        codecs::ByteCursor r(header);
        auto type = read_vint(r);
        auto hflags = read_vint(r);
        if (!type || !hflags) return fail(bad("header fields"));
        uint64_t extra_size = 0, data_size = 0;
        if (*hflags & format::HFL_EXTRA) {
            auto v = read_vint(r);
            if (!v) return fail(bad("header fields"));
            extra_size = *v;
        }
        if (*hflags & format::HFL_DATA) {
            auto v = read_vint(r);
            if (!v) return fail(bad("header fields"));
            data_size = *v;
        }
        // Without this check the subtraction that sizes the body below would wrap around.
        if (extra_size > r.remaining()) return fail(bad("extra area size"));
        // With 1000 bytes in the source and the header ending at 900, a data area of 100 passes
        // and one of 101 fails. This also bounds what skip_data adds later.
        if (data_size > source.size() - std::min(source.size(), header_end)) {
            // A data area past the end of the file: a truncated archive.
            return fail(bad("data area beyond the end of the archive"));
        }
        std::span<const uint8_t> body(header.data() + r.position(), r.remaining() - size_t(extra_size));
        // The extra area is the tail of the header. In a 50-byte header with the cursor at 4 and
        // an extra size of 10, the body is the 36 bytes from 4 and the extra area starts at 40.
        std::span<const uint8_t> extra(header.data() + header.size() - size_t(extra_size), size_t(extra_size));
        codecs::ByteCursor fields(body);
        switch (*type) {
            case format::MAIN: {
                auto flags = read_vint(fields);
                if (!flags) return fail(bad("main header"));
                out.flags.volume = *flags & 0x0001;
                out.flags.solid = *flags & 0x0004;
                out.flags.recovery_record = *flags & 0x0008;
                out.flags.locked = *flags & 0x0010;
                if (*flags & 0x0002) {
                    auto n = read_vint(fields);
                    if (!n) return fail(bad("main header"));
                    out.flags.volume_number = *n;
                }
                // A volume without a number counts as the first, and so does number 0.
                out.flags.first_volume = !out.flags.volume_number || *out.flags.volume_number == 0;
                saw_main = true;
                break;
            }
            case format::FILE:
            case format::SERVICE: {
                if (!saw_main) return fail(bad("file header before the main header"));
                FileRecord rec;
                Rar5Data data;
                if (auto p = parse_file_header(fields, extra, *hflags, rec, data); !p) return fail(p.error());
                data.offset = header_end;
                data.size = data_size;
                rec.packed_size = data_size;
                if (*type == format::FILE) {
                    // Both lists grow together, so one index finds a record and its data.
                    out.files.push_back(std::move(rec));
                    out.data.push_back(data);
                } else if (rec.name == std::vector<uint8_t>{'C', 'M', 'T'} && !out.comment) {
                    // The first comment record wins. Other service records are dropped here, and
                    // their data is passed over like that of any header.
                    out.flags.has_comment = true;
                    out.comment = std::move(rec);
                    out.comment_data = data;
                }
                break;
            }
            case format::CRYPT: {
                CryptParams p;
                if (!parse_crypt(fields, false, p)) return fail(Error::unsupported("RAR 5 archive encryption"));
                ZK_TRY(keys, cache.keys(options.password, p));
                reader.start_decryption(keys);
                out.flags.header_encryption = true;
                // The next header is the first one decrypted with these keys, so a bad checksum
                // there is again reported as a wrong password.
                first = true;
                break;
            }
            case format::END: {
                // Returns at once, so whatever follows the end header is not looked at. Missing
                // flags count as no further volume.
                auto flags = read_vint(fields);
                out.last_volume = !(flags && (*flags & 0x01));
                return out;
            }
            default: break;
        }
        reader.skip_data(data_size);
    }
    // An archive that stops without an end header is accepted as long as a main header was seen;
    // last_volume then keeps its default of true.
    if (!saw_main) return fail(bad("no main header"));
    return out;
}

}  // namespace containers::rar
