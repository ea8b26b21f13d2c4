// Codecs of our own not yet built: the factories answer Unsupported.
#include "codecs/decoder_parts.hpp"
#include "codecs/encoder_parts.hpp"

namespace codecs::detail {

Result<ReaderPtr> make_ppmd_i_decoder(ReaderPtr, const DecoderOptions&) { return fail(Error::unsupported("PPMd I")); }
Result<ReaderPtr> make_riscv(ReaderPtr, const DecoderOptions&) { return fail(Error::unsupported("BCJ RISC-V")); }
Result<EncoderPtr> make_ppmd_i_encoder(io::Writer&, const EncoderOptions&) { return fail(Error::unsupported("PPMd I")); }

}  // namespace codecs::detail

namespace codecs {

Result<std::unique_ptr<io::Reader>> make_bcj2_decoder(std::array<std::unique_ptr<io::Reader>, 4>, const DecoderOptions&) {
    return fail(Error::unsupported("BCJ2"));
}

}  // namespace codecs
