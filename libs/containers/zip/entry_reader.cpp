// Opening one file: the local header, the decryption layer, the method's decoder and the checks at
// the end of the data.
#include <algorithm>
#include <array>
#include <cstring>

#include "codecs/checksum.hpp"
#include "codecs/decoder.hpp"
#include "codecs/winzip_aes.hpp"
#include "codecs/zipcrypto.hpp"
#include "containers/zip/archive.hpp"
#include "containers/zip/bytes.hpp"
#include "containers/zip/method_decoder.hpp"

namespace containers::zip {

using codecs::io::IoKind;
using codecs::io::IoResult;
using codecs::io::Reader;

namespace {

// The packed bytes of one entry, read in order from the archive's source.
class RangeReader final : public Reader {
public:
    RangeReader(Source& src, uint64_t remaining) : src_(src), remaining_(remaining) {}
    IoResult<size_t> read(std::span<uint8_t> out) override {
        if (remaining_ == 0 || out.empty()) return 0;
        const size_t want = size_t(std::min<uint64_t>(out.size(), remaining_));
        auto n = src_.read(out.first(want));
        if (!n) return n;
        if (*n == 0) return codecs::io::io_fail(IoKind::UnexpectedEof, "unexpected end of archive data");
        remaining_ -= *n;
        return n;
    }

private:
    Source& src_;
    uint64_t remaining_;
};

class ZipCryptoReader final : public Reader {
public:
    ZipCryptoReader(std::unique_ptr<Reader> inner, std::unique_ptr<codecs::ZipCrypto> cipher)
        : inner_(std::move(inner)), cipher_(std::move(cipher)) {}
    IoResult<size_t> read(std::span<uint8_t> out) override {
        auto n = inner_->read(out);
        if (n && *n) cipher_->decrypt(out.first(*n));
        return n;
    }

private:
    std::unique_ptr<Reader> inner_;
    std::unique_ptr<codecs::ZipCrypto> cipher_;
};

// Decrypts the data and, at its end, checks the 10-byte authentication code that follows it. The
// method decoder above it stops once it has the entry's bytes and may never read this far, so the
// entry's end calls finish(), which reads what is left of the data and checks the code.
class AesReader final : public Reader {
public:
    AesReader(std::unique_ptr<Reader> inner, std::unique_ptr<codecs::WinZipAes> cipher, uint64_t data_size)
        : inner_(std::move(inner)), cipher_(std::move(cipher)), remaining_(data_size) {}
    IoResult<size_t> read(std::span<uint8_t> out) override {
        if (out.empty()) return 0;
        if (remaining_ == 0) {
            if (auto f = finish(); !f) return std::unexpected(f.error());
            return 0;
        }
        auto n = inner_->read(out.first(size_t(std::min<uint64_t>(out.size(), remaining_))));
        if (!n) return n;
        if (*n == 0) return codecs::io::io_fail(IoKind::UnexpectedEof, "unexpected end of archive data");
        cipher_->decrypt(out.first(*n));
        remaining_ -= *n;
        return n;
    }
    IoResult<void> finish() {
        if (checked_) return {};
        std::array<uint8_t, 4096> rest;
        while (remaining_ > 0) {
            auto n = read(std::span(rest).first(size_t(std::min<uint64_t>(rest.size(), remaining_))));
            if (!n) return std::unexpected(n.error());
        }
        std::array<uint8_t, codecs::WinZipAes::AUTH_CODE_SIZE> code;
        if (auto r = codecs::io::read_exact(*inner_, code); !r) return std::unexpected(r.error());
        if (!cipher_->verify(code)) return codecs::io::io_fail(IoKind::InvalidData, "authentication code mismatch");
        checked_ = true;
        return {};
    }

private:
    std::unique_ptr<Reader> inner_;
    std::unique_ptr<codecs::WinZipAes> cipher_;
    uint64_t remaining_;
    bool checked_ = false;
};

// Counts and checksums the decoded bytes; the end of the data is accepted only when the size and
// the CRC-32 agree with the directory. More bytes than declared are refused as they come, so a
// lying header cannot make output without end.
class CheckedReader final : public Reader {
public:
    // aes: the decryption below the decoder, whose authentication code is checked at the end.
    CheckedReader(std::unique_ptr<Reader> inner, uint64_t size, std::optional<uint32_t> crc, AesReader* aes)
        : inner_(std::move(inner)), size_(size), crc_(crc), aes_(aes) {}
    IoResult<size_t> read(std::span<uint8_t> out) override {
        if (out.empty()) return 0;
        if (done_) return 0;
        auto n = inner_->read(out);
        if (!n) return n;
        if (*n == 0) {
            if (seen_ != size_) return codecs::io::io_fail(IoKind::InvalidData, "entry data shorter than its declared size");
            if (crc_ && running_.value() != *crc_) return codecs::io::io_fail(IoKind::InvalidData, "CRC mismatch");
            if (aes_) {
                if (auto f = aes_->finish(); !f) return std::unexpected(f.error());
            }
            done_ = true;
            return 0;
        }
        if (*n > size_ - seen_) return codecs::io::io_fail(IoKind::InvalidData, "entry data longer than its declared size");
        seen_ += *n;
        if (crc_) running_.update(out.first(*n));
        return n;
    }

private:
    std::unique_ptr<Reader> inner_;
    uint64_t size_;
    std::optional<uint32_t> crc_;
    codecs::Crc32 running_;
    AesReader* aes_;
    uint64_t seen_ = 0;
    bool done_ = false;
};

}  // namespace

Result<void> Archive::seek_to_data(const FileHeader& h) {
    // The local header: only its signature and variable lengths matter, the directory has the rest.
    if (h.local_header_offset() > uint64_t(INT64_MAX) / 2) return fail(Error::invalid("local header offset out of range"));
    const int64_t local = int64_t(h.local_header_offset()) + dir_->shift;
    if (local < 0) return fail(Error::invalid("local header offset out of range"));
    if (auto s = source_->seek(local, codecs::io::Whence::Start); !s) return fail(Error::io(s.error()));
    uint8_t lh[LOCAL_FIXED];
    if (auto r = codecs::io::read_exact(*source_, lh); !r) {
        if (r.error().kind() == IoKind::UnexpectedEof) return fail(Error::invalid("truncated local file header"));
        return fail(Error::io(r.error()));
    }
    if (le32(lh) != SIG_LOCAL) return fail(Error::invalid("bad local file header"));
    const uint64_t data_start = uint64_t(local) + LOCAL_FIXED + le16(lh + 26) + le16(lh + 28);
    // The length as opened: entries are bounded by the archive that was listed, and no call per
    // entry asks the source again.
    const uint64_t length = dir_->source_size;
    if (data_start > length || h.compressed_size() > length - data_start) return fail(Error::invalid("entry data past the end of the archive"));
    if (auto s = source_->seek(int64_t(data_start), codecs::io::Whence::Start); !s) return fail(Error::io(s.error()));

    return {};
}

Result<std::unique_ptr<Reader>> Archive::open_file(size_t i, const codecs::SecureBytes* password,
                                                   const OpenOptions& options) {
    if (i >= dir_->headers.size()) return fail(Error::file_not_found());
    const FileHeader h(*dir_, i);
    const uint16_t flags = h.flags();
    const uint16_t method = h.method();
    std::optional<AesField> aes;
    if (method == METHOD_AES) {
        aes = h.aes();
        if (!aes || aes->strength < 1 || aes->strength > 3) return fail(Error::unsupported("unknown AES encryption"));
    }
    if (flags & FLAG_STRONG_ENCRYPTION) return fail(Error::unsupported("strong encryption is not supported"));
    const bool encrypted = (flags & FLAG_ENCRYPTED) != 0;
    if (encrypted && !password) return fail(Error::password_required());

    if (auto s = seek_to_data(h); !s) return fail(s.error());

    uint64_t packed = h.compressed_size();
    std::unique_ptr<Reader> stream = std::make_unique<RangeReader>(*source_, packed);
    bool check_crc = true;
    AesReader* aes_reader = nullptr;
    if (encrypted && aes) {
        const size_t salt_len = codecs::WinZipAes::salt_size(aes->strength);
        const uint64_t overhead = salt_len + codecs::WinZipAes::VERIFIER_SIZE + codecs::WinZipAes::AUTH_CODE_SIZE;
        if (packed < overhead) return fail(Error::invalid("encrypted entry too short"));
        std::array<uint8_t, 16 + codecs::WinZipAes::VERIFIER_SIZE> head{};
        auto head_span = std::span(head).first(salt_len + codecs::WinZipAes::VERIFIER_SIZE);
        if (auto r = codecs::io::read_exact(*stream, head_span); !r) return fail(Error::io(r.error()));
        auto cipher = codecs::WinZipAes::for_decryption(*password, aes->strength, head_span.first(salt_len),
                                                                head_span.subspan(salt_len));
        if (!cipher) return fail(Error::invalid_password());
        auto decrypting = std::make_unique<AesReader>(std::move(stream), std::move(cipher), packed - overhead);
        aes_reader = decrypting.get();
        stream = std::move(decrypting);
        packed -= overhead;
        // AE-2 stores no CRC; the authentication code stands in for it.
        check_crc = aes->version != 2;
    } else if (encrypted) {
        if (packed < codecs::ZipCrypto::HEADER_SIZE) return fail(Error::invalid("encrypted entry too short"));
        std::array<uint8_t, codecs::ZipCrypto::HEADER_SIZE> head;
        if (auto r = codecs::io::read_exact(*stream, head); !r) return fail(Error::io(r.error()));
        auto cipher = std::make_unique<codecs::ZipCrypto>(*password);
        cipher->decrypt(head);
        // Writers that stream (data descriptor) check against the time, others against the CRC;
        // some streamers still use the CRC, so both are accepted then.
        const uint8_t last = head.back();
        const bool ok = last == uint8_t(h.crc32() >> 24) || ((flags & FLAG_DESCRIPTOR) && last == uint8_t(h.dos_time() >> 8));
        if (!ok) return fail(Error::invalid_password());
        stream = std::make_unique<ZipCryptoReader>(std::move(stream), std::move(cipher));
        packed -= codecs::ZipCrypto::HEADER_SIZE;
    }
    auto decoded = make_method_decoder(h.data_method(), std::move(stream), h.uncompressed_size(), flags, options);
    if (!decoded) return fail(decoded.error());
    std::optional<uint32_t> crc;
    if (check_crc) crc = h.crc32();
    return std::unique_ptr<Reader>(std::make_unique<CheckedReader>(std::move(*decoded), h.uncompressed_size(), crc, aes_reader));
}

bool Archive::decodes_whole(size_t i, uint64_t max_bytes) const {
    if (i >= dir_->headers.size()) return false;
    const FileHeader h(*dir_, i);
    if (h.flags() & (FLAG_ENCRYPTED | FLAG_STRONG_ENCRYPTION)) return false;
    if (h.method() != METHOD_STORE && h.method() != METHOD_DEFLATE) return false;
    return h.compressed_size() <= max_bytes && h.uncompressed_size() <= max_bytes;
}

Result<bool> Archive::decode_whole(size_t i, std::vector<uint8_t>& packed, std::vector<uint8_t>& data) {
    if (!decodes_whole(i, SIZE_MAX)) return false;
    const FileHeader h(*dir_, i);
    if (h.method() == METHOD_STORE && h.compressed_size() != h.uncompressed_size()) return false;
    if (auto s = seek_to_data(h); !s) return fail(s.error());
    auto& into = h.method() == METHOD_STORE ? data : packed;
    into.resize(size_t(h.compressed_size()));
    if (auto r = codecs::io::read_exact(*source_, into); !r) return fail(Error::io(r.error()));
    if (h.method() == METHOD_DEFLATE) {
        data.resize(size_t(h.uncompressed_size()));
        if (!codecs::inflate_buffer(packed, data)) return false;
    }
    return codecs::crc32_update(0, data) == h.crc32();
}

}  // namespace containers::zip
