#include "relic/decmpfs/decmpfs.hpp"

#include <cstring>
#include <string>
#include <vector>

#include "codecs/bytes.hpp"
#include "codecs/lzfse.hpp"
#include "codecs/try.hpp"
#include "relic/codec/blocks.hpp"

namespace relic::decmpfs {

namespace {

constexpr uint32_t MAGIC = 0x636d7066;  // "fpmc" on disk
constexpr size_t HEADER_SIZE = 16;
// No method here expands a byte into more than this many (zlib tops out near 1032, LZFSE near
// 1700): an inline header claiming more than its bytes can hold is refused before allocating.
constexpr uint64_t MAX_EXPANSION = 4096;
// A stored chunk never needs to be much longer than what it decodes to.
constexpr uint64_t MAX_CHUNK_STORED = 2 * CHUNK_SIZE;

enum class Method : uint8_t { Zlib, Lzvn, Stored, Lzfse };

struct TypeInfo {
    Method method;
    bool fork;
};

std::optional<TypeInfo> type_info(uint32_t type) {
    switch (type) {
        case 3: return TypeInfo{Method::Zlib, false};
        case 4: return TypeInfo{Method::Zlib, true};
        case 7: return TypeInfo{Method::Lzvn, false};
        case 8: return TypeInfo{Method::Lzvn, true};
        case 9: return TypeInfo{Method::Stored, false};
        case 10: return TypeInfo{Method::Stored, true};
        case 11: return TypeInfo{Method::Lzfse, false};
        case 12: return TypeInfo{Method::Lzfse, true};
        default: return std::nullopt;
    }
}

class Decoder {
public:
    Decoder(std::string_view fs, codecs::io::Writer& out) : fs_(fs), out_(out) {}

    Error fail(const std::string& text) const { return Error::unsupported(std::string(fs_) + ": " + text); }

    Result<void> write(std::span<const uint8_t> bytes) {
        if (bytes.empty()) return {};
        if (auto w = out_.write(bytes); !w) return std::unexpected(Error::from_io(w.error()));
        written_ += bytes.size();
        return {};
    }

    // One unit of compressed data (an inline payload or one chunk) decoded to exactly `expected`
    // bytes and written.
    Result<void> unit(Method method, std::span<const uint8_t> stored, uint64_t expected) {
        if (expected == 0) return {};
        if (stored.empty()) return std::unexpected(fail("empty decmpfs chunk"));
        // Zlib and LZVN mark a unit kept uncompressed by their first byte; a stored unit may carry
        // one marker byte before its data.
        const bool raw = (method == Method::Zlib && (stored[0] & 0x0F) == 0x0F) ||
                         (method == Method::Lzvn && stored[0] == 0x06) ||
                         (method == Method::Stored && stored.size() == expected + 1);
        if (raw || method == Method::Stored) {
            auto data = raw ? stored.subspan(1) : stored;
            if (data.size() != expected) return std::unexpected(fail("decmpfs chunk of the wrong size"));
            return write(data);
        }
        buffer_.resize(size_t(expected));
        size_t produced = 0;
        switch (method) {
            case Method::Zlib: {
                auto n = codec::inflate_zlib(stored, buffer_);
                if (!n) return std::unexpected(fail("bad decmpfs zlib data"));
                produced = *n;
                break;
            }
            case Method::Lzvn: {
                // A raw LZVN stream is the payload of one LZVN block of an LZFSE stream.
                if (expected > UINT32_MAX || stored.size() > UINT32_MAX)
                    return std::unexpected(fail("decmpfs LZVN unit too large"));
                std::vector<uint8_t> framed;
                framed.reserve(stored.size() + 16);
                codecs::put_le32(framed, 0x6e787662);  // "bvxn"
                codecs::put_le32(framed, uint32_t(expected));
                codecs::put_le32(framed, uint32_t(stored.size()));
                framed.insert(framed.end(), stored.begin(), stored.end());
                codecs::put_le32(framed, 0x24787662);  // "bvx$"
                auto n = codecs::lzfse::decode(framed, buffer_);
                if (!n) return std::unexpected(fail("bad decmpfs LZVN data"));
                produced = *n;
                break;
            }
            case Method::Lzfse: {
                auto n = codecs::lzfse::decode(stored, buffer_);
                if (!n) return std::unexpected(fail("bad decmpfs LZFSE data"));
                produced = *n;
                break;
            }
            case Method::Stored: break;
        }
        if (produced != expected) return std::unexpected(fail("decmpfs chunk decodes short"));
        return write(std::span<const uint8_t>(buffer_.data(), produced));
    }

    uint64_t written() const { return written_; }

private:
    std::string_view fs_;
    codecs::io::Writer& out_;
    std::vector<uint8_t> buffer_;
    uint64_t written_ = 0;
};

uint64_t chunk_count(uint64_t size) { return size / CHUNK_SIZE + (size % CHUNK_SIZE != 0); }

Result<std::vector<uint8_t>> read_fork(const Fork& fork, uint64_t pos, uint64_t n, Decoder& d) {
    if (pos > fork.size() || n > fork.size() - pos) return std::unexpected(d.fail("decmpfs chunk outside the resource fork"));
    std::vector<uint8_t> bytes(static_cast<size_t>(n));
    ZK_CHECK(fork.read(pos, bytes));
    return bytes;
}

// Zlib forks keep a resource-manager header whose first word is where the data starts; there a
// big-endian length, a little-endian chunk count and (offset, length) pairs relative to the count.
Result<void> zlib_fork(const Fork& fork, uint64_t size, Decoder& d) {
    ZK_TRY(head, read_fork(fork, 0, 16, d));
    const uint64_t data_at = codecs::be32(head.data());
    const uint64_t n = chunk_count(size);
    ZK_TRY(count_bytes, read_fork(fork, data_at, 8, d));
    if (codecs::le32(count_bytes.data() + 4) != n) return std::unexpected(d.fail("decmpfs chunk count does not match the size"));
    const uint64_t table_at = data_at + 4;
    // Table entries are read one at a time: a count from the header never sizes an allocation.
    for (uint64_t i = 0; i < n; ++i) {
        ZK_TRY(entry, read_fork(fork, table_at + 4 + i * 8, 8, d));
        const uint64_t offset = codecs::le32(entry.data()), length = codecs::le32(entry.data() + 4);
        if (length > MAX_CHUNK_STORED) return std::unexpected(d.fail("decmpfs chunk too long"));
        ZK_TRY(stored, read_fork(fork, table_at + offset, length, d));
        ZK_CHECK(d.unit(Method::Zlib, stored, std::min(CHUNK_SIZE, size - i * CHUNK_SIZE)));
    }
    return {};
}

// The other forks start with a little-endian table of chunk end offsets, its own length first.
Result<void> offset_table_fork(const Fork& fork, Method method, uint64_t size, Decoder& d) {
    ZK_TRY(first, read_fork(fork, 0, 4, d));
    const uint64_t table_bytes = codecs::le32(first.data());
    const uint64_t n = chunk_count(size);
    if (table_bytes != (n + 1) * 4) return std::unexpected(d.fail("decmpfs chunk count does not match the size"));
    if (table_bytes > fork.size()) return std::unexpected(d.fail("decmpfs chunk outside the resource fork"));
    uint64_t start = table_bytes;
    for (uint64_t i = 0; i < n; ++i) {
        ZK_TRY(entry, read_fork(fork, (i + 1) * 4, 4, d));
        const uint64_t end = codecs::le32(entry.data());
        if (end < start || end - start > MAX_CHUNK_STORED) return std::unexpected(d.fail("bad decmpfs chunk table"));
        ZK_TRY(stored, read_fork(fork, start, end - start, d));
        ZK_CHECK(d.unit(method, stored, std::min(CHUNK_SIZE, size - i * CHUNK_SIZE)));
        start = end;
    }
    return {};
}

}  // namespace

std::optional<Header> parse_header(std::span<const uint8_t> attribute) {
    if (attribute.size() < HEADER_SIZE || codecs::le32(attribute.data()) != MAGIC) return std::nullopt;
    return Header{codecs::le32(attribute.data() + 4), codecs::le64(attribute.data() + 8)};
}

bool in_resource_fork(uint32_t type) {
    auto info = type_info(type);
    return info && info->fork;
}

Result<uint64_t> decode(std::span<const uint8_t> attribute, const Fork* fork, std::string_view fs,
                        codecs::io::Writer& out) {
    Decoder d(fs, out);
    auto header = parse_header(attribute);
    if (!header) return std::unexpected(d.fail("bad decmpfs attribute"));
    auto info = type_info(header->type);
    if (!info) return std::unexpected(d.fail("decmpfs type " + std::to_string(header->type)));
    if (info->fork) {
        if (!fork || fork->size() == 0) return std::unexpected(d.fail("compressed into its resource fork, but has none"));
        if (info->method == Method::Zlib) ZK_CHECK(zlib_fork(*fork, header->size, d));
        else ZK_CHECK(offset_table_fork(*fork, info->method, header->size, d));
    } else {
        const auto payload = attribute.subspan(HEADER_SIZE);
        if (header->size > (uint64_t(payload.size()) + 1) * MAX_EXPANSION)
            return std::unexpected(d.fail("decmpfs size " + std::to_string(header->size) + " exceeds what its " +
                                          std::to_string(payload.size()) + " stored bytes hold"));
        ZK_CHECK(d.unit(info->method, payload, header->size));
    }
    return d.written();
}

}  // namespace relic::decmpfs
