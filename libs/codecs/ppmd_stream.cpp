#include "codecs/ppmd_stream.hpp"

#include "codecs/decoder_parts.hpp"
#include "codecs/ppmd_carryless.hpp"
#include "codecs/ppmd_h.hpp"
#include "codecs/ppmd_symbol_reader.hpp"

namespace codecs::ppmd_stream {

namespace {

using VariantHCoder = ppmd::CarrylessRangeDecoderH<detail::ZeroPaddedBytes>;

int decode_variant_h(ppmd_h::Model& model, VariantHCoder& rc) { return model.decode_symbol(rc); }

}  // namespace

Result<std::unique_ptr<io::Reader>> make_decoder(std::unique_ptr<io::Reader> input, const Params& params) {
    if (params.variant == Variant::I)
        return detail::make_ppmd_i_raw_decoder(std::move(input), params.order, params.memory, params.restore);
    // Both bounds are inclusive and apply to H alone; checking first means a bad order or size is
    // refused before any model is created.
    if (params.order < ppmd_h::MIN_ORDER || params.order > ppmd_h::MAX_ORDER || params.memory < ppmd_h::MIN_MEMORY ||
        params.memory > ppmd_h::MAX_MEMORY)
        return std::unexpected(Error::unsupported("PPMd H order or memory"));
    auto model = ppmd_h::Model::create(params.memory);
    if (!model) return std::unexpected(model.error());
    (*model)->restart(params.order);
    // The order was applied by restart above, since the reader receives only the model, not
    // params.
    return std::make_unique<detail::CarrylessSymbolReader<ppmd_h::Model, VariantHCoder>>(
        detail::PullInput(std::move(input)), std::move(*model), decode_variant_h);
}

}  // namespace codecs::ppmd_stream
