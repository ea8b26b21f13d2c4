// Codecs of our own not yet built: the factories answer Unsupported.
#include "codecs/decoder_parts.hpp"
#include "codecs/encoder_parts.hpp"

namespace codecs::detail {

Result<uint64_t> ppmd_h_memory(const DecoderOptions& options) {
    if (options.properties.size() != 5) return fail(Error::corrupt("PPMd properties"));
    uint32_t mem = uint32_t(options.properties[1]) | uint32_t(options.properties[2]) << 8 |
                   uint32_t(options.properties[3]) << 16 | uint32_t(options.properties[4]) << 24;
    return uint64_t(mem);
}
Result<ReaderPtr> make_ppmd_h_decoder(ReaderPtr, const DecoderOptions&) { return fail(Error::unsupported("PPMd H")); }
Result<ReaderPtr> make_ppmd_i_decoder(ReaderPtr, const DecoderOptions&) { return fail(Error::unsupported("PPMd I")); }
Result<ReaderPtr> make_riscv(ReaderPtr, const DecoderOptions&) { return fail(Error::unsupported("BCJ RISC-V")); }
Result<EncoderPtr> make_ppmd_h_encoder(io::Writer&, const EncoderOptions&) { return fail(Error::unsupported("PPMd H")); }
Result<EncoderPtr> make_ppmd_i_encoder(io::Writer&, const EncoderOptions&) { return fail(Error::unsupported("PPMd I")); }

}  // namespace codecs::detail

namespace codecs {

Result<std::unique_ptr<io::Reader>> make_bcj2_decoder(std::array<std::unique_ptr<io::Reader>, 4>, const DecoderOptions&) {
    return fail(Error::unsupported("BCJ2"));
}

}  // namespace codecs
