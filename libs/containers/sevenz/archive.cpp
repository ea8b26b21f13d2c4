/*
 * Opens a 7z archive by following its signature header to the next header and parsing that into a
 * Database. When the parser returns an encoded header instead, the blocks it describes are decoded
 * through open_block() and the result is parsed in turn, until a database appears or the nesting
 * limit is met. Offsets, sizes and CRCs are checked before the data they describe is used, and one
 * memory budget bounds both the stored header and each decoded one.
 */
#include "containers/sevenz/archive.hpp"

#include <limits>

#include "codecs/bytes.hpp"
#include "codecs/checksum.hpp"
#include "codecs/decoder.hpp"
#include "codecs/try.hpp"
#include "codecs/utf8.hpp"
#include "containers/sevenz/header.hpp"

namespace containers::sevenz {
namespace {

// An encoded header nests at most this deep; real writers use one level.
constexpr int MAX_HEADER_NESTING = 4;

uint64_t memory_budget(const DecodeOptions& o) { return o.memory_limit.value_or(codecs::default_memory_ceiling()); }

// The decoded bytes of every block of an encoded header, checked against the blocks' CRCs.
Result<std::vector<uint8_t>> decode_header_blocks(codecs::io::SeekReader& archive, const Database& streams,
                                                  const DecodeOptions& options) {
    uint64_t total = 0;
    for (const auto& b : streams.blocks) {
        // total never exceeds the budget, so the subtraction cannot wrap, whereas adding two huge
        // sizes could. With a budget of 100 and 70 already counted, a block of 31 is refused.
        if (b.unpack_size() > memory_budget(options) - total) return fail(Error::limit_exceeded("header"));
        total += b.unpack_size();
    }
    std::vector<uint8_t> header;
    for (uint32_t i = 0; i < streams.blocks.size(); ++i) {
        const Block& b = streams.blocks[i];
        ZK_TRY(reader, open_block(archive, streams, i, options));
        // Grow as data arrives: a lying size must not allocate before the bytes exist.
        const size_t start = header.size();
        uint64_t left = b.unpack_size();
        while (left > 0) {
            const size_t chunk = size_t(std::min<uint64_t>(left, 1 << 20));
            const size_t at = header.size();
            header.resize(at + chunk);
            auto n = codecs::io::read_full(*reader, std::span(header).subspan(at, chunk));
            if (!n) return fail(Error::from_io(n.error()));
            if (*n < chunk) return fail(Error::corrupt("header block ends early"));
            left -= chunk;
        }
        // The CRC covers this block's bytes alone, hence the subspan from start. For an encrypted
        // block a mismatch is reported as a wrong password, the likelier cause.
        if (b.crc && codecs::crc32_update(0, std::span(header).subspan(start)) != *b.crc)
            return fail(b.encrypted() ? Error::wrong_password() : Error::crc("7z data"));
    }
    return header;
}

}  // namespace

codecs::SecureBytes password_form(std::span<const uint8_t> utf8) { return codecs::utf8_to_utf16le(utf8); }

bool is_signature_header(std::span<const uint8_t> b) {
    if (b.size() < SIGNATURE_HEADER_SIZE || !std::equal(std::begin(SIGNATURE), std::end(SIGNATURE), b.begin())) return false;
    // Bytes 8 to 11 hold the CRC of bytes 12 to 31, which are the next header's offset, size and
    // CRC.
    return codecs::crc32_update(0, b.subspan(12, 20)) == codecs::le32(b.data() + 8);
}

Result<Database> read_archive(codecs::io::SeekReader& archive, const DecodeOptions& options) {
    uint8_t sig[SIGNATURE_HEADER_SIZE];
    if (auto s = archive.seek(0, codecs::io::Whence::Start); !s) return fail(Error::io(s.error()));
    auto got = codecs::io::read_full(archive, sig);
    if (!got) return fail(Error::io(got.error()));
    // The signature is compared before the length is judged, so a short file of another kind
    // counts as not being 7z, while a cut archive counts as corrupt.
    if (*got < sizeof(SIGNATURE) || !std::equal(std::begin(SIGNATURE), std::end(SIGNATURE), sig)) return fail(Error::bad_signature());
    if (*got < SIGNATURE_HEADER_SIZE) return fail(Error::corrupt("archive ends inside its signature header"));
    if (sig[6] != 0) return fail(Error::unsupported("version " + std::to_string(sig[6]) + "." + std::to_string(sig[7])));
    if (codecs::crc32_update(0, std::span(sig).subspan(12, 20)) != codecs::le32(sig + 8))
        return fail(Error::corrupt("start header CRC mismatch"));
    const uint64_t next_offset = codecs::le64(sig + 12), next_size = codecs::le64(sig + 20);
    const uint32_t next_crc = codecs::le32(sig + 28);
    if (next_size == 0) return Database{};  // an empty archive
    auto length = archive.size();
    if (!length) return fail(Error::io(length.error()));
    // next_offset counts from the end of the signature header. The first two tests keep the later
    // arithmetic from wrapping; the third adds the 32 header bytes. In a 100-byte archive, offset
    // 60 and size 20 pass the first two but fail the third, as 92 is more than 80.
    if (next_offset > *length || next_size > *length - next_offset || SIGNATURE_HEADER_SIZE + next_offset > *length - next_size)
        return fail(Error::corrupt("header lies past the end of the archive"));
    if (next_size > memory_budget(options) || next_size > std::numeric_limits<size_t>::max())
        return fail(Error::limit_exceeded("header"));
    std::vector<uint8_t> header(static_cast<size_t>(next_size));
    if (auto s = archive.seek(int64_t(SIGNATURE_HEADER_SIZE + next_offset), codecs::io::Whence::Start); !s)
        return fail(Error::io(s.error()));
    if (auto r = codecs::io::read_exact(archive, header); !r) return fail(Error::io(r.error()));
    if (codecs::crc32_update(0, header) != next_crc) return fail(Error::crc("7z data"));

    for (int level = 0;; ++level) {
        ZK_TRY(parsed, parse_header(header, memory_budget(options)));
        if (auto* db = std::get_if<Database>(&parsed)) {
            // Checked here once, so that a stream's range can later be sought without another look
            // at the archive's length.
            for (size_t i = 0; i < db->pack_sizes.size(); ++i)
                if (db->pack_offsets[i] > *length || db->pack_sizes[i] > *length - db->pack_offsets[i])
                    return fail(Error::corrupt("packed stream lies past the end of the archive"));
            return std::move(*db);
        }
        // Levels 0 to 3 may each be decoded once more; the fifth parse has to yield a database.
        if (level == MAX_HEADER_NESTING) return fail(Error::corrupt("encoded headers nest too deep"));
        const Database& streams = std::get<EncodedHeader>(parsed).streams;
        // Asking for the password before decoding starts tells a missing password apart from a
        // wrong one.
        for (const auto& b : streams.blocks)
            if (b.encrypted() && !options.password) return fail(Error::password_required());
        ZK_TRY(decoded, decode_header_blocks(archive, streams, options));
        // streams refers into parsed, so header is replaced only after decoding has finished with
        // it.
        header = std::move(decoded);
    }
}

}  // namespace containers::sevenz
