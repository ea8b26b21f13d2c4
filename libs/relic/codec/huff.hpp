// Canonical Huffman decoding for MSB-first bit streams, shared by the legacy decoders (LZX, XPRESS,
// LZMS, EFI/Tiano LZH, Compact Pro). Codes are assigned shorter first and, within one length, in
// increasing symbol order. A direct table of `fast_bits` bits answers most lookups with one read;
// longer codes are found by comparing against left-justified per-length limits.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

namespace relic::codec::huff {

inline constexpr uint32_t MAX_LENGTH = 16;

struct Match {
    uint16_t symbol;
    uint8_t length;
};

class Table {
public:
    // The direct table has exactly 2^fast_bits entries and is never resized.
    explicit Table(uint32_t fast_bits) : fast_(size_t(1) << fast_bits), fast_bits_(fast_bits) {}

    // Replaces the whole code with the one the lengths describe (one length per symbol, 0 = unused).
    // False, with the table unchanged, for a length above 16 or an over-subscribed set; incomplete
    // and empty codes are accepted (their unassigned codes find no match). Allocates nothing once
    // the symbol vector has grown.
    bool build(std::span<const uint8_t> lengths);

    // window: the upcoming bits, the next one in bit 63, at least 16 of them valid.
    std::optional<Match> lookup(uint64_t window) const {
        // Both paths give a packed entry and the match is made from it once: built on each path,
        // the two would meet in memory, and reading the match back then stalls every decode.
        uint32_t e = fast_[size_t(window >> (64 - fast_bits_))];
        if (e == 0) [[unlikely]] e = lookup_long(uint32_t(window >> 48));
        if (e == 0) return std::nullopt;
        return Match{uint16_t(e >> 8), uint8_t(e & 0xFF)};
    }

    // Reads one bit at a time from next_bit (a callable giving std::expected<unsigned, E>) until a
    // code is complete: the symbol, no match after 16 bits, or the bit source's own error.
    template <class NextBit>
    auto lookup_serial(NextBit&& next_bit) const
        -> std::expected<std::optional<uint16_t>, typename decltype(next_bit())::error_type> {
        uint32_t code = 0;
        for (uint32_t taken = 1; taken <= MAX_LENGTH; ++taken) {
            auto bit = next_bit();
            if (!bit) return std::unexpected(std::move(bit.error()));
            code = code << 1 | (*bit & 1u);
            if (auto symbol = serial_match(code << (32 - taken), taken)) return *symbol;
        }
        return std::optional<uint16_t>{};
    }

    uint32_t fast_bits() const { return fast_bits_; }

private:
    // The packed entry ((symbol << 8) | length) of a code longer than fast_bits; 0 for none.
    uint32_t lookup_long(uint32_t top16) const;
    // The symbol whose code is exactly the `taken` bits left-justified in `bits`, if any.
    std::optional<uint16_t> serial_match(uint32_t bits, uint32_t taken) const;

    // (symbol << 8) | length for every index that starts with a code of at most fast_bits bits.
    std::vector<uint32_t> fast_;
    // The coded symbols by code length, then by symbol number.
    std::vector<uint16_t> symbols_;
    // Per length: the first 16-bit left-justified value past the codes of that length, the first
    // such code, and where that length's symbols start in symbols_.
    std::array<uint32_t, MAX_LENGTH + 2> limit_{};
    std::array<uint32_t, MAX_LENGTH + 1> first_{};
    std::array<uint32_t, MAX_LENGTH + 1> offset_{};
    uint32_t fast_bits_;
};

}  // namespace relic::codec::huff
