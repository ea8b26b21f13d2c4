// Hostile input for the BcjRiscv decoder.
#include "fuzz_codec_harness.hpp"
#include "fuzz_target.hpp"

FUZZ_TARGET(fuzz_codec_riscv) {
    fuzz_codec::run(codecs::Method::BcjRiscv, data, size, 0);
    return 0;
}
