// The unit allocator of the PPMd models (variants H and I). The model lives in one block addressed
// by 32-bit offsets; contexts and symbol lists are carved from it in 12-byte units, in 38 sizes of
// 1 to 128 units. Encoder and decoder must make the same allocation decisions, so this behaviour is
// part of both formats. The variants differ only in how a free block is recorded and how free blocks
// are glued back together, so `Variant` supplies insert_node, remove_node and glue_free_blocks.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>

namespace codecs::ppmd {

constexpr unsigned UNIT_SIZE = 12;
constexpr unsigned NUM_INDEXES = 38;

template <class Variant>
class UnitAllocator {
public:
    uint32_t size = 0, glue_count = 0;
    uint8_t* base = nullptr;
    uint8_t *lo_unit = nullptr, *hi_unit = nullptr, *text = nullptr, *units_start = nullptr;
    uint32_t align_offset = 0;

    uint8_t index_to_units[NUM_INDEXES];
    uint8_t units_to_index[128];
    uint32_t free_list[NUM_INDEXES];

    UnitAllocator() {
        for (unsigned i = 0, k = 0; i < NUM_INDEXES; ++i) {
            unsigned step = i >= 12 ? 4 : (i >> 2) + 1;
            do {
                units_to_index[k++] = uint8_t(i);
            } while (--step);
            index_to_units[i] = uint8_t(k);
        }
    }
    ~UnitAllocator() { ::operator delete(base); }
    UnitAllocator(const UnitAllocator&) = delete;
    UnitAllocator& operator=(const UnitAllocator&) = delete;

    // The model's block; the unit after it is the sentinel the gluing of free blocks relies on.
    bool allocate(uint32_t memory) {
        align_offset = 4 - (memory & 3);
        base = static_cast<uint8_t*>(::operator new(size_t(align_offset) + memory + UNIT_SIZE, std::nothrow));
        size = memory;
        return base != nullptr;
    }

    // Empties the block: the text takes the lowest eighth, units the seven eighths above it.
    void reset_units() {
        std::memset(free_list, 0, sizeof free_list);
        text = base + align_offset;
        hi_unit = text + size;
        lo_unit = units_start = hi_unit - size / 8 / UNIT_SIZE * 7 * UNIT_SIZE;
        glue_count = 0;
    }

    uint32_t ref(const void* p) const { return uint32_t(static_cast<const uint8_t*>(p) - base); }
    uint8_t* ptr(uint32_t r) const { return base + r; }
    unsigned i2u(unsigned indx) const { return index_to_units[indx]; }
    unsigned u2i(unsigned nu) const { return units_to_index[nu - 1]; }
    static uint32_t u2b(unsigned nu) { return nu * UNIT_SIZE; }
    static void copy_units(void* dst, const void* src, unsigned nu) { std::memmove(dst, src, u2b(nu)); }

    void split_block(void* p, unsigned old_indx, unsigned new_indx) {
        const unsigned nu = i2u(old_indx) - i2u(new_indx);
        uint8_t* q = static_cast<uint8_t*>(p) + u2b(i2u(new_indx));
        unsigned i = u2i(nu);
        if (i2u(i) != nu) {
            const unsigned k = i2u(--i);
            variant().insert_node(q + u2b(k), nu - k - 1);
        }
        variant().insert_node(q, i);
    }

    void* alloc_units_rare(unsigned indx) {
        if (glue_count == 0) {
            variant().glue_free_blocks();
            if (free_list[indx] != 0) return variant().remove_node(indx);
        }
        unsigned i = indx;
        do {
            if (++i == NUM_INDEXES) {
                const uint32_t num_bytes = u2b(i2u(indx));
                --glue_count;
                return uint32_t(units_start - text) > num_bytes ? (units_start -= num_bytes) : nullptr;
            }
        } while (free_list[i] == 0);
        void* r = variant().remove_node(i);
        split_block(r, i, indx);
        return r;
    }

    void* alloc_units(unsigned indx) {
        if (free_list[indx] != 0) return variant().remove_node(indx);
        const uint32_t num_bytes = u2b(i2u(indx));
        if (num_bytes <= uint32_t(hi_unit - lo_unit)) {
            void* r = lo_unit;
            lo_unit += num_bytes;
            return r;
        }
        return alloc_units_rare(indx);
    }

    void* shrink_units(void* old_ptr, unsigned old_nu, unsigned new_nu) {
        const unsigned i0 = u2i(old_nu), i1 = u2i(new_nu);
        if (i0 == i1) return old_ptr;
        if (free_list[i1] != 0) {
            void* p = variant().remove_node(i1);
            copy_units(p, old_ptr, new_nu);
            variant().insert_node(old_ptr, i0);
            return p;
        }
        split_block(old_ptr, i0, i1);
        return old_ptr;
    }

private:
    Variant& variant() { return static_cast<Variant&>(*this); }
};

}  // namespace codecs::ppmd
