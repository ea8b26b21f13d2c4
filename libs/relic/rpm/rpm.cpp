/*
 * Reads a package's lead and its two headers, then hands the payload to the cpio reader, which
 * produces the archive. Both headers share one layout and one parser, and the end of each locates
 * what follows it. Tags of the main header supply the payload's format, a fallback for its
 * compression, a comment naming the package and the digest to check. The digest check reads the
 * whole payload during opening, but a failure there is passed along with the archive and does not
 * stop it.
 */
#include "relic/rpm/rpm.hpp"

#include <algorithm>

#include "codecs/bytes.hpp"
#include "codecs/checksum.hpp"
#include "codecs/try.hpp"
#include "relic/cpio/cpio.hpp"
#include "relic/listing.hpp"

namespace relic::rpm {

namespace {

constexpr uint8_t LEAD_MAGIC[4] = {0xED, 0xAB, 0xEE, 0xDB};
constexpr uint8_t HEADER_MAGIC[3] = {0x8E, 0xAD, 0xE8};
constexpr uint32_t TYPE_STRING = 6, TYPE_STRING_ARRAY = 8, TYPE_I18NSTRING = 9;
constexpr uint32_t TAG_NAME = 1000, TAG_VERSION = 1001, TAG_RELEASE = 1002, TAG_ARCH = 1022;
constexpr uint32_t TAG_PAYLOAD_FORMAT = 1124, TAG_PAYLOAD_COMPRESSOR = 1125;
constexpr uint32_t TAG_PAYLOAD_DIGEST = 5092, TAG_PAYLOAD_DIGEST_ALGO = 5093;
constexpr uint32_t TYPE_INT32 = 4;
constexpr uint32_t DIGEST_SHA256 = 8;
constexpr size_t DIGEST_READ = 1 << 16;

// A missing tag and a name not listed here both give Unknown.
PayloadKind kind_from_compressor(const std::optional<std::string>& name) {
    if (!name) return PayloadKind::Unknown;
    if (*name == "xz") return PayloadKind::Xz;
    if (*name == "lzma") return PayloadKind::Lzma;
    if (*name == "zstd") return PayloadKind::Zstd;
    if (*name == "bzip2") return PayloadKind::Bzip2;
    return PayloadKind::Unknown;
}

// The digits are lower case because the result is compared as text with the digest stored in the
// header.
std::string hex(std::span<const uint8_t> bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += DIGITS[b >> 4];
        out += DIGITS[b & 15];
    }
    return out;
}

// The main header's SHA-256 of the payload as stored (compressed) against the payload's bytes: an
// error when they differ. Packages without that digest, or with another algorithm, pass unchecked.
Result<void> check_payload_digest(const Header& main, const SharedSource& payload) {
    const auto digest = main.string(TAG_PAYLOAD_DIGEST);
    if (!digest) return {};
    // A digest without an algorithm tag is taken to be SHA-256.
    if (main.integer(TAG_PAYLOAD_DIGEST_ALGO).value_or(DIGEST_SHA256) != DIGEST_SHA256) return {};
    codecs::Sha256 sha;
    std::vector<uint8_t> buffer(DIGEST_READ);
    for (uint64_t at = 0; at < payload.len();) {
        auto n = payload.read_at_uncached(at, buffer);
        if (!n) return std::unexpected(Error::from_io(n.error()));
        // Without this, a source that ends before its stated length would keep the loop running
        // forever.
        if (*n == 0) return std::unexpected(Error::corrupt("unexpected end of data"));
        sha.update(std::span(buffer).first(*n));
        at += *n;
    }
    if (hex(sha.finish()) != *digest) return std::unexpected(Error::corrupt("RPM payload digest mismatch"));
    return {};
}

}  // namespace

// Uses the first entry with the tag and gives no value if its type is not INT32, its count is 0 or
// its 4 bytes do not fit in the data. Of several values only the first is returned.
std::optional<uint32_t> Header::integer(uint32_t tag) const {
    auto it = std::find_if(index.begin(), index.end(), [&](const IndexEntry& e) { return e.tag == tag; });
    if (it == index.end() || it->type != TYPE_INT32 || it->count < 1) return std::nullopt;
    if (it->offset > data.size() || data.size() - it->offset < 4) return std::nullopt;
    return codecs::be32(data.data() + it->offset);
}

// For the array types this gives just the first string. Text without a terminator ends with the
// data, and an offset at or past the end gives no value, so the start can always be dereferenced.
std::optional<std::string> Header::string(uint32_t tag) const {
    auto it = std::find_if(index.begin(), index.end(), [&](const IndexEntry& e) { return e.tag == tag; });
    if (it == index.end()) return std::nullopt;
    if (it->type != TYPE_STRING && it->type != TYPE_STRING_ARRAY && it->type != TYPE_I18NSTRING) return std::nullopt;
    if (it->offset >= data.size()) return std::nullopt;
    const auto start = data.begin() + it->offset;
    const auto end = std::find(start, data.end(), uint8_t(0));
    return decode_name_bytes(std::span<const uint8_t>(&*start, size_t(end - start)));
}

// Missing tags are skipped, so positions in the result need not match those in the list of tags.
std::vector<std::string> Header::strings(std::span<const uint32_t> tags) const {
    std::vector<std::string> out;
    for (uint32_t tag : tags)
        if (auto s = string(tag)) out.push_back(std::move(*s));
    return out;
}

// The layout is a 16-byte start with the entry count at 8 and the data size at 12, then 16 bytes
// per index entry, then the data that entry offsets refer to. All numbers are big-endian.
Result<Header> read_header(const SharedSource& source, uint64_t offset) {
    ZK_TRY(start, source.read_exact_vec(offset, 16));
    if (!std::equal(std::begin(HEADER_MAGIC), std::end(HEADER_MAGIC), start.begin()))
        return std::unexpected(Error::corrupt("bad RPM header magic"));
    const uint32_t count = codecs::be32(start.data() + 8);
    const uint32_t size = codecs::be32(start.data() + 12);
    // Both sizes are limited before anything is read by them, which bounds the memory a damaged
    // header can ask for.
    if (count > MAX_INDEX_ENTRIES || size > MAX_HEADER_DATA) return std::unexpected(Error::corrupt("RPM header too large"));
    ZK_TRY(index, source.read_exact_vec(offset + 16, uint64_t(count) * 16));
    Header h;
    h.index.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* p = index.data() + 16 * i;
        h.index.push_back({codecs::be32(p), codecs::be32(p + 4), codecs::be32(p + 8), codecs::be32(p + 12)});
    }
    const uint64_t data_at = offset + 16 + uint64_t(count) * 16;
    ZK_TRY(data, source.read_exact_vec(data_at, size));
    h.data = std::move(data);
    // At offset 96, 10 entries and 100 bytes of data put the data at 272 and the end at 372.
    h.end = data_at + size;
    return h;
}

Result<std::unique_ptr<Archive>> open(SharedSource source) {
    ZK_TRY(lead, source.read_exact_vec(0, 96));
    if (!std::equal(std::begin(LEAD_MAGIC), std::end(LEAD_MAGIC), lead.begin()))
        return std::unexpected(Error::corrupt("not an RPM package"));
    ZK_TRY(signature, read_header(source, 96));
    // The signature header is padded to a multiple of 8, so an end of 372 puts the main header at
    // 376. The main header has no such padding, and the payload starts right at its end.
    ZK_TRY(main, read_header(source, (signature.end + 7) / 8 * 8));
    // A package without this tag is taken to hold cpio.
    if (auto format = main.string(TAG_PAYLOAD_FORMAT); format && *format != "cpio")
        return std::unexpected(Error::unsupported("RPM payload format " + *format));

    SharedSource payload = source.window(main.end, source.len());
    auto head = payload.read_vec_up_to(0, 8);
    if (!head) return std::unexpected(Error::from_io(head.error()));
    // The payload's first bytes outrank the compressor tag, which is consulted only when they are
    // not recognised.
    PayloadKind kind = sniff_payload(*head);
    if (kind == PayloadKind::Unknown) kind = kind_from_compressor(main.string(TAG_PAYLOAD_COMPRESSOR));

    std::optional<std::string> comment;
    // The comment takes the form name-version-release.arch, for example "foo-1.2-3.x86_64",
    // leaving out parts that are absent; with none of the first three there is no comment, even if
    // the architecture is known.
    static constexpr uint32_t NVR[] = {TAG_NAME, TAG_VERSION, TAG_RELEASE};
    auto parts = main.strings(NVR);
    if (!parts.empty()) {
        std::string nvr = parts[0];
        for (size_t i = 1; i < parts.size(); ++i) nvr += "-" + parts[i];
        if (auto arch = main.string(TAG_ARCH)) nvr += "." + *arch;
        comment = std::move(nvr);
    }
    // A mismatch or read error in the digest check is not returned here; it travels to cpio::open
    // as damage.
    std::optional<Error> damage;
    if (auto checked = check_payload_digest(main, payload); !checked) damage = std::move(checked.error());
    // This is the length of the whole package, not of the payload window.
    const uint64_t length = source.len();
    return cpio::open(cpio::PayloadSource{std::move(payload), kind}, "Rpm", length, std::move(comment),
                      std::move(damage));
}

}  // namespace relic::rpm
