/*
 * Turns entries into local headers, stored bytes and directory records, writing strictly forward
 * without seeking back. An entry takes one of two paths. prepare_entry compresses and encrypts in
 * memory without touching an archive, and add_prepared then appends the result with its sizes
 * already known. add_stream writes the header first, sends the reader's data through an encoder
 * into EntrySink, and puts sizes and CRC in a descriptor afterwards. Both paths record the entry's
 * starting offset in central_, which finish, called last, turns into the central directory. The
 * offsets rest on position_, which ZipWriter::write and EntrySink both advance.
 */
#include "containers/zip/writer.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <memory>

#include "codecs/bytes.hpp"
#include "codecs/checksum.hpp"
#include "codecs/crypto.hpp"
#include "codecs/encoder.hpp"
#include "codecs/winzip_aes.hpp"
#include "codecs/zipcrypto.hpp"
#include "codecs/zlib_chunk.hpp"
#include "containers/zip/records.hpp"

namespace containers::zip {

namespace {

using codecs::put_le16;
using codecs::put_le32;
using codecs::put_le64;

constexpr uint8_t AES_256 = 3;
constexpr size_t AES_SALT = 16;
// In a 32-bit size or offset field this value sends the reader to the ZIP64 extra field. A real
// value equal to it therefore needs ZIP64 too, which is why the tests below use >= and not >.
constexpr uint64_t MAX32 = 0xFFFFFFFF;
constexpr size_t COPY_BUFFER = 1 << 20;
constexpr size_t DEFLATE_PIECE = 1 << 20;

Error io_error(codecs::io::IoError e) { return Error::io(std::move(e)); }
Error codec_error(const codecs::Error& e) { return Error::io(e.to_io()); }

// The highest requirement wins: a large Deflate entry gives 45, and bzip2 with AES gives 51. The
// last test assigns 63 outright, which works because it stands last and exceeds the other values.
uint16_t version_needed(const EntryOptions& o, bool zip64) {
    uint16_t v = 20;
    if (zip64) v = 45;
    if (o.method == WriteMethod::Bzip2) v = std::max<uint16_t>(v, 46);
    if (o.encryption == Encryption::Aes256) v = std::max<uint16_t>(v, 51);
    if (o.method == WriteMethod::Xz || o.method == WriteMethod::Zstd || o.method == WriteMethod::Ppmd) v = 63;
    return v;
}

uint16_t base_flags(const EntryOptions& o) {
    uint16_t f = 0;
    if (o.encryption != Encryption::None) f |= FLAG_ENCRYPTED;
    // The cast matters where char is signed: a byte such as 0xC3 would compare as negative and be
    // missed. Pure ASCII names read the same either way and leave the flag clear.
    if (std::any_of(o.name.begin(), o.name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        f |= FLAG_UTF8;
    return f;
}

// The method stored in the headers: AES hides the real one in its extra field.
uint16_t stored_method(const EntryOptions& o) {
    return o.encryption == Encryption::Aes256 ? METHOD_AES : uint16_t(o.method);
}

// Used for both the local header and the central directory, so the two copies of these fields
// agree.
void put_common_extras(std::vector<uint8_t>& x, const EntryOptions& o) {
    if (o.unix_mtime) {
        put_le16(x, EXTRA_UT);
        // One flag byte and a four-byte time make 5. The flag value 1 says that only the
        // modification time is present.
        put_le16(x, 5);
        x.push_back(0x01);
        put_le32(x, uint32_t(*o.unix_mtime));
    }
    if (o.encryption == Encryption::Aes256) {
        put_le16(x, EXTRA_AES);
        // The payload length: version 2, vendor letters 2, key strength 1 and real method 2 make
        // 7.
        put_le16(x, 7);
        put_le16(x, 2);  // AE-2: no CRC stored, the authentication code covers the data
        x.push_back('A');
        x.push_back('E');
        x.push_back(AES_256);
        put_le16(x, uint16_t(o.method));
    }
}

// The encoder writes its compressed output to out. The caller has to call finish on it, or the
// tail of the data is lost.
codecs::Result<std::unique_ptr<codecs::Encoder>> make_entry_encoder(const EntryOptions& o, codecs::io::Writer& out,
                                                                    bool streamed) {
    codecs::EncoderOptions e;
    e.level = o.level;
    switch (o.method) {
        case WriteMethod::Store: return codecs::make_encoder(codecs::Method::Copy, out, e);
        case WriteMethod::Deflate:
            if (streamed && o.threads > 1)
                return codecs::make_parallel_deflate_encoder(out, o.level, o.threads, DEFLATE_PIECE);
            return codecs::make_encoder(codecs::Method::Deflate, out, e);
        case WriteMethod::Bzip2: return codecs::make_encoder(codecs::Method::BZip2, out, e);
        // XZ runs at level 6 whatever o.level says.
        case WriteMethod::Xz: e.level = 6; return codecs::make_encoder(codecs::Method::Xz, out, e);
        case WriteMethod::Zstd: return codecs::make_encoder(codecs::Method::Zstd, out, e);
        case WriteMethod::Ppmd: return codecs::make_encoder(codecs::Method::PpmdI, out, e);
    }
    return std::unexpected(codecs::Error::unsupported("ZIP method"));
}

// Encrypts what passes through it and counts the stored bytes. AES writes its salt and verifier
// before the first byte and its authentication code at the end; ZipCrypto its 12-byte header.
class EntrySink final : public codecs::io::Writer {
public:
    EntrySink(codecs::io::Writer& out, uint64_t& position) : out_(out), position_(position) {}

    // Has to run before the first write: the salt or encryption header precedes the data, and
    // write chooses the cipher by which pointer is set here. Without encryption neither is set and
    // nothing is written.
    Result<void> start(const EntryOptions& o, std::span<const uint8_t> password, uint8_t check_byte) {
        if (o.encryption == Encryption::Aes256) {
            std::array<uint8_t, AES_SALT> salt{};
            // Each AES entry gets a fresh salt, so entries sharing a password still get different
            // keys.
            if (!codecs::random_bytes(salt)) return std::unexpected(Error::unsupported("no random bytes for the salt"));
            aes_ = codecs::WinZipAes::for_encryption(password, AES_256, salt);
            if (!aes_) return std::unexpected(Error::unsupported("AES key derivation failed"));
            std::vector<uint8_t> head(salt.begin(), salt.end());
            auto verifier = aes_->verifier();
            head.insert(head.end(), verifier.begin(), verifier.end());
            return put(head);
        }
        if (o.encryption == Encryption::ZipCrypto) {
            zipcrypto_ = std::make_unique<codecs::ZipCrypto>(password);
            std::array<uint8_t, codecs::ZipCrypto::HEADER_SIZE> head{};
            if (!codecs::random_bytes(std::span(head).first(11)))
                return std::unexpected(Error::unsupported("no random bytes for the encryption header"));
            // The last header byte lets a reader test the password before it decrypts the data.
            // Encrypting the header also advances the cipher's keys, so the entry data must follow
            // through the same object.
            head[11] = check_byte;
            zipcrypto_->encrypt(head);
            return put(head);
        }
        return {};
    }
    codecs::io::IoResult<void> write(std::span<const uint8_t> data) override {
        if (!aes_ && !zipcrypto_) return put_io(data);
        // The ciphers work in place and the input is const, so the data is copied first. scratch_
        // is a member so that its memory is reused from call to call.
        scratch_.assign(data.begin(), data.end());
        if (aes_) aes_->encrypt(scratch_);
        else zipcrypto_->encrypt(scratch_);
        return put_io(scratch_);
    }
    // Call once, after the last write: the authentication code covers all the encrypted bytes
    // before it.
    Result<void> end() {
        if (!aes_) return {};
        std::array<uint8_t, codecs::WinZipAes::AUTH_CODE_SIZE> code{};
        aes_->auth_code(code);
        return put(code);
    }
    // Includes the encryption overhead, as the ZIP compressed size must: 100 compressed bytes
    // under ZipCrypto count as 112.
    uint64_t stored() const { return stored_; }

private:
    codecs::io::IoResult<void> put_io(std::span<const uint8_t> data) {
        // Both counters move only after a successful write.
        if (auto w = out_.write(data); !w) return w;
        stored_ += data.size();
        position_ += data.size();
        return {};
    }
    Result<void> put(std::span<const uint8_t> data) {
        if (auto w = put_io(data); !w) return std::unexpected(io_error(w.error()));
        return {};
    }
    codecs::io::Writer& out_;
    // Refers to the caller's offset, so that the entry after this one gets the right start. It
    // must outlive the sink.
    uint64_t& position_;
    uint64_t stored_ = 0;
    std::unique_ptr<codecs::WinZipAes> aes_;
    std::unique_ptr<codecs::ZipCrypto> zipcrypto_;
    std::vector<uint8_t> scratch_;
};

std::vector<uint8_t> local_header(const EntryOptions& o, uint16_t flags, uint32_t crc, uint64_t compressed,
                                  uint64_t size, bool zip64) {
    std::vector<uint8_t> extra;
    // The ZIP64 field here carries both sizes, uncompressed first, which is the reverse of the
    // fixed fields below. Both fixed fields then hold the marker, even if just one size is large.
    if (zip64) {
        put_le16(extra, EXTRA_ZIP64);
        put_le16(extra, 16);
        put_le64(extra, size);
        put_le64(extra, compressed);
    }
    put_common_extras(extra, o);
    std::vector<uint8_t> h;
    h.reserve(LOCAL_FIXED + o.name.size() + extra.size());
    put_le32(h, SIG_LOCAL);
    put_le16(h, version_needed(o, zip64));
    put_le16(h, flags);
    put_le16(h, stored_method(o));
    put_le16(h, o.dos_time);
    put_le16(h, o.dos_date);
    put_le32(h, crc);
    put_le32(h, zip64 ? uint32_t(MAX32) : uint32_t(compressed));
    put_le32(h, zip64 ? uint32_t(MAX32) : uint32_t(size));
    put_le16(h, uint16_t(o.name.size()));
    put_le16(h, uint16_t(extra.size()));
    h.insert(h.end(), o.name.begin(), o.name.end());
    h.insert(h.end(), extra.begin(), extra.end());
    return h;
}

// The header's name length has 16 bits. Both add methods check it before writing, so a refused
// name leaves the output untouched.
Result<void> check_name(const EntryOptions& o) {
    if (o.name.size() > 0xFFFF) return std::unexpected(Error::unsupported("an entry name longer than 65,535 bytes"));
    return {};
}

// The CRC field: AE-2 stores 0.
uint32_t stored_crc(const EntryOptions& o, uint32_t crc) { return o.encryption == Encryption::Aes256 ? 0 : crc; }

}  // namespace

// For example, 2024-03-15 13:45:31 gives date (44 << 9) | (3 << 5) | 15 = 0x586F and time (13 <<
// 11) | (45 << 5) | 15 = 0x6DAF, the odd second being dropped.
DosDateTime dos_date_time(std::optional<int64_t> seconds) {
    if (!seconds) return {};
    const time_t t = time_t(*seconds);
    struct tm local {};
    if (!localtime_r(&t, &local)) return {};
    const int year = local.tm_year + 1900;
    // The year field has 7 bits, so it holds 0 to 127 years after 1980.
    if (year < 1980 || year > 2107) return {};
    DosDateTime d;
    d.date = uint16_t(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    d.time = uint16_t((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    return d;
}

Result<PreparedEntry> prepare_entry(EntryOptions options, std::span<const uint8_t> data,
                                    std::span<const uint8_t> password) {
    PreparedEntry entry;
    // The CRC and size describe the plain data, before compression and encryption.
    entry.crc = codecs::crc32_update(0, data);
    entry.size = data.size();
    std::vector<uint8_t> compressed;
    if (options.method == WriteMethod::Deflate) {
        // Sized for the worst case so that one call can take the whole input; the buffer is then
        // cut to the n bytes produced.
        compressed.resize(codecs::deflate_compress_bound(data.size()));
        const size_t n = codecs::deflate_compress(data, options.level, compressed);
        if (n == 0 && !data.empty()) return std::unexpected(Error::unsupported("Deflate encoder failure"));
        compressed.resize(n);
    } else if (options.method == WriteMethod::Store) {
        compressed.assign(data.begin(), data.end());
    } else {
        codecs::io::VectorWriter out;
        auto encoder = make_entry_encoder(options, out, false);
        if (!encoder) return std::unexpected(codec_error(encoder.error()));
        if (auto w = (*encoder)->write(data); !w) return std::unexpected(io_error(w.error()));
        if (auto f = (*encoder)->finish(); !f) return std::unexpected(io_error(f.error()));
        compressed = std::move(out.bytes);
    }
    if (options.encryption == Encryption::None) {
        entry.data = std::move(compressed);
    } else {
        codecs::io::VectorWriter out;
        // No archive offset exists yet, so the sink gets a throwaway counter; add_prepared
        // advances the real one.
        uint64_t ignored = 0;
        EntrySink sink(out, ignored);
        // The CRC is known before the header is written, so its high byte serves as the ZipCrypto
        // check byte: 0xCBF43926 gives 0xCB.
        if (auto s = sink.start(options, password, uint8_t(entry.crc >> 24)); !s) return std::unexpected(s.error());
        if (auto w = sink.write(compressed); !w) return std::unexpected(io_error(w.error()));
        if (auto e = sink.end(); !e) return std::unexpected(e.error());
        entry.data = std::move(out.bytes);
    }
    entry.options = std::move(options);
    return entry;
}

// Offsets come from position_ and not from the output, so they count from the first byte this
// ZipWriter wrote.
Result<void> ZipWriter::write(std::span<const uint8_t> bytes) {
    if (auto w = out_.write(bytes); !w) return std::unexpected(io_error(w.error()));
    position_ += bytes.size();
    return {};
}

Result<void> ZipWriter::add_prepared(PreparedEntry entry) {
    if (auto n = check_name(entry.options); !n) return n;
    Central c;
    c.flags = base_flags(entry.options);
    c.stored_method = stored_method(entry.options);
    c.crc = stored_crc(entry.options, entry.crc);
    c.compressed = entry.data.size();
    c.size = entry.size;
    c.offset = position_;
    // Either size alone is enough: 5 GiB that shrink to 1 GiB still need ZIP64. The offset plays
    // no part, since a local header doesn't hold it.
    const bool zip64 = entry.options.large || c.size >= MAX32 || c.compressed >= MAX32;
    if (auto w = write(local_header(entry.options, c.flags, c.crc, c.compressed, c.size, zip64)); !w) return w;
    if (auto w = write(entry.data); !w) return w;
    c.options = std::move(entry.options);
    // Recorded only after header and data are written, so the directory doesn't list an entry
    // whose write failed.
    central_.push_back(std::move(c));
    return {};
}

Result<uint64_t> ZipWriter::add_stream(EntryOptions options, codecs::io::Reader& reader,
                                       std::span<const uint8_t> password) {
    if (auto n = check_name(options); !n) return std::unexpected(n.error());
    Central c;
    c.flags = uint16_t(base_flags(options) | FLAG_DESCRIPTOR);
    c.stored_method = stored_method(options);
    c.offset = position_;
    // Fixed before any data is read, because the header can't be revisited. An entry that proves
    // too big without it has to fail with outgrown.
    const bool zip64 = options.large;
    if (auto w = write(local_header(options, c.flags, 0, 0, 0, zip64)); !w) return std::unexpected(w.error());

    EntrySink sink(out_, position_);
    // With the sizes in a descriptor, ZipCrypto's check byte is the high byte of the DOS time.
    if (auto s = sink.start(options, password, uint8_t(options.dos_time >> 8)); !s) return std::unexpected(s.error());
    // Data flows from the encoder to the sink to out_, so it is compressed first and encrypted
    // second.
    auto encoder = make_entry_encoder(options, sink, true);
    if (!encoder) return std::unexpected(codec_error(encoder.error()));
    std::vector<uint8_t> buffer(COPY_BUFFER);
    uint32_t crc = 0;
    uint64_t size = 0;
    for (;;) {
        auto got = reader.read(buffer);
        if (!got && got.error().kind() == codecs::io::IoKind::Interrupted) continue;
        if (!got) return std::unexpected(io_error(got.error()));
        if (*got == 0) break;
        const auto chunk = std::span<const uint8_t>(buffer).first(*got);
        crc = codecs::crc32_update(crc, chunk);
        size += *got;
        // Tested before the chunk is encoded, so an oversized entry stops as soon as the limit is
        // reached.
        if (!zip64 && size >= MAX32) return std::unexpected(Error::outgrown());
        if (auto w = (*encoder)->write(chunk); !w) return std::unexpected(io_error(w.error()));
    }
    // The order matters: finish flushes the encoder's remaining bytes into the sink, end then
    // appends the authentication code, and only after that is stored() final.
    if (auto f = (*encoder)->finish(); !f) return std::unexpected(io_error(f.error()));
    if (auto e = sink.end(); !e) return std::unexpected(e.error());
    c.compressed = sink.stored();
    // Overhead can push the stored size over the limit alone: 4294967290 stored bytes plus a
    // 12-byte ZipCrypto header make 4294967302.
    if (!zip64 && c.compressed >= MAX32) return std::unexpected(Error::outgrown());
    c.crc = stored_crc(options, crc);
    c.size = size;

    std::vector<uint8_t> d;
    put_le32(d, SIG_DESCRIPTOR);
    put_le32(d, c.crc);
    // The field width has to match the header's ZIP64 choice, or a reader would misplace the next
    // record. The descriptor is 24 bytes with ZIP64 and 16 without, compressed size first in both.
    if (zip64) {
        put_le64(d, c.compressed);
        put_le64(d, c.size);
    } else {
        put_le32(d, uint32_t(c.compressed));
        put_le32(d, uint32_t(c.size));
    }
    if (auto w = write(d); !w) return std::unexpected(w.error());
    c.options = std::move(options);
    central_.push_back(std::move(c));
    return size;
}

Result<void> check_comment(std::span<const uint8_t> comment) {
    if (comment.size() > 65535)
        return std::unexpected(Error::io(codecs::io::IoError(
            codecs::io::IoKind::InvalidData,
            "Unexpected data comment - " + std::to_string(comment.size() - 65535) + " bytes too long")));
    return {};
}

Result<void> ZipWriter::finish(std::span<const uint8_t> comment) {
    // Checked before any directory byte goes out.
    if (auto c = check_comment(comment); !c) return c;
    const uint64_t directory_offset = position_;
    std::vector<uint8_t> directory;
    for (const auto& c : central_) {
        const EntryOptions& o = c.options;
        std::vector<uint8_t> extra;
        // Unlike the local header, the directory's ZIP64 field holds just the values that don't
        // fit, in the order size, compressed size, offset. A small entry starting past 4 GiB
        // stores its offset alone, with length 8.
        const bool big_size = c.size >= MAX32, big_compressed = c.compressed >= MAX32, big_offset = c.offset >= MAX32;
        if (big_size || big_compressed || big_offset) {
            put_le16(extra, EXTRA_ZIP64);
            put_le16(extra, uint16_t(8 * (int(big_size) + int(big_compressed) + int(big_offset))));
            if (big_size) put_le64(extra, c.size);
            if (big_compressed) put_le64(extra, c.compressed);
            if (big_offset) put_le64(extra, c.offset);
        }
        put_common_extras(extra, o);
        put_le32(directory, SIG_CENTRAL);
        // The 3 in the high byte makes readers take the upper half of the external attributes as a
        // POSIX mode.
        put_le16(directory, uint16_t((3 << 8) | 63));  // made on Unix
        put_le16(directory, version_needed(o, o.large || big_size || big_compressed || big_offset));
        put_le16(directory, c.flags);
        put_le16(directory, c.stored_method);
        put_le16(directory, o.dos_time);
        put_le16(directory, o.dos_date);
        put_le32(directory, c.crc);
        // Capping yields the ZIP64 marker exactly when the matching big flag above is set.
        put_le32(directory, uint32_t(std::min(c.compressed, MAX32)));
        put_le32(directory, uint32_t(std::min(c.size, MAX32)));
        put_le16(directory, uint16_t(o.name.size()));
        put_le16(directory, uint16_t(extra.size()));
        put_le16(directory, 0);  // comment
        put_le16(directory, 0);  // disk
        put_le16(directory, 0);  // internal attributes
        // The mode belongs in the upper 16 bits: 0120777 is 0xA1FF, which gives 0xA1FF0000.
        put_le32(directory, o.symlink ? (UNIX_LINK_MODE << 16) : o.external_attributes);
        put_le32(directory, uint32_t(std::min(c.offset, MAX32)));
        directory.insert(directory.end(), o.name.begin(), o.name.end());
        directory.insert(directory.end(), extra.begin(), extra.end());
        // Flushed in pieces of about 1 MiB, so an archive with very many entries doesn't build its
        // whole directory in memory.
        if (directory.size() >= COPY_BUFFER) {
            if (auto w = write(directory); !w) return w;
            directory.clear();
        }
    }
    if (auto w = write(directory); !w) return w;
    // Correct across the partial flushes, since each went through write and moved position_.
    const uint64_t directory_size = position_ - directory_offset;
    if (auto w = write_end_records(out_, central_.size(), directory_offset, directory_size, comment); !w)
        return std::unexpected(io_error(w.error()));
    return {};
}

}  // namespace containers::zip
