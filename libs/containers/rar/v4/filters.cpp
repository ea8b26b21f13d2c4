/*
 * Undoes the transforms applied to data before compression, using native code in place of the
 * filter programs. recognise_filter() maps a program to its kind, and run_filter() later
 * dispatches on that kind with parameters taken from the filter's registers. The branch filters
 * rewrite the bytes where they lie, while the delta, RGB and audio filters read the block at the
 * start of the memory and write the result right behind it, so the caller must use the returned
 * offset. A runner whose parameters are out of range returns without touching the memory.
 */
#include "containers/rar/v4/filters.hpp"

#include <cstdlib>
#include <cstring>

#include "codecs/bytes.hpp"
#include "containers/rar/v4/crc.hpp"

namespace containers::rar::v4 {
namespace {

// x86 CALL (and JMP) targets were made absolute by the compressor; make them relative again.
void run_e8(uint8_t* data, uint32_t size, uint32_t file_offset, bool e9) {
    constexpr int32_t kFileSize = 0x1000000;
    // Fewer than 4 bytes would make size - 4 wrap around in the loop condition. With that limit an
    // opcode is at most 5 bytes before the end, so its 4-byte operand always fits.
    if (size >= kVmGlobalAddress || size < 4) return;
    for (uint32_t pos = 0; pos < size - 4;) {
        uint8_t b = data[pos++];
        if (b != 0xe8 && !(e9 && b == 0xe9)) continue;
        // Taken after pos has moved past the opcode, so this is the file position of the operand.
        int32_t offset = static_cast<int32_t>(pos + file_offset);
        int32_t addr = static_cast<int32_t>(codecs::le32(data + pos));
        // An address from 0 up to 16 MiB has the position subtracted: with offset 0x1010, a stored
        // 0x1500 becomes 0x4f0. A negative one no lower than -offset gets 16 MiB added instead, so
        // -0x10 becomes 0xfffff0. Other values stay as they are.
        if (addr < 0) {
            if (static_cast<int64_t>(addr) + offset >= 0)
                codecs::set_le32(data + pos, static_cast<uint32_t>(addr + kFileSize));
        } else if (addr < kFileSize) {
            codecs::set_le32(data + pos, static_cast<uint32_t>(addr - offset));
        }
        // The operand is skipped even when it was left unchanged, so its bytes are never taken for
        // opcodes.
        pos += 4;
    }
}

// Bits count from the least significant bit of the first byte. The field is taken from one 32-bit
// load, so (bit_pos & 7) + count must not exceed 32, and up to four bytes are read even for a
// short field.
uint32_t get_bits(const uint8_t* data, unsigned bit_pos, unsigned count) {
    unsigned byte = bit_pos / 8, shift = bit_pos & 7;
    uint32_t v = codecs::le32(data + byte) >> shift;
    return v & (0xffffffffu >> (32 - count));
}
// Keeps the bits around the field. The value must already fit in count bits, or it would spill
// into its neighbours.
void set_bits(uint8_t* data, uint32_t value, unsigned bit_pos, unsigned count) {
    unsigned byte = bit_pos / 8, shift = bit_pos & 7;
    uint32_t mask = ~((0xffffffffu >> (32 - count)) << shift);
    uint32_t v = (codecs::le32(data + byte) & mask) | (value << shift);
    codecs::set_le32(data + byte, v);
}

// IA-64 bundles: relative branch targets in the slots the template marks as branches.
void run_itanium(uint8_t* data, uint32_t size, uint32_t file_offset) {
    static constexpr uint8_t kMasks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
    // Guards size - 21 against wrapping. Bundles starting at size - 21 or later are left alone: in
    // 32 bytes only the first is handled. The margin also covers the opcode load of slot 2, which
    // reaches 3 bytes past its bundle.
    if (size >= kVmGlobalAddress || size < 21) return;
    // Positions count in 16-byte bundles from here on, and the loop header advances them even for
    // a bundle that is skipped.
    file_offset >>= 4;
    for (uint32_t pos = 0; pos < size - 21; pos += 16, data += 16, ++file_offset) {
        int tmpl = (data[0] & 0x1f) - 0x10;
        if (tmpl < 0) continue;
        // Bit n of the mask selects slot n; a mask of 6 means slots 1 and 2.
        uint8_t mask = kMasks[tmpl];
        if (mask == 0) continue;
        for (unsigned slot = 0; slot < 3; ++slot) {
            if (!(mask & (1u << slot))) continue;
            // A bundle is a 5-bit template followed by three 41-bit slots, so the slots start at
            // bits 5, 46 and 87.
            unsigned start = slot * 41 + 5;
            if (get_bits(data, start + 37, 4) != 5) continue;
            uint32_t target = get_bits(data, start + 13, 20);
            // The subtraction works modulo 2^20: target 0x10 in bundle 0x20 becomes 0xffff0.
            set_bits(data, (target - file_offset) & 0xfffff, start + 13, 20);
        }
    }
}

// The input holds one channel after another, and the output interleaves them, each byte being the
// previous one of its channel minus the stored difference. With 2 channels the input 1, 2, 3, 4
// gives 255, 253, 253, 249. The size limit keeps both copies below kVmGlobalAddress.
void run_delta(uint8_t* mem, uint32_t size, uint32_t channels) {
    if (size >= kVmGlobalAddress / 2 || channels == 0) return;
    uint32_t src = 0;
    for (uint32_t c = 0; c < channels; ++c) {
        uint8_t prev = 0;
        for (uint32_t dst = size + c; dst < 2 * size; dst += channels) mem[dst] = prev = static_cast<uint8_t>(prev - mem[src++]);
    }
}

void run_rgb(uint8_t* mem, uint32_t size, uint32_t width_reg, uint32_t pos_r) {
    if (size >= kVmGlobalAddress / 2 || pos_r > 2 || width_reg < 3) return;
    uint32_t width = width_reg - 3;
    const uint8_t* src = mem;
    uint8_t* dst = mem + size;
    for (uint32_t c = 0; c < 3; ++c) {
        unsigned prev = 0;
        for (uint32_t i = c; i < size; i += 3) {
            unsigned predicted;
            // Below this index there is no complete pixel above and to the left, so the previous
            // byte of the same colour serves as the prediction.
            if (i >= width + 3) {
                const uint8_t* upper = dst + i - width;
                unsigned up = upper[0], up_left = *(upper - 3);
                // Takes whichever of left, up and upper left is nearest to left + up - upper left;
                // ties go to left, then up. For 100, 110 and 105 the estimate is 105, so upper
                // left wins.
                int p = static_cast<int>(prev + up - up_left);
                int pa = std::abs(p - static_cast<int>(prev));
                int pb = std::abs(p - static_cast<int>(up));
                int pc = std::abs(p - static_cast<int>(up_left));
                predicted = (pa <= pb && pa <= pc) ? prev : (pb <= pc ? up : up_left);
            } else {
                predicted = prev;
            }
            prev = static_cast<uint8_t>(predicted - *src++);
            dst[i] = static_cast<uint8_t>(prev);
        }
    }
    // Must follow the loop over all three colours, since the prediction there works on values
    // without the middle byte added.
    for (uint32_t i = pos_r; i + 2 < size; i += 3) {
        uint8_t g = dst[i + 1];
        dst[i] = static_cast<uint8_t>(dst[i] + g);
        dst[i + 2] = static_cast<uint8_t>(dst[i + 2] + g);
    }
}

void run_audio(uint8_t* mem, uint32_t size, uint32_t channels) {
    if (size >= kVmGlobalAddress / 2 || channels == 0) return;
    const uint8_t* src = mem;
    uint8_t* dst = mem + size;
    for (uint32_t c = 0; c < channels; ++c) {
        unsigned prev_byte = 0;
        int prev_delta = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
        uint32_t dif[7] = {};
        for (uint32_t i = c, count = 0; i < size; i += channels, ++count) {
            // d1 is the last change in output, d2 the change of that change, and d3 the previous
            // d2. The order of these lines matters, as each one needs the old value of the next.
            d3 = d2;
            d2 = prev_delta - d1;
            d1 = prev_delta;
            int predicted = 8 * static_cast<int>(prev_byte) + k1 * d1 + k2 * d2 + k3 * d3;
            // The weights are in eighths, hence the factor 8 above and the shift here. A channel's
            // first prediction is 0, so an input of 0xfe gives 2.
            predicted = (predicted >> 3) & 0xff;
            unsigned cur = *src++;
            predicted -= static_cast<int>(cur);
            dst[i] = static_cast<uint8_t>(predicted);
            prev_delta = static_cast<int8_t>(predicted - static_cast<int>(prev_byte));
            prev_byte = static_cast<uint8_t>(predicted);
            int d = static_cast<int8_t>(cur) * 8;
            dif[0] += std::abs(d);
            dif[1] += std::abs(d - d1);
            dif[2] += std::abs(d + d1);
            dif[3] += std::abs(d - d2);
            dif[4] += std::abs(d + d2);
            dif[5] += std::abs(d - d3);
            dif[6] += std::abs(d + d3);
            // Runs at samples 0, 32, 64 and so on. The sums show which small change of a weight
            // would have predicted best; that weight moves by one step and the sums start again.
            // On a tie with dif[0] nothing changes, which is always so at sample 0.
            if ((count & 0x1f) == 0) {
                uint32_t min_dif = dif[0];
                unsigned best = 0;
                dif[0] = 0;
                for (unsigned j = 1; j < 7; ++j) {
                    if (dif[j] < min_dif) {
                        min_dif = dif[j];
                        best = j;
                    }
                    dif[j] = 0;
                }
                switch (best) {
                    // The tests let each weight range from -17 to 16. Other bounds would change
                    // the output.
                    case 1: if (k1 >= -16) k1--; break;
                    case 2: if (k1 < 16) k1++; break;
                    case 3: if (k2 >= -16) k2--; break;
                    case 4: if (k2 < 16) k2++; break;
                    case 5: if (k3 >= -16) k3--; break;
                    case 6: if (k3 < 16) k3++; break;
                    default: break;
                }
            }
        }
    }
}

}  // namespace

std::optional<FilterKind> recognise_filter(std::span<const uint8_t> code) {
    struct Known {
        size_t length;
        uint32_t crc;
        FilterKind kind;
    };
    static constexpr Known kKnown[] = {
        {53, 0xad576887, FilterKind::E8},      {57, 0x3cd7e57e, FilterKind::E8E9},
        {120, 0x3769893f, FilterKind::Itanium}, {29, 0x0e06077d, FilterKind::Delta},
        {149, 0x1c2c5dc8, FilterKind::Rgb},    {216, 0xbc85e701, FilterKind::Audio},
    };
    // Both length and checksum must match; a 53-byte program with another CRC is not recognised.
    uint32_t crc = crc32(code.data(), code.size());
    for (const Known& k : kKnown)
        if (k.length == code.size() && k.crc == crc) return k.kind;
    return std::nullopt;
}

std::optional<uint32_t> run_filter(const PendingFilter& f, uint8_t* mem, uint32_t file_offset) {
    // The number of bytes to filter comes from register 4, while the check at the end uses the
    // block length.
    uint32_t size = f.regs[4];
    uint32_t out_offset = 0;
    switch (f.kind) {
        case FilterKind::E8: run_e8(mem, size, file_offset, false); break;
        case FilterKind::E8E9: run_e8(mem, size, file_offset, true); break;
        case FilterKind::Itanium: run_itanium(mem, size, file_offset); break;
        case FilterKind::Delta:
            run_delta(mem, size, f.regs[0]);
            out_offset = size;
            break;
        case FilterKind::Rgb:
            run_rgb(mem, size, f.regs[0], f.regs[1]);
            out_offset = size;
            break;
        case FilterKind::Audio:
            run_audio(mem, size, f.regs[0]);
            out_offset = size;
            break;
    }
    // Added in 64 bits, because a huge register value could wrap a 32-bit sum and seem to fit.
    if (static_cast<uint64_t>(out_offset) + f.block_length > kVmMemorySize) return std::nullopt;
    return out_offset;
}

}  // namespace containers::rar::v4
