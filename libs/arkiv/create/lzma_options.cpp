/*
 * Turns a create's level and dictionary choice into LZMA encoder settings and refuses them when
 * the encoder's estimated memory exceeds the limit. lzma_options takes its size from
 * lzma_dictionary, which on its own makes no memory check.
 */
#include "arkiv/create/lzma_options.hpp"

#include <algorithm>
#include <array>

namespace arkiv::create {

namespace {

constexpr std::array<uint64_t, 10> PRESET_DICTIONARY = {262144,  1048576, 2097152,  4194304,  4194304,
                                                        8388608, 8388608, 16777216, 33554432, 67108864};

}  // namespace

uint64_t lzma_dictionary(const CreateOptions& options, uint8_t preset) {
    if (options.dictionary) return std::clamp(*options.dictionary, MIN_LZMA_DICTIONARY, MAX_LZMA_DICTIONARY);
    return PRESET_DICTIONARY[std::min<size_t>(preset, 9)];
}

Result<codecs::EncoderOptions> lzma_options(const CreateOptions& options, std::optional<uint64_t> memory_limit) {
    codecs::EncoderOptions o;
    const uint8_t preset = std::min<uint8_t>(options.level, 9);
    o.level = preset;
    // The cast loses nothing, as both the table and the clamp stay at or below 1 GiB.
    o.dictionary = uint32_t(lzma_dictionary(options, preset));
    if (memory_limit) {
        // A failed estimate is treated like one over the limit.
        auto need = codecs::encoder_memory(codecs::Method::Lzma, o);
        if (!need || *need > *memory_limit) return fail(Error::limit_exceeded("LZMA encoder workspace"));
    }
    return o;
}

}  // namespace arkiv::create
