#include "relic/nsis/decode.hpp"

#include <algorithm>

#include "codecs/decoder.hpp"
#include "relic/nsis/bzip2.hpp"

namespace relic::nsis {

namespace {

constexpr size_t LZMA_PROPERTIES = 5;
// makensis offers dictionaries up to 1 GiB but uses 8 MiB by default; more than this is refused
// rather than allocated for a hostile header.
constexpr uint64_t LZMA_MEMORY_LIMIT = uint64_t(320) << 20;
constexpr size_t DECODE_PIECE = 262144;
constexpr size_t FIRST_PIECE = 4096;

}  // namespace

const char* method_name(Method method) {
    switch (method) {
        case Method::Deflate: return "Deflate";
        case Method::Bzip2: return "Bzip2";
        case Method::Lzma: return "Lzma";
        case Method::None: return "None";
    }
    return "None";
}

std::unique_ptr<codecs::io::Reader> make_decoder(Method method, std::unique_ptr<codecs::io::Reader> input,
                                                 std::optional<uint64_t> exact_size) {
    switch (method) {
        case Method::Deflate: {
            auto made = codecs::make_decoder(codecs::Method::Deflate, std::move(input), {});
            return made ? std::move(*made) : nullptr;
        }
        case Method::Bzip2: return make_bzip2_reader(std::move(input));
        case Method::Lzma: {
            codecs::DecoderOptions options;
            options.properties.resize(LZMA_PROPERTIES);
            auto got = codecs::io::read_full(*input, options.properties);
            if (!got || *got != LZMA_PROPERTIES) return nullptr;
            options.memory_limit = LZMA_MEMORY_LIMIT;
            options.unpacked_size = exact_size;
            auto made = codecs::make_decoder(codecs::Method::Lzma, std::move(input), options);
            return made ? std::move(*made) : nullptr;
        }
        case Method::None: return nullptr;
    }
    return nullptr;
}

std::optional<std::vector<uint8_t>> decode_all(Method method, std::span<const uint8_t> packed, uint64_t limit,
                                               bool exact) {
    auto decoder = make_decoder(method, std::make_unique<codecs::io::MemoryReader>(packed),
                                exact ? std::optional<uint64_t>(limit) : std::nullopt);
    if (!decoder) return std::nullopt;
    std::vector<uint8_t> out;
    for (;;) {
        // One byte past the limit is asked for, so a stream that goes on is caught.
        const uint64_t room = limit + 1 - std::min<uint64_t>(out.size(), limit + 1);
        if (room == 0) return std::nullopt;
        const size_t at = out.size();
        // Pieces grow with the output, so a stream that fails early never zeroes much.
        out.resize(at + size_t(std::min<uint64_t>({room, DECODE_PIECE, std::max<uint64_t>(at, FIRST_PIECE)})));
        auto n = decoder->read(std::span<uint8_t>(out).subspan(at));
        if (!n) return std::nullopt;
        out.resize(at + *n);
        if (*n == 0) break;
        if (out.size() > limit) return std::nullopt;
    }
    if (exact && out.size() != limit) return std::nullopt;
    return out;
}

}  // namespace relic::nsis
