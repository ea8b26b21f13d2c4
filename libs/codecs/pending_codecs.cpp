// Codecs of our own not yet built: the factories answer Unsupported.
#include "codecs/decoder_parts.hpp"
#include "codecs/encoder_parts.hpp"

namespace codecs::detail {

Result<ReaderPtr> make_ppmd_i_decoder(ReaderPtr, const DecoderOptions&) { return fail(Error::unsupported("PPMd I")); }
Result<EncoderPtr> make_ppmd_i_encoder(io::Writer&, const EncoderOptions&) { return fail(Error::unsupported("PPMd I")); }

}  // namespace codecs::detail
