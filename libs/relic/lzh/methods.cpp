/*
 * Maps a member's five-byte method identifier to a decoder built over its packed bytes. Whatever
 * is chosen comes back behind the same reader interface, so callers need not know which method is
 * at work. An identifier that matches nothing becomes an error, not a null pointer.
 */
#include "relic/lzh/methods.hpp"

#include <string_view>

#include "relic/listing.hpp"
#include "relic/lzh/decoder.hpp"
#include "relic/lzh/lh1.hpp"
#include "relic/lzh/lzss.hpp"
#include "relic/lzh/pm1.hpp"
#include "relic/lzh/pm2.hpp"

namespace relic::lzh {

namespace {

// Stored members: the packed bytes are the data.
class Stored final : public codecs::io::Reader {
public:
    explicit Stored(codecs::io::Reader& packed) : packed_(packed) {}
    codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override { return packed_.read(out); }

private:
    // Held by reference, not owned: the packed reader has to outlive this object.
    codecs::io::Reader& packed_;
};

}  // namespace

Result<std::unique_ptr<codecs::io::Reader>> make_decoder(const std::array<uint8_t, 5>& method,
                                                         codecs::io::Reader& packed) {
    // The array has no terminating zero, so the view needs its explicit length. Matching is exact,
    // case and both hyphens included.
    const std::string_view id(reinterpret_cast<const char*>(method.data()), method.size());
    using Box = std::unique_ptr<codecs::io::Reader>;
    if (id == "-lh0-" || id == "-lz4-" || id == "-pm0-") return Box(std::make_unique<Stored>(packed));
    if (id == "-lzs-") return Box(std::make_unique<LzsDecoder>(packed));
    if (id == "-lz5-") return Box(std::make_unique<Lz5Decoder>(packed));
    if (id == "-lh1-") return Box(std::make_unique<Lh1Decoder>(packed));
    // Both identifiers share one parameter set; the HuffmanLz methods below differ only in the set
    // passed.
    if (id == "-lh4-" || id == "-lh5-") return Box(std::make_unique<HuffmanLz>(packed, LH5));
    if (id == "-lh6-") return Box(std::make_unique<HuffmanLz>(packed, LH6));
    if (id == "-lh7-") return Box(std::make_unique<HuffmanLz>(packed, LH7));
    if (id == "-lhx-") return Box(std::make_unique<HuffmanLz>(packed, LHX));
    if (id == "-pm1-") return Box(std::make_unique<Pm1Decoder>(packed));
    if (id == "-pm2-") return Box(std::make_unique<Pm2Decoder>(packed));
    return std::unexpected(Error::unsupported("LZH method " + decode_name_bytes(method)));
}

}  // namespace relic::lzh
