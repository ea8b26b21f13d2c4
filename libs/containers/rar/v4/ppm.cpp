// PPMd variant H (order-N context modelling with secondary escape estimation and a unit
// sub-allocator) with the carry-less range coder RAR 2.9 pairs it with. The model must evolve exactly
// as the compressor's did, including when its memory runs out and it restarts, so the allocator keeps
// the same 12-byte units, size classes and layout.
#include "containers/rar/v4/ppm.hpp"

#include <cstdlib>
#include <cstring>

namespace containers::rar::v4 {
namespace {

constexpr unsigned kUnit = 12;
constexpr unsigned kIndexes = 38;
constexpr unsigned kMaxFreq = 124;
constexpr unsigned kIntBits = 7, kPeriodBits = 7, kTotBits = kIntBits + kPeriodBits;
constexpr unsigned kBinScale = 1u << kTotBits;
constexpr unsigned kInterval = 1u << kIntBits;
constexpr unsigned kMaxOrder = 64;
constexpr uint32_t kTop = 1u << 24, kBot = 1u << 15;
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
constexpr uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};

#pragma pack(push, 1)
struct PState {
    uint8_t symbol;
    uint8_t freq;
    uint32_t successor;
};
struct PContext {
    uint16_t num_stats;
    uint16_t summ_freq;  // with stats: the one state of a binary context overlays these six bytes
    uint32_t stats;
    uint32_t suffix;
};
struct MemBlock {  // a free block while the free lists are glued
    uint16_t stamp;
    uint16_t nu;
    uint32_t next;
    uint32_t prev;
};
#pragma pack(pop)
static_assert(sizeof(PState) == 6 && sizeof(PContext) == kUnit && sizeof(MemBlock) == kUnit);

struct See {
    uint16_t summ = 0;
    uint8_t shift = 0;
    uint8_t count = 0;
    void init(unsigned v) {
        shift = kPeriodBits - 4;
        summ = static_cast<uint16_t>(v << shift);
        count = 4;
    }
    unsigned mean() {
        unsigned r = summ >> shift;
        summ = static_cast<uint16_t>(summ - r);
        return r + (r == 0);
    }
    void update() {
        if (shift < kPeriodBits && --count == 0) {
            summ = static_cast<uint16_t>(summ * 2);
            count = static_cast<uint8_t>(3 << shift++);
        }
    }
};

}  // namespace

struct PpmModel::State {
    // Sub-allocator. Offsets into heap; 0..kUnit-1 is the glue list's head, so 0 is never a block.
    uint8_t* heap = nullptr;
    uint32_t heap_size = 0;  // bytes usable for the model
    uint32_t heap_start = kUnit, heap_end = 0;
    uint32_t text = 0, units_start = 0, lo_unit = 0, hi_unit = 0;
    uint32_t free_list[kIndexes] = {};
    uint8_t indx2units[kIndexes] = {};
    uint8_t units2indx[128] = {};
    unsigned glue_count = 0;

    // Model.
    uint32_t min_context = 0, max_context = 0, found_state = 0;
    int num_masked = 0, init_esc = 0, order_fall = 0, max_order = 0, run_length = 0, init_rl = 0;
    unsigned prev_success = 0, hi_bits_flag = 0;
    uint8_t esc_count = 0;
    uint8_t char_mask[256] = {};
    uint8_t ns2indx[256] = {}, ns2bsindx[256] = {}, hb2flag[256] = {};
    See see[25][16];
    See dummy_see;
    uint16_t bin_summ[128][64] = {};

    // Range coder.
    uint32_t low = 0, code = 0, range = 0;
    uint32_t low_count = 0, high_count = 0, scale = 0;
    BitInput* in = nullptr;

    ~State() { std::free(heap); }

    PContext* ctx(uint32_t off) { return reinterpret_cast<PContext*>(heap + off); }
    PState* st(uint32_t off) { return reinterpret_cast<PState*>(heap + off); }
    MemBlock* mb(uint32_t off) { return reinterpret_cast<MemBlock*>(heap + off); }
    static uint32_t one_state(uint32_t context) { return context + 2; }
    uint32_t u2b(unsigned nu) const { return kUnit * nu; }

    // Allocator ------------------------------------------------------------------------------
    bool start_allocator(uint32_t megabytes) {
        uint32_t size = megabytes << 20;
        if (heap && heap_size == size) return true;
        std::free(heap);
        heap_size = size;
        // The glue pass may look one unit past the end, and the head unit sits before the start.
        heap = static_cast<uint8_t*>(std::calloc(size_t(size) + 3 * kUnit, 1));
        heap_end = heap_start + size;
        return heap != nullptr;
    }
    void init_allocator() {
        std::memset(free_list, 0, sizeof(free_list));
        text = heap_start;
        uint32_t size2 = kUnit * (heap_size / 8 / kUnit * 7);
        uint32_t size1 = heap_size - size2;
        lo_unit = units_start = heap_start + size1;
        hi_unit = lo_unit + size2;
        unsigned i = 0, k = 1;
        for (; i < 4; ++i, k += 1) indx2units[i] = static_cast<uint8_t>(k);
        for (++k; i < 8; ++i, k += 2) indx2units[i] = static_cast<uint8_t>(k);
        for (++k; i < 12; ++i, k += 3) indx2units[i] = static_cast<uint8_t>(k);
        for (++k; i < kIndexes; ++i, k += 4) indx2units[i] = static_cast<uint8_t>(k);
        glue_count = 0;
        for (k = 0, i = 0; k < 128; ++k) {
            i += indx2units[i] < k + 1;
            units2indx[k] = static_cast<uint8_t>(i);
        }
    }
    void insert_node(uint32_t p, unsigned indx) {
        std::memcpy(heap + p, &free_list[indx], 4);
        free_list[indx] = p;
    }
    uint32_t remove_node(unsigned indx) {
        uint32_t r = free_list[indx];
        std::memcpy(&free_list[indx], heap + r, 4);
        return r;
    }
    void split_block(uint32_t p, unsigned old_indx, unsigned new_indx) {
        unsigned udiff = indx2units[old_indx] - indx2units[new_indx];
        p += u2b(indx2units[new_indx]);
        unsigned i = units2indx[udiff - 1];
        if (indx2units[i] != udiff) {
            insert_node(p, --i);
            p += u2b(indx2units[i]);
            udiff -= indx2units[i];
        }
        insert_node(p, units2indx[udiff - 1]);
    }
    void glue_free_blocks() {
        const uint32_t head = 0;
        if (lo_unit != hi_unit) heap[lo_unit] = heap[lo_unit + 1] = 0;  // stamp 0 stops merging there
        mb(head)->next = mb(head)->prev = head;
        auto insert_at = [&](uint32_t p, uint32_t after) {
            mb(p)->prev = after;
            mb(p)->next = mb(after)->next;
            mb(mb(after)->next)->prev = p;
            mb(after)->next = p;
        };
        auto remove = [&](uint32_t p) {
            mb(mb(p)->prev)->next = mb(p)->next;
            mb(mb(p)->next)->prev = mb(p)->prev;
        };
        for (unsigned i = 0; i < kIndexes; ++i) {
            while (free_list[i]) {
                uint32_t p = remove_node(i);
                insert_at(p, head);
                mb(p)->stamp = 0xFFFF;
                mb(p)->nu = indx2units[i];
            }
        }
        for (uint32_t p = mb(head)->next; p != head; p = mb(p)->next) {
            for (;;) {
                uint32_t p1 = p + u2b(mb(p)->nu);
                if (p1 >= heap_end || mb(p1)->stamp != 0xFFFF || unsigned(mb(p)->nu) + mb(p1)->nu >= 0x10000) break;
                remove(p1);
                mb(p)->nu = static_cast<uint16_t>(mb(p)->nu + mb(p1)->nu);
            }
        }
        uint32_t p;
        while ((p = mb(head)->next) != head) {
            remove(p);
            unsigned sz = mb(p)->nu;
            for (; sz > 128; sz -= 128, p += u2b(128)) insert_node(p, kIndexes - 1);
            unsigned i = units2indx[sz - 1];
            if (indx2units[i] != sz) {
                unsigned k = sz - indx2units[--i];
                insert_node(p + u2b(sz - k), k - 1);
            }
            insert_node(p, i);
        }
    }
    uint32_t alloc_units_rare(unsigned indx) {
        if (glue_count == 0) {
            glue_count = 255;
            glue_free_blocks();
            if (free_list[indx]) return remove_node(indx);
        }
        unsigned i = indx;
        do {
            if (++i == kIndexes) {
                glue_count--;
                uint32_t bytes = u2b(indx2units[indx]);
                if (units_start - text > bytes) {
                    units_start -= bytes;
                    return units_start;
                }
                return 0;
            }
        } while (!free_list[i]);
        uint32_t r = remove_node(i);
        split_block(r, i, indx);
        return r;
    }
    uint32_t alloc_units(unsigned nu) {
        unsigned indx = units2indx[nu - 1];
        if (free_list[indx]) return remove_node(indx);
        uint32_t r = lo_unit;
        uint32_t bytes = u2b(indx2units[indx]);
        if (bytes <= hi_unit - lo_unit) {
            lo_unit += bytes;
            return r;
        }
        return alloc_units_rare(indx);
    }
    uint32_t alloc_context() {
        if (hi_unit != lo_unit) return hi_unit -= kUnit;
        if (free_list[0]) return remove_node(0);
        return alloc_units_rare(0);
    }
    uint32_t expand_units(uint32_t old, unsigned old_nu) {
        unsigned i0 = units2indx[old_nu - 1], i1 = units2indx[old_nu];
        if (i0 == i1) return old;
        uint32_t p = alloc_units(old_nu + 1);
        if (p) {
            std::memmove(heap + p, heap + old, u2b(old_nu));
            insert_node(old, i0);
        }
        return p;
    }
    uint32_t shrink_units(uint32_t old, unsigned old_nu, unsigned new_nu) {
        unsigned i0 = units2indx[old_nu - 1], i1 = units2indx[new_nu - 1];
        if (i0 == i1) return old;
        if (free_list[i1]) {
            uint32_t p = remove_node(i1);
            std::memmove(heap + p, heap + old, u2b(new_nu));
            insert_node(old, i0);
            return p;
        }
        split_block(old, i0, i1);
        return old;
    }

    // Model ----------------------------------------------------------------------------------
    void clear_mask() {
        esc_count = 1;
        std::memset(char_mask, 0, sizeof(char_mask));
    }
    void restart_model() {
        std::memset(char_mask, 0, sizeof(char_mask));
        init_allocator();
        init_rl = -(max_order < 12 ? max_order : 12) - 1;
        min_context = max_context = alloc_context();
        PContext* c = ctx(min_context);
        c->suffix = 0;
        order_fall = max_order;
        c->num_stats = 256;
        c->summ_freq = 257;
        found_state = c->stats = alloc_units(128);
        run_length = init_rl;
        prev_success = 0;
        for (unsigned i = 0; i < 256; ++i) {
            PState* s = st(c->stats + 6 * i);
            s->symbol = static_cast<uint8_t>(i);
            s->freq = 1;
            s->successor = 0;
        }
        for (unsigned i = 0; i < 128; ++i)
            for (unsigned k = 0; k < 8; ++k)
                for (unsigned m = 0; m < 64; m += 8) bin_summ[i][k + m] = static_cast<uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
        for (unsigned i = 0; i < 25; ++i)
            for (unsigned k = 0; k < 16; ++k) see[i][k].init(5 * i + 10);
    }
    void start_model(int order) {
        esc_count = 1;
        max_order = order;
        restart_model();
        ns2bsindx[0] = 0;
        ns2bsindx[1] = 2;
        std::memset(ns2bsindx + 2, 4, 9);
        std::memset(ns2bsindx + 11, 6, 256 - 11);
        unsigned i = 0;
        for (; i < 3; ++i) ns2indx[i] = static_cast<uint8_t>(i);
        for (unsigned m = i, k = 1, step = 1; i < 256; ++i) {
            ns2indx[i] = static_cast<uint8_t>(m);
            if (--k == 0) {
                k = ++step;
                m++;
            }
        }
        std::memset(hb2flag, 0, 0x40);
        std::memset(hb2flag + 0x40, 0x08, 0x100 - 0x40);
        dummy_see.shift = kPeriodBits;
        dummy_see.summ = 0;
        dummy_see.count = 64;
    }

    uint32_t create_successors(bool skip, uint32_t p1) {
        uint32_t pc = min_context;
        uint32_t up_branch = st(found_state)->successor;
        uint32_t ps[kMaxOrder];
        unsigned n = 0;
        uint32_t p = 0;
        uint8_t fsym = st(found_state)->symbol;
        if (!skip) {
            ps[n++] = found_state;
            if (!ctx(pc)->suffix) goto no_loop;
        }
        if (p1) {
            p = p1;
            pc = ctx(pc)->suffix;
            goto loop_entry;
        }
        do {
            pc = ctx(pc)->suffix;
            if (ctx(pc)->num_stats != 1) {
                p = ctx(pc)->stats;
                while (st(p)->symbol != fsym) p += 6;
            } else {
                p = one_state(pc);
            }
        loop_entry:
            if (st(p)->successor != up_branch) {
                pc = st(p)->successor;
                break;
            }
            if (n >= kMaxOrder) return 0;
            ps[n++] = p;
        } while (ctx(pc)->suffix);
    no_loop:
        if (n == 0) return pc;
        if (up_branch < heap_start || up_branch >= heap_end) return 0;
        PState up;
        up.symbol = heap[up_branch];
        up.successor = up_branch + 1;
        if (ctx(pc)->num_stats != 1) {
            if (pc <= text) return 0;
            uint32_t s = ctx(pc)->stats;
            while (st(s)->symbol != up.symbol) s += 6;
            unsigned cf = st(s)->freq - 1u;
            unsigned s0 = ctx(pc)->summ_freq - ctx(pc)->num_stats - cf;
            up.freq = static_cast<uint8_t>(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / (2 * s0))));
        } else {
            up.freq = st(one_state(pc))->freq;
        }
        do {
            uint32_t c = alloc_context();
            if (!c) return 0;
            ctx(c)->num_stats = 1;
            std::memcpy(heap + one_state(c), &up, sizeof(up));
            ctx(c)->suffix = pc;
            st(ps[--n])->successor = c;
            pc = c;
        } while (n != 0);
        return pc;
    }

    void update_model() {
        PState fs;
        std::memcpy(&fs, heap + found_state, sizeof(fs));
        uint32_t p = 0, pc;
        if (fs.freq < kMaxFreq / 4 && (pc = ctx(min_context)->suffix) != 0) {
            if (ctx(pc)->num_stats != 1) {
                p = ctx(pc)->stats;
                if (st(p)->symbol != fs.symbol) {
                    do p += 6;
                    while (st(p)->symbol != fs.symbol);
                    if (st(p)->freq >= st(p - 6)->freq) {
                        swap_states(p, p - 6);
                        p -= 6;
                    }
                }
                if (st(p)->freq < kMaxFreq - 9) {
                    st(p)->freq = static_cast<uint8_t>(st(p)->freq + 2);
                    ctx(pc)->summ_freq = static_cast<uint16_t>(ctx(pc)->summ_freq + 2);
                }
            } else {
                p = one_state(pc);
                st(p)->freq = static_cast<uint8_t>(st(p)->freq + (st(p)->freq < 32));
            }
        }
        if (!order_fall) {
            min_context = max_context = create_successors(true, p);
            st(found_state)->successor = min_context;
            if (!min_context) return restart();
            return;
        }
        heap[text++] = fs.symbol;
        uint32_t successor = text;
        if (text >= units_start) return restart();
        if (fs.successor) {
            if (fs.successor <= text && (fs.successor = create_successors(false, p)) == 0) return restart();
            if (!--order_fall) {
                successor = fs.successor;
                text -= (max_context != min_context);
            }
        } else {
            st(found_state)->successor = successor;
            fs.successor = min_context;
        }
        unsigned ns = ctx(min_context)->num_stats;
        unsigned s0 = ctx(min_context)->summ_freq - ns - (fs.freq - 1u);
        for (pc = max_context; pc != min_context; pc = ctx(pc)->suffix) {
            unsigned ns1 = ctx(pc)->num_stats;
            if (ns1 != 1) {
                if ((ns1 & 1) == 0) {
                    uint32_t stats = expand_units(ctx(pc)->stats, ns1 >> 1);
                    if (!stats) return restart();
                    ctx(pc)->stats = stats;
                }
                ctx(pc)->summ_freq = static_cast<uint16_t>(ctx(pc)->summ_freq + (2 * ns1 < ns) +
                                                           2 * ((4 * ns1 <= ns) & (ctx(pc)->summ_freq <= 8 * ns1)));
            } else {
                uint32_t s = alloc_units(1);
                if (!s) return restart();
                std::memcpy(heap + s, heap + one_state(pc), sizeof(PState));
                ctx(pc)->stats = s;
                if (st(s)->freq < kMaxFreq / 4 - 1) st(s)->freq = static_cast<uint8_t>(st(s)->freq * 2);
                else st(s)->freq = kMaxFreq - 4;
                ctx(pc)->summ_freq = static_cast<uint16_t>(st(s)->freq + init_esc + (ns > 3));
            }
            unsigned cf = 2 * fs.freq * (ctx(pc)->summ_freq + 6u);
            unsigned sf = s0 + ctx(pc)->summ_freq;
            if (cf < 6 * sf) {
                cf = 1 + (cf > sf) + (cf >= 4 * sf);
                ctx(pc)->summ_freq = static_cast<uint16_t>(ctx(pc)->summ_freq + 3);
            } else {
                cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
                ctx(pc)->summ_freq = static_cast<uint16_t>(ctx(pc)->summ_freq + cf);
            }
            PState* ns_state = st(ctx(pc)->stats + 6 * ns1);
            ns_state->successor = successor;
            ns_state->symbol = fs.symbol;
            ns_state->freq = static_cast<uint8_t>(cf);
            ctx(pc)->num_stats = static_cast<uint16_t>(ns1 + 1);
        }
        max_context = min_context = fs.successor;
    }
    void restart() {
        restart_model();
        esc_count = 0;
    }
    void swap_states(uint32_t a, uint32_t b) {
        PState t;
        std::memcpy(&t, heap + a, 6);
        std::memmove(heap + a, heap + b, 6);
        std::memcpy(heap + b, &t, 6);
    }

    void rescale() {
        PContext* c = ctx(min_context);
        unsigned old_ns = c->num_stats;
        int i = c->num_stats - 1;
        uint32_t p;
        for (p = found_state; p != c->stats; p -= 6) swap_states(p, p - 6);
        st(c->stats)->freq = static_cast<uint8_t>(st(c->stats)->freq + 4);
        c->summ_freq = static_cast<uint16_t>(c->summ_freq + 4);
        int esc_freq = c->summ_freq - st(p)->freq;
        int adder = order_fall != 0;
        st(p)->freq = static_cast<uint8_t>((st(p)->freq + adder) >> 1);
        c->summ_freq = st(p)->freq;
        do {
            p += 6;
            esc_freq -= st(p)->freq;
            st(p)->freq = static_cast<uint8_t>((st(p)->freq + adder) >> 1);
            c->summ_freq = static_cast<uint16_t>(c->summ_freq + st(p)->freq);
            if (st(p)->freq > st(p - 6)->freq) {
                PState tmp;
                std::memcpy(&tmp, heap + p, 6);
                uint32_t p1 = p;
                do {
                    std::memmove(heap + p1, heap + p1 - 6, 6);
                    p1 -= 6;
                } while (p1 != c->stats && tmp.freq > st(p1 - 6)->freq);
                std::memcpy(heap + p1, &tmp, 6);
            }
        } while (--i);
        if (st(p)->freq == 0) {
            do {
                i++;
                p -= 6;
            } while (st(p)->freq == 0);
            esc_freq += i;
            c->num_stats = static_cast<uint16_t>(c->num_stats - i);
            if (c->num_stats == 1) {
                PState tmp;
                std::memcpy(&tmp, heap + c->stats, 6);
                do {
                    tmp.freq = static_cast<uint8_t>(tmp.freq - (tmp.freq >> 1));
                    esc_freq >>= 1;
                } while (esc_freq > 1);
                insert_node(c->stats, units2indx[((old_ns + 1) >> 1) - 1]);
                found_state = one_state(min_context);
                std::memcpy(heap + found_state, &tmp, 6);
                return;
            }
        }
        esc_freq -= esc_freq >> 1;
        c->summ_freq = static_cast<uint16_t>(c->summ_freq + esc_freq);
        unsigned n0 = (old_ns + 1) >> 1, n1 = (c->num_stats + 1u) >> 1;
        if (n0 != n1) c->stats = shrink_units(c->stats, n0, n1);
        found_state = c->stats;
    }

    // Range coder ----------------------------------------------------------------------------
    void normalize() {
        for (;;) {
            if ((low ^ (low + range)) >= kTop) {
                if (range >= kBot) break;
                range = (0u - low) & (kBot - 1);
            }
            code = (code << 8) | in->byte();
            range <<= 8;
            low <<= 8;
        }
    }
    void decode() {
        low += range * low_count;
        range *= high_count - low_count;
    }

    bool in_heap(uint32_t off) const { return off > text && off < heap_end; }

    void decode_bin_symbol() {
        PContext* c = ctx(min_context);
        PState* rs = st(one_state(min_context));
        hi_bits_flag = hb2flag[st(found_state)->symbol];
        uint16_t& bs = bin_summ[rs->freq - 1][prev_success + ns2bsindx[ctx(c->suffix)->num_stats - 1] + hi_bits_flag +
                                             2 * hb2flag[rs->symbol] + ((run_length >> 26) & 0x20)];
        range >>= kTotBits;
        uint32_t count = (code - low) / range;
        if (count < bs) {
            found_state = one_state(min_context);
            rs->freq = static_cast<uint8_t>(rs->freq + (rs->freq < 128));
            low_count = 0;
            high_count = bs;
            bs = static_cast<uint16_t>(bs + kInterval - ((bs + (1 << (kPeriodBits - 2))) >> kPeriodBits));
            prev_success = 1;
            run_length++;
        } else {
            low_count = bs;
            bs = static_cast<uint16_t>(bs - ((bs + (1 << (kPeriodBits - 2))) >> kPeriodBits));
            high_count = kBinScale;
            init_esc = kExpEscape[bs >> 10];
            num_masked = 1;
            char_mask[rs->symbol] = esc_count;
            prev_success = 0;
            found_state = 0;
        }
    }

    bool decode_symbol1() {
        PContext* c = ctx(min_context);
        scale = c->summ_freq;
        uint32_t p = c->stats;
        range /= scale;
        uint32_t count = (code - low) / range;
        if (count >= scale) return false;
        unsigned hi = st(p)->freq;
        if (count < hi) {
            prev_success = 2 * (high_count = hi) > scale;
            run_length += prev_success;
            found_state = p;
            hi += 4;
            st(p)->freq = static_cast<uint8_t>(hi);
            c->summ_freq = static_cast<uint16_t>(c->summ_freq + 4);
            if (hi > kMaxFreq) rescale();
            low_count = 0;
            return true;
        }
        if (!found_state) return false;
        prev_success = 0;
        int i = c->num_stats - 1;
        while ((hi += st(p += 6)->freq) <= count) {
            if (--i == 0) {
                hi_bits_flag = hb2flag[st(found_state)->symbol];
                low_count = hi;
                char_mask[st(p)->symbol] = esc_count;
                i = (num_masked = c->num_stats) - 1;
                found_state = 0;
                do char_mask[st(p -= 6)->symbol] = esc_count;
                while (--i);
                high_count = scale;
                return true;
            }
        }
        low_count = (high_count = hi) - st(p)->freq;
        // update1
        found_state = p;
        st(p)->freq = static_cast<uint8_t>(st(p)->freq + 4);
        c->summ_freq = static_cast<uint16_t>(c->summ_freq + 4);
        if (st(p)->freq > st(p - 6)->freq) {
            swap_states(p, p - 6);
            found_state = p -= 6;
            if (st(p)->freq > kMaxFreq) rescale();
        }
        return true;
    }

    bool decode_symbol2() {
        PContext* c = ctx(min_context);
        int diff = c->num_stats - num_masked;
        See* psee;
        if (c->num_stats != 256) {
            psee = &see[ns2indx[diff - 1]][(diff < ctx(c->suffix)->num_stats - c->num_stats) + 2 * (c->summ_freq < 11 * c->num_stats) +
                                          4 * (num_masked > diff) + hi_bits_flag];
            scale = psee->mean();
        } else {
            psee = &dummy_see;
            scale = 1;
        }
        uint32_t ps[256];
        unsigned n = 0;
        uint32_t p = c->stats - 6;
        unsigned hi = 0;
        int i = diff;
        do {
            do p += 6;
            while (char_mask[st(p)->symbol] == esc_count);
            hi += st(p)->freq;
            ps[n++] = p;
        } while (--i);
        scale += hi;
        range /= scale;
        uint32_t count = (code - low) / range;
        if (count >= scale) return false;
        if (count < hi) {
            unsigned k = 0;
            hi = 0;
            while ((hi += st(ps[k])->freq) <= count) ++k;
            p = ps[k];
            low_count = (high_count = hi) - st(p)->freq;
            psee->update();
            // update2
            found_state = p;
            st(p)->freq = static_cast<uint8_t>(st(p)->freq + 4);
            c->summ_freq = static_cast<uint16_t>(c->summ_freq + 4);
            if (st(p)->freq > kMaxFreq) rescale();
            esc_count++;
            run_length = init_rl;
        } else {
            low_count = hi;
            high_count = scale;
            for (unsigned k = 0; k < n; ++k) char_mask[st(ps[k])->symbol] = esc_count;
            psee->summ = static_cast<uint16_t>(psee->summ + scale);
            num_masked = c->num_stats;
        }
        return true;
    }

    int decode_char() {
        if (!in_heap(min_context)) return -1;
        if (ctx(min_context)->num_stats != 1) {
            if (!in_heap(ctx(min_context)->stats) || !decode_symbol1()) return -1;
        } else {
            if (!in_heap(ctx(min_context)->suffix)) return -1;
            decode_bin_symbol();
        }
        decode();
        while (!found_state) {
            normalize();
            do {
                order_fall++;
                min_context = ctx(min_context)->suffix;
                if (!in_heap(min_context)) return -1;
            } while (ctx(min_context)->num_stats == num_masked);
            if (!in_heap(ctx(min_context)->stats) || !decode_symbol2()) return -1;
            decode();
        }
        int symbol = st(found_state)->symbol;
        if (!order_fall && st(found_state)->successor > text) {
            min_context = max_context = st(found_state)->successor;
        } else {
            update_model();
            if (esc_count == 0) clear_mask();
        }
        normalize();
        return symbol;
    }
};

PpmModel::PpmModel() : state_(std::make_unique<State>()) {}
PpmModel::~PpmModel() = default;

PpmModel::Init PpmModel::init(BitInput& in, int& esc_char, uint64_t memory_limit) {
    State& s = *state_;
    s.in = &in;
    int max_order = in.byte();
    bool reset = (max_order & 0x20) != 0;
    unsigned max_mb = 0;
    if (reset) max_mb = in.byte();
    else if (!s.heap) return Init::Failed;
    if (max_order & 0x40) esc_char = in.byte();
    s.low = s.code = 0;
    s.range = 0xffffffff;
    for (int i = 0; i < 4; ++i) s.code = (s.code << 8) | in.byte();
    if (reset) {
        max_order = (max_order & 0x1f) + 1;
        if (max_order > 16) max_order = 16 + (max_order - 16) * 3;
        if (max_order == 1) return Init::Failed;
        if ((uint64_t(max_mb) + 1) << 20 > memory_limit) return Init::TooLarge;
        if (!s.start_allocator(max_mb + 1)) return Init::TooLarge;
        s.start_model(max_order);
    }
    return s.min_context ? Init::Ok : Init::Failed;
}

int PpmModel::decode_char() { return state_->decode_char(); }

}  // namespace containers::rar::v4
