// Decoding one ACE member by its technique: stored (0), LZ77 (1) and blocked (2), the ACE 2.0
// stream that switches between plain LZ77, delta, x86 call translation, sound and picture modes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codecs/io.hpp"
#include "relic/ace/bit_reader.hpp"
#include "relic/ace/lz.hpp"
#include "relic/error.hpp"

namespace relic::ace {

// Each produces exactly unpacked bytes into the window and the sink, reading member data from in.
Result<void> decode_stored(codecs::io::Reader& in, uint64_t unpacked, Window& window, EntrySink& sink);
Result<void> decode_lz77(BitReader& bits, uint64_t unpacked, Window& window, EntrySink& sink);
Result<void> decode_blocked(BitReader& bits, uint64_t unpacked, Window& window, EntrySink& sink);

namespace decode {
// Undoes the call/jump translation of buf in place; buf's first byte is at entry position
// position. Unless last, a tail that starts with 0xE8 or 0xE9 after the scan moves into carry
// (which must be empty) so that its operand can be completed by the next buffer.
void exe_filter(std::vector<uint8_t>& buf, uint32_t position, uint8_t variant, bool last,
                std::vector<uint8_t>& carry);
}  // namespace decode

}  // namespace relic::ace
