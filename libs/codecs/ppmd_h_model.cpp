// PPMd variant H. The model lives in one block of memory addressed by 32-bit offsets: text grows up
// from the start, contexts and symbol lists are carved in 12-byte units from the top, and running
// out of units restarts the model. Encoder and decoder must make the same allocation decisions, so
// the allocator's behaviour (free lists, gluing, splitting) is part of the format.
#include <algorithm>
#include <cstring>
#include <new>

#include "codecs/bytes.hpp"
#include "codecs/ppmd_h.hpp"
#include "codecs/ppmd_h_range.hpp"
#include "codecs/ppmd_units.hpp"

namespace codecs::ppmd_h {

namespace {

using ppmd::NUM_INDEXES;
using ppmd::UNIT_SIZE;
// Binary probabilities are counted out of 1 << 14 = 16384, and each update moves them by about
// 1/128 of the distance.
constexpr unsigned INT_BITS = 7, PERIOD_BITS = 7;
constexpr unsigned BIN_SCALE = 1u << (INT_BITS + PERIOD_BITS);
// A frequency in a symbol list that passes this value triggers rescale(), which keeps the one-byte
// counts from overflowing.
constexpr unsigned MAX_FREQ = 124;
constexpr uint16_t INIT_BIN_ESC[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};
// Indexed by the top four bits of a 14-bit probability: the less likely the escape was, the larger
// the weight it gets in init_esc.
constexpr uint8_t EXP_ESCAPE[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

// Divides by 128, but rounds up only from a remainder of 96: 95 gives 0, 96 gives 1.
constexpr unsigned get_mean(unsigned prob) { return (prob + (1u << (PERIOD_BITS - 2))) >> PERIOD_BITS; }

// An adaptive estimate of the escape frequency. summ holds the mean scaled by 1 << shift, and a
// larger shift makes it adapt more slowly.
struct See {
    uint16_t summ;
    uint8_t shift;
    uint8_t count;
    void update() {
        // When count runs out, summ and its scale double together, so the mean stays the same.
        // From shift 3 and count 4, the following counts are 24, 48, 96 and 192; at shift 7 the
        // estimate keeps its speed and count is no longer touched.
        if (shift < PERIOD_BITS && --count == 0) {
            summ = uint16_t(summ << 1);
            count = uint8_t(3 << shift++);
        }
    }
};

}  // namespace

// The successor is split into 16-bit halves so the struct needs only 2-byte alignment and stays 6
// bytes, two to a unit. A successor is 0 for none, an offset into the text, or the offset of a
// context.
struct Model::State {
    uint8_t symbol;
    uint8_t freq;
    uint16_t successor_low;
    uint16_t successor_high;
    uint32_t successor() const { return uint32_t(successor_low) | (uint32_t(successor_high) << 16); }
    void set_successor(uint32_t v) {
        successor_low = uint16_t(v);
        successor_high = uint16_t(v >> 16);
    }
};

namespace {

using State = Model::State;

// suffix is the context one or more symbols shorter, 0 at the root. The symbols of a context also
// occur in its suffix, and searches below rely on that to run without a bound.
struct Context {
    uint16_t num_stats;
    uint16_t summ_freq;
    uint32_t stats;
    uint32_t suffix;
    // A context with one symbol keeps its state in the six bytes of summ_freq and stats. Neither
    // field may be read or written as itself while num_stats is 1.
    State* one_state() { return reinterpret_cast<State*>(&summ_freq); }
};

// A free block while the allocator glues neighbours together.
struct Node {
    // Shares its place with num_stats of a context and with the symbol and frequency of a list's
    // first state. Both are nonzero while in use, so 0 can mark a free block.
    uint16_t stamp;
    uint16_t nu;
    uint32_t next;
    uint32_t prev;
};

// The overlays and the unit arithmetic depend on these exact sizes.
static_assert(sizeof(State) == 6 && sizeof(Context) == UNIT_SIZE && sizeof(Node) == UNIT_SIZE);

void swap_states(State* a, State* b) {
    State t = *a;
    *a = *b;
    *b = t;
}

}  // namespace

struct Model::Impl : ppmd::UnitAllocator<Model::Impl> {
    // Both point to the same context when a symbol starts. Escapes move min_context down the
    // suffix chain while max_context stays, so the contexts between them are those that lack the
    // symbol.
    Context* min_context = nullptr;
    Context* max_context = nullptr;
    State* found_state = nullptr;
    // order_fall is how far the current context lies below the maximum order; 0 means that the
    // full order is reached.
    unsigned order_fall = 0, init_esc = 0, prev_success = 0, max_order = 0, hi_bits_flag = 0;
    int32_t run_length = 0, init_rl = 0;

    // Lookup tables that turn symbol counts and symbol values into positions in see and bin_summ.
    uint8_t ns_to_index[256], ns_to_bs_index[256], hb_to_flag[256];
    See dummy_see, see[25][16];
    // Rows are a frequency of 1..128 less one. Columns add up flags of 1, 2 to 6, 8, 16 and 32, so
    // the largest is 63.
    uint16_t bin_summ[128][64];
    // The symbols the escapes of the current symbol masked are those with char_mask[s] ==
    // esc_count; a new count per symbol clears the mask without rewriting it.
    uint8_t char_mask[256] = {};
    uint8_t esc_count = 0;

    Impl() {
        // Groups a suffix's symbol count, less one, into 1, 2, 3 to 11 and 12 or more. The results
        // are doubled to leave bit 0 for prev_success.
        ns_to_bs_index[0] = 0 << 1;
        ns_to_bs_index[1] = 1 << 1;
        std::memset(ns_to_bs_index + 2, 2 << 1, 9);
        std::memset(ns_to_bs_index + 11, 3 << 1, 256 - 11);
        unsigned i = 0;
        for (; i < 3; ++i) ns_to_index[i] = uint8_t(i);
        // From index 3 on, the value m covers m - 2 entries: 3 once, 4 twice, 5 three times. The
        // last, 24, ends exactly at entry 255, which fits the 25 rows of see.
        for (unsigned m = i, k = 1; i < 256; ++i) {
            ns_to_index[i] = uint8_t(m);
            if (--k == 0) k = (++m) - 2;
        }
        // Symbols from 0x40 up get the flag 8, used directly as a column offset.
        std::memset(hb_to_flag, 0, 0x40);
        std::memset(hb_to_flag + 0x40, 8, 0x100 - 0x40);
    }

    // Offsets and pointers.
    Context* ctx(uint32_t r) const { return reinterpret_cast<Context*>(base + r); }
    State* stats(const Context* c) const { return reinterpret_cast<State*>(base + c->stats); }
    Context* suffix(const Context* c) const { return ctx(c->suffix); }
    Node* node(uint32_t r) const { return reinterpret_cast<Node*>(base + r); }

    // Free-list bookkeeping of this variant: a free unit holds the offset of the next one.
    void insert_node(void* n, unsigned indx) {
        *static_cast<uint32_t*>(n) = free_list[indx];
        free_list[indx] = ref(n);
    }
    // The list must not be empty: an offset of 0 would be taken for a block. Callers test the list
    // head first.
    void* remove_node(unsigned indx) {
        uint32_t* n = reinterpret_cast<uint32_t*>(ptr(free_list[indx]));
        free_list[indx] = *n;
        return n;
    }

    void glue_free_blocks() {
        // The list head is a unit just past the model's memory, so it also bounds the merging at
        // the upper end.
        const uint32_t head = align_offset + size;
        uint32_t n = head;
        glue_count = 255;
        // A doubly linked list of every free block, each stamped 0 with its unit count.
        for (unsigned i = 0; i < NUM_INDEXES; ++i) {
            const uint16_t nu = uint16_t(i2u(i));
            uint32_t next = free_list[i];
            free_list[i] = 0;
            while (next != 0) {
                Node* nd = node(next);
                nd->next = n;
                node(n)->prev = next;
                n = next;
                // The free-list link occupies the same four bytes as stamp and nu, so it must be
                // read before they are written. The next and prev fields lie behind it.
                next = *reinterpret_cast<const uint32_t*>(nd);
                nd->stamp = 0;
                nd->nu = nu;
            }
        }
        // A nonzero stamp stops the last block from merging past the end of the memory.
        node(head)->stamp = 1;
        node(head)->next = n;
        node(n)->prev = head;
        // The unused gap may hold stale bytes that look like a free block, so its first unit is
        // marked as taken. With no gap, lo_unit is where live units begin and must not be written.
        if (lo_unit != hi_unit) reinterpret_cast<Node*>(lo_unit)->stamp = 1;

        // Merge each free block with the free blocks that follow it in memory.
        while (n != head) {
            Node* nd = node(n);
            uint32_t nu = nd->nu;
            for (;;) {
                Node* nd2 = nd + nu;
                // For a block in use this adds a meaningless number, but nd->nu is stored only
                // after the test below, so the sum is then discarded.
                nu += nd2->nu;
                // The count must fit the 16-bit nu field.
                if (nd2->stamp != 0 || nu >= 0x10000) break;
                node(nd2->prev)->next = nd2->next;
                node(nd2->next)->prev = nd2->prev;
                nd->nu = uint16_t(nu);
            }
            // Read after merging, because a block just absorbed may have been the next in the
            // list.
            n = nd->next;
        }

        // Back into the lists by size.
        for (n = node(head)->next; n != head;) {
            Node* nd = node(n);
            // nd moves along a long block below, so its link is taken first; the count is read
            // early too, since insert_node() overwrites it.
            const uint32_t next = nd->next;
            unsigned nu = nd->nu;
            // Blocks above 128 units, the largest list size, are cut into pieces of 128.
            for (; nu > 128; nu -= 128, nd += 128) insert_node(nd, NUM_INDEXES - 1);
            unsigned i = u2i(nu);
            // A count with no list of its own is split: the front takes the next smaller list size
            // k, and the nu - k units left go to list nu - k - 1, which holds blocks of exactly
            // that many units.
            if (i2u(i) != nu) {
                const unsigned k = i2u(--i);
                insert_node(nd + k, nu - k - 1);
            }
            insert_node(nd, i);
            n = next;
        }
    }

    // The model.
    void restart_model() {
        reset_units();

        order_fall = max_order;
        // The starting run length is negative and limited by the order: -7 for order 6, -13 for
        // order 12 and above.
        run_length = init_rl = -int32_t(max_order < 12 ? max_order : 12) - 1;
        prev_success = 0;

        // The root context takes the topmost unit, and its 256 states take 128 units from the
        // bottom of the unit area.
        hi_unit -= UNIT_SIZE;
        min_context = max_context = reinterpret_cast<Context*>(hi_unit);
        min_context->suffix = 0;
        min_context->num_stats = 256;
        // Each symbol counts 1, and the extra 1 is the escape's share.
        min_context->summ_freq = 256 + 1;
        found_state = reinterpret_cast<State*>(lo_unit);
        lo_unit += u2b(256 / 2);
        min_context->stats = ref(found_state);
        for (unsigned i = 0; i < 256; ++i) {
            State* s = &found_state[i];
            s->symbol = uint8_t(i);
            s->freq = 1;
            s->set_successor(0);
        }
        for (unsigned i = 0; i < 128; ++i)
            for (unsigned k = 0; k < 8; ++k) {
                // Rows of higher frequency start with a smaller escape share. For i = 0 and k = 0
                // this is 16384 - 15581 / 2 = 8594. The eight values repeat across the 64 columns.
                const uint16_t val = uint16_t(BIN_SCALE - INIT_BIN_ESC[k] / (i + 2));
                for (unsigned m = 0; m < 64; m += 8) bin_summ[i][k + m] = val;
            }
        for (auto& row : see)
            for (unsigned k = 0; k < 16; ++k) {
                const unsigned i = unsigned(&row - see);
                // The shift is set to 3 inside the expression, so row 0 starts at 80, a mean of
                // 10, and row 24 at 1040, a mean of 130.
                row[k].summ = uint16_t((5 * i + 10) << (row[k].shift = PERIOD_BITS - 4));
                row[k].count = 4;
            }
    }

    // Replaces a successor that still points into the text by real contexts. It walks down the
    // suffixes collecting states that share this text position, then builds a one-symbol context
    // for each, shortest first, and returns the longest. With skip, found_state is left out and
    // the caller links it. Null means the memory ran out.
    Context* create_successors(bool skip) {
        Context* c = min_context;
        const uint32_t up_branch = found_state->successor();
        State* ps[MAX_ORDER];
        unsigned num_ps = 0;
        if (!skip) ps[num_ps++] = found_state;
        while (c->suffix) {
            c = suffix(c);
            State* s;
            if (c->num_stats != 1) {
                // No end test is needed, since the suffix contains the symbol.
                for (s = stats(c); s->symbol != found_state->symbol; ++s) {}
            } else {
                s = c->one_state();
            }
            const uint32_t successor = s->successor();
            // A different successor is a context already built at this level; it becomes the
            // suffix of the first new one.
            if (successor != up_branch) {
                c = ctx(successor);
                // Happens only with skip, when the nearest suffix already has its context and
                // nothing is left to build.
                if (num_ps == 0) return c;
                break;
            }
            ps[num_ps++] = s;
        }
        State up_state;
        // The text byte at up_branch is the symbol that followed last time, so each new context
        // predicts it, with the byte after it as successor.
        up_state.symbol = *ptr(up_branch);
        up_state.set_successor(up_branch + 1);
        if (c->num_stats == 1) {
            up_state.freq = c->one_state()->freq;
        } else {
            State* s;
            for (s = stats(c); s->symbol != up_state.symbol; ++s) {}
            // The new frequency is inherited from the symbol's share in the shorter context. With
            // cf = 10 and s0 = 40 it is 2; with cf = 30 and s0 = 20 it is 1 + 119 / 40 = 3.
            const uint32_t cf = s->freq - 1u;
            const uint32_t s0 = c->summ_freq - c->num_stats - cf;
            up_state.freq = uint8_t(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / (2 * s0))));
        }
        do {
            Context* c1;
            // The gap is used first, then a free unit, then the slow path. This order decides when
            // the model restarts, so both sides must keep it.
            if (hi_unit != lo_unit) {
                hi_unit -= UNIT_SIZE;
                c1 = reinterpret_cast<Context*>(hi_unit);
            } else if (free_list[0] != 0) {
                c1 = static_cast<Context*>(remove_node(0));
            } else {
                c1 = static_cast<Context*>(alloc_units_rare(0));
                // States linked so far stay changed; callers restart the whole model on null,
                // which discards them.
                if (!c1) return nullptr;
            }
            c1->num_stats = 1;
            *c1->one_state() = up_state;
            c1->suffix = ref(c);
            // ps is used from its end, the shortest context, so each new context can be the suffix
            // of the next.
            ps[--num_ps]->set_successor(ref(c1));
            c = c1;
        } while (num_ps != 0);
        return c;
    }

    // Runs after a symbol was coded, unless next_context() could take its shortcut. It raises the
    // symbol in the next shorter context, stores it in the text, adds it to the contexts that
    // escaped and selects the next context. Whenever memory runs out, the model restarts and the
    // rest of the update is dropped.
    void update_model() {
        uint32_t f_successor = found_state->successor();
        if (found_state->freq < MAX_FREQ / 4 && min_context->suffix != 0) {
            Context* c = suffix(min_context);
            if (c->num_stats == 1) {
                State* s = c->one_state();
                if (s->freq < 32) ++s->freq;
            } else {
                State* s = stats(c);
                if (s->symbol != found_state->symbol) {
                    do {
                        ++s;
                    } while (s->symbol != found_state->symbol);
                    // One step forward is enough to keep frequent symbols near the front, where
                    // searches begin.
                    if (s[0].freq >= s[-1].freq) {
                        swap_states(&s[0], &s[-1]);
                        --s;
                    }
                }
                // At most 114 + 2 = 116 results, so this path never needs a rescale.
                if (s->freq < MAX_FREQ - 9) {
                    s->freq = uint8_t(s->freq + 2);
                    c->summ_freq = uint16_t(c->summ_freq + 2);
                }
            }
        }

        // At full order no context lacks the symbol, so only the successor has to be made real and
        // nothing is added to the text.
        if (order_fall == 0) {
            min_context = max_context = create_successors(true);
            if (!min_context) {
                restart_model();
                return;
            }
            found_state->set_successor(ref(min_context));
            return;
        }

        *text++ = found_state->symbol;
        // Points behind the stored byte, at the place where the next symbol will be written.
        uint32_t successor = ref(text);
        if (text >= units_start) {
            restart_model();
            return;
        }

        if (f_successor) {
            // Text lies below the contexts in memory, so an offset up to the text end is a text
            // position and needs contexts built for it.
            if (f_successor <= successor) {
                Context* cs = create_successors(false);
                if (!cs) {
                    restart_model();
                    return;
                }
                f_successor = ref(cs);
            }
            if (--order_fall == 0) {
                // Full order is reached again: the added states link straight to the context. The
                // stored byte then has no reader and is taken back if any context escaped.
                successor = f_successor;
                text -= (max_context != min_context);
            }
        } else {
            // The symbol had no successor yet; it now points to the text, and coding continues in
            // the current context.
            found_state->set_successor(successor);
            f_successor = ref(min_context);
        }

        const unsigned ns = min_context->num_stats;
        // With one symbol summ_freq is part of the state and this value is meaningless. Such a
        // context is always max_context itself, so the loop below does not run and s0 stays
        // unused.
        const unsigned s0 = min_context->summ_freq - ns - (found_state->freq - 1u);

        for (Context* c = max_context; c != min_context; c = suffix(c)) {
            const unsigned ns1 = c->num_stats;
            if (ns1 != 1) {
                if ((ns1 & 1) == 0) {
                    // The list is full: grow it by one unit.
                    const unsigned old_nu = ns1 >> 1;
                    const unsigned i = u2i(old_nu);
                    // When both counts fall into the same list size, the block already has a spare
                    // unit and stays where it is.
                    if (i != u2i(old_nu + 1)) {
                        void* p = alloc_units(i + 1);
                        if (!p) {
                            restart_model();
                            return;
                        }
                        void* old_ptr = stats(c);
                        copy_units(p, old_ptr, old_nu);
                        // Freed after the copy, because the free-list link overwrites the first
                        // state.
                        insert_node(old_ptr, i);
                        c->stats = ref(p);
                    }
                }
                // Compensates contexts with far fewer symbols than min_context by raising the
                // escape share. With ns1 = 2, ns = 10 and summ_freq 12, it adds 1 + 2 = 3.
                c->summ_freq = uint16_t(c->summ_freq + (2 * ns1 < ns) + 2 * ((4 * ns1 <= ns) & (c->summ_freq <= 8 * ns1)));
            } else {
                State* s = static_cast<State*>(alloc_units(0));
                if (!s) {
                    restart_model();
                    return;
                }
                *s = *c->one_state();
                // Overwrites part of the embedded state, which is why that was copied to the new
                // unit first.
                c->stats = ref(s);
                if (s->freq < MAX_FREQ / 4 - 1)
                    s->freq = uint8_t(s->freq << 1);
                else
                    s->freq = MAX_FREQ - 4;
                // Only now does summ_freq exist as a field. The escape share comes from init_esc,
                // set when this one-symbol context escaped.
                c->summ_freq = uint16_t(s->freq + init_esc + (ns > 3));
            }
            // Estimates the new symbol's frequency from its share in min_context. With found
            // frequency 5 and summ_freq 14, cf is 200. If s0 is 36, sf is 50 and the result is 3;
            // if s0 is 16, sf is 30 and the result is 4.
            uint32_t cf = 2 * uint32_t(found_state->freq) * (c->summ_freq + 6u);
            const uint32_t sf = uint32_t(s0) + c->summ_freq;
            if (cf < 6 * sf) {
                cf = 1 + (cf > sf) + (cf >= 4 * sf);
                c->summ_freq = uint16_t(c->summ_freq + 3);
            } else {
                cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
                c->summ_freq = uint16_t(c->summ_freq + cf);
            }
            State* s = stats(c) + ns1;
            s->set_successor(successor);
            s->symbol = found_state->symbol;
            s->freq = uint8_t(cf);
            // Raised last: until here ns1 is the index of the free slot, which the growth above
            // has guaranteed.
            c->num_stats = uint16_t(ns1 + 1);
        }
        max_context = min_context = ctx(f_successor);
    }

    // Halves all frequencies of min_context, moves the found symbol to the front, keeps the list
    // sorted and drops symbols that reach 0. found_state is valid again on return, but other
    // pointers into the list may not be.
    void rescale() {
        State* st = stats(min_context);
        State* s = found_state;
        {
            State tmp = *s;
            for (; s != st; --s) s[0] = s[-1];
            *s = tmp;
        }
        unsigned esc_freq = min_context->summ_freq - s->freq;
        s->freq = uint8_t(s->freq + 4);
        // Below full order halving rounds up, so a frequency of 1 survives. At full order it
        // rounds down and rare symbols disappear.
        const unsigned adder = order_fall != 0;
        s->freq = uint8_t((s->freq + adder) >> 1);
        unsigned sum_freq = s->freq;

        unsigned i = min_context->num_stats - 1u;
        do {
            esc_freq -= (++s)->freq;
            s->freq = uint8_t((s->freq + adder) >> 1);
            sum_freq += s->freq;
            // An insertion step: the state moves ahead of all those with a smaller frequency, and
            // equal ones keep their order.
            if (s[0].freq > s[-1].freq) {
                State* s1 = s;
                State tmp = *s1;
                do {
                    s1[0] = s1[-1];
                } while (--s1 != st && tmp.freq > s1[-1].freq);
                *s1 = tmp;
            }
        } while (--i);

        // The list is sorted, so symbols with frequency 0 are all at its end.
        if (s->freq == 0) {
            const unsigned num_stats = min_context->num_stats;
            do {
                ++i;
            } while ((--s)->freq == 0);
            // Each dropped symbol adds 1 to the escape share, since it must be coded by an escape
            // from now on.
            esc_freq += i;
            min_context->num_stats = uint16_t(min_context->num_stats - i);
            if (min_context->num_stats == 1) {
                // The last symbol moves into the context itself. It is copied before its list is
                // freed, and its frequency is halved along with the escape share until that is at
                // most 1.
                State tmp = *st;
                do {
                    tmp.freq = uint8_t(tmp.freq - (tmp.freq >> 1));
                    esc_freq >>= 1;
                } while (esc_freq > 1);
                insert_node(st, u2i((num_stats + 1) >> 1));
                *(found_state = min_context->one_state()) = tmp;
                // Returns early because summ_freq now holds the state and must not be written.
                return;
            }
            const unsigned n0 = (num_stats + 1) >> 1, n1 = (min_context->num_stats + 1u) >> 1;
            if (n0 != n1) min_context->stats = ref(shrink_units(st, n0, n1));
        }
        // The escape share is halved rounding up: 7 becomes 4.
        min_context->summ_freq = uint16_t(sum_freq + esc_freq - (esc_freq >> 1));
        // shrink_units() may have moved the list, so the pointer is taken afresh; the found symbol
        // is first.
        found_state = stats(min_context);
    }

    // Chooses the escape estimate for a context reached by an escape, by its count of unmasked
    // symbols and four flags worth 1, 2, 4 and 8. The caller completes the estimate: update() if a
    // symbol is found, the coded total added to summ on another escape.
    See* make_esc_freq(unsigned num_masked, uint32_t& esc_freq) {
        const unsigned non_masked = min_context->num_stats - num_masked;
        if (min_context->num_stats != 256) {
            See* s = see[ns_to_index[non_masked - 1]] + (non_masked < unsigned(suffix(min_context)->num_stats) - min_context->num_stats) +
                     2 * unsigned(min_context->summ_freq < 11 * min_context->num_stats) + 4 * unsigned(num_masked > non_masked) +
                     hi_bits_flag;
            const unsigned r = s->summ >> s->shift;
            // The mean is taken out of the sum here; with summ 80 and shift 3, r is 10 and 70
            // remains. The escape frequency is at least 1, so an escape can always be coded.
            s->summ = uint16_t(s->summ - r);
            esc_freq = r + (r == 0);
            return s;
        }
        // With all 256 symbols present only the end marker can escape, so a fixed 1 is enough and
        // no estimate is learnt.
        esc_freq = 1;
        return &dummy_see;
    }

    void next_context() {
        Context* c = ctx(found_state->successor());
        // At full order with a successor above the text, the next context already exists and the
        // whole update can be skipped.
        if (order_fall == 0 && reinterpret_cast<uint8_t*>(c) > text)
            min_context = max_context = c;
        else
            update_model();
    }

    void update1() {
        State* s = found_state;
        s->freq = uint8_t(s->freq + 4);
        min_context->summ_freq = uint16_t(min_context->summ_freq + 4);
        // The symbol is not the first in its list, so s[-1] exists. Neighbours are at most
        // MAX_FREQ, so a frequency above that always swaps, and the rescale test can stay inside.
        if (s[0].freq > s[-1].freq) {
            swap_states(&s[0], &s[-1]);
            found_state = --s;
            if (s->freq > MAX_FREQ) rescale();
        }
        next_context();
    }

    void update1_0() {
        // Measured before the frequencies change: success means the first symbol held more than
        // half of the total.
        prev_success = 2u * found_state->freq > min_context->summ_freq;
        run_length += int32_t(prev_success);
        min_context->summ_freq = uint16_t(min_context->summ_freq + 4);
        if ((found_state->freq = uint8_t(found_state->freq + 4)) > MAX_FREQ) rescale();
        next_context();
    }

    void update_bin() {
        // Stops at 128, the last row of bin_summ.
        found_state->freq = uint8_t(found_state->freq + (found_state->freq < 128 ? 1 : 0));
        prev_success = 1;
        ++run_length;
        next_context();
    }

    void update2() {
        min_context->summ_freq = uint16_t(min_context->summ_freq + 4);
        if ((found_state->freq = uint8_t(found_state->freq + 4)) > MAX_FREQ) rescale();
        // An escape ends the run. order_fall is above 0 here, so the shortcut of next_context()
        // could not apply.
        run_length = init_rl;
        update_model();
    }

    uint16_t* bin_summ_slot() {
        State* one = min_context->one_state();
        // found_state is still the previous symbol here, so this must run before the caller
        // replaces it.
        hi_bits_flag = hb_to_flag[found_state->symbol];
        // The shift brings the sign bit of run_length to 0x20, so negative runs use the upper half
        // of the row.
        return &bin_summ[one->freq - 1u][prev_success + ns_to_bs_index[suffix(min_context)->num_stats - 1u] + hi_bits_flag +
                                         2 * hb_to_flag[one->symbol] + ((run_length >> 26) & 0x20)];
    }

    void new_mask() {
        // After 255 masks the count wraps and old entries could match again, so the table is
        // cleared. 0 is skipped because cleared entries hold it.
        if (++esc_count == 0) {
            std::memset(char_mask, 0, sizeof char_mask);
            esc_count = 1;
        }
    }
    // Returns 1 or 0, so callers can multiply a frequency by it instead of branching.
    unsigned unmasked(uint8_t symbol) const { return char_mask[symbol] != esc_count; }

    // RC: the virtual RangeDecoder (RAR), or 7z's concrete decoder whose steps inline here.
    template <class RC>
    int decode_symbol(RC& rc) {
        if (min_context->num_stats != 1) {
            State* s = stats(min_context);
            uint32_t count = rc.get_threshold(min_context->summ_freq);
            uint32_t hi_cnt = s->freq;
            if (count < hi_cnt) {
                rc.decode(0, s->freq);
                found_state = s;
                // Kept aside because the update may move the state or restart the model.
                const uint8_t symbol = s->symbol;
                update1_0();
                return symbol;
            }
            prev_success = 0;
            unsigned i = min_context->num_stats - 1u;
            do {
                if ((hi_cnt += (++s)->freq) > count) {
                    rc.decode(hi_cnt - s->freq, s->freq);
                    found_state = s;
                    const uint8_t symbol = s->symbol;
                    update1();
                    return symbol;
                }
            } while (--i);
            // Rounding in the range division lets damaged data give a count beyond the total.
            if (count >= min_context->summ_freq) return -2;
            hi_bits_flag = hb_to_flag[found_state->symbol];
            rc.decode(hi_cnt, min_context->summ_freq - hi_cnt);
            new_mask();
            // s is at the last state after the search, so the loop below walks back and masks the
            // whole list.
            char_mask[s->symbol] = esc_count;
            i = min_context->num_stats - 1u;
            do {
                char_mask[(--s)->symbol] = esc_count;
            } while (--i);
        } else {
            uint16_t* prob = bin_summ_slot();
            if (rc.decode_bit(*prob, BIN_SCALE) == 0) {
                *prob = uint16_t(*prob + (1u << INT_BITS) - get_mean(*prob));
                const uint8_t symbol = (found_state = min_context->one_state())->symbol;
                update_bin();
                return symbol;
            }
            *prob = uint16_t(*prob - get_mean(*prob));
            // The updated probability is below 16384, so the index is 0..15.
            init_esc = EXP_ESCAPE[*prob >> 10];
            new_mask();
            char_mask[min_context->one_state()->symbol] = esc_count;
            prev_success = 0;
        }
        for (;;) {
            State* ps[256];
            const unsigned num_masked = min_context->num_stats;
            // A suffix with the same number of symbols has exactly the same symbols, all masked,
            // so it is passed over without coding anything. The encoder skips the same ones.
            do {
                ++order_fall;
                if (!min_context->suffix) return -1;
                min_context = suffix(min_context);
            } while (min_context->num_stats == num_masked);

            uint32_t hi_cnt = 0;
            State* s = stats(min_context);
            unsigned i = 0;
            const unsigned num = min_context->num_stats - num_masked;
            do {
                const unsigned k = unmasked(s->symbol);
                hi_cnt += s->freq * k;
                // A masked state is written too, but i does not advance and the next state
                // replaces it. The loop ends once all num unmasked states are collected.
                ps[i] = s++;
                i += k;
            } while (i != num);

            uint32_t freq_sum;
            See* see_ctx = make_esc_freq(num_masked, freq_sum);
            freq_sum += hi_cnt;
            const uint32_t count = rc.get_threshold(freq_sum);
            if (count < hi_cnt) {
                State** pps = ps;
                for (hi_cnt = 0; (hi_cnt += (*pps)->freq) <= count; ++pps) {}
                s = *pps;
                rc.decode(hi_cnt - s->freq, s->freq);
                see_ctx->update();
                found_state = s;
                const uint8_t symbol = s->symbol;
                update2();
                return symbol;
            }
            if (count >= freq_sum) return -2;
            rc.decode(hi_cnt, freq_sum - hi_cnt);
            // An escape raises the estimate by the total just used; a found symbol leaves it
            // lowered.
            see_ctx->summ = uint16_t(see_ctx->summ + freq_sum);
            do {
                // Only the newly seen symbols need marking, since earlier marks carry the same
                // count.
                char_mask[ps[--i]->symbol] = esc_count;
            } while (i != 0);
        }
    }

    // Follows the same path as decode_symbol(), with the same updates in the same order, so both
    // models stay equal. The end marker, -1, matches no symbol and escapes through every level.
    void encode_symbol(RangeEncoder& rc, int symbol) {
        if (min_context->num_stats != 1) {
            State* s = stats(min_context);
            if (s->symbol == symbol) {
                rc.encode(0, s->freq, min_context->summ_freq);
                found_state = s;
                update1_0();
                return;
            }
            prev_success = 0;
            uint32_t sum = s->freq;
            unsigned i = min_context->num_stats - 1u;
            do {
                if ((++s)->symbol == symbol) {
                    rc.encode(sum, s->freq, min_context->summ_freq);
                    found_state = s;
                    update1();
                    return;
                }
                sum += s->freq;
            } while (--i);
            hi_bits_flag = hb_to_flag[found_state->symbol];
            new_mask();
            char_mask[s->symbol] = esc_count;
            i = min_context->num_stats - 1u;
            do {
                char_mask[(--s)->symbol] = esc_count;
            } while (--i);
            rc.encode(sum, min_context->summ_freq - sum, min_context->summ_freq);
        } else {
            uint16_t* prob = bin_summ_slot();
            State* s = min_context->one_state();
            if (s->symbol == symbol) {
                rc.encode_bit_0(*prob);
                *prob = uint16_t(*prob + (1u << INT_BITS) - get_mean(*prob));
                found_state = s;
                update_bin();
                return;
            }
            rc.encode_bit_1(*prob);
            *prob = uint16_t(*prob - get_mean(*prob));
            init_esc = EXP_ESCAPE[*prob >> 10];
            new_mask();
            char_mask[s->symbol] = esc_count;
            prev_success = 0;
        }
        for (;;) {
            const unsigned num_masked = min_context->num_stats;
            do {
                ++order_fall;
                if (!min_context->suffix) return;  // the end marker: escapes below order 0
                min_context = suffix(min_context);
            } while (min_context->num_stats == num_masked);

            uint32_t esc_freq;
            See* see_ctx = make_esc_freq(num_masked, esc_freq);
            State* s = stats(min_context);
            uint32_t sum = 0;
            unsigned i = min_context->num_stats;
            do {
                const int cur = s->symbol;
                if (cur == symbol) {
                    const uint32_t low = sum;
                    State* s1 = s;
                    // The search stops at the symbol, but the coder needs the total, so the rest
                    // of the list is still summed.
                    do {
                        sum += s->freq * unmasked(s->symbol);
                        ++s;
                    } while (--i);
                    rc.encode(low, s1->freq, sum + esc_freq);
                    see_ctx->update();
                    found_state = s1;
                    update2();
                    return;
                }
                sum += s->freq * unmasked(uint8_t(cur));
                // Marked after its frequency was added, or it would count as masked.
                char_mask[cur] = esc_count;
                ++s;
            } while (--i);
            rc.encode(sum, esc_freq, sum + esc_freq);
            see_ctx->summ = uint16_t(see_ctx->summ + sum + esc_freq);
        }
    }
};

Result<Properties> Properties::parse(std::span<const uint8_t> bytes) {
    // Bytes after the fifth are ignored.
    if (bytes.size() < 5) return fail(Error::corrupt("PPMd properties"));
    Properties p;
    p.order = bytes[0];
    p.memory = le32(bytes.data() + 1);
    if (p.order < MIN_ORDER || p.order > MAX_ORDER || p.memory < MIN_MEMORY || p.memory > MAX_MEMORY)
        return fail(Error::unsupported("PPMd order or memory size"));
    return p;
}

Model::Model(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Model::~Model() = default;

Result<std::unique_ptr<Model>> Model::create(uint32_t memory) {
    // Failure to allocate becomes an error result here instead of an exception.
    auto impl = std::unique_ptr<Impl>(new (std::nothrow) Impl());
    if (!impl) return fail(Error::codec_memory());
    if (!impl->allocate(memory)) return fail(Error::codec_memory());
    // At this shift See::update() does nothing, so the shared dummy can be used like any other
    // entry. No context exists yet; restart() must run before the first symbol.
    impl->dummy_see.shift = PERIOD_BITS;
    impl->dummy_see.summ = 0;
    impl->dummy_see.count = 64;
    return std::unique_ptr<Model>(new Model(std::move(impl)));
}

void Model::restart(unsigned max_order) {
    // Set first, since restart_model() derives order_fall and the run length from it.
    impl_->max_order = max_order;
    impl_->restart_model();
    impl_->dummy_see.shift = PERIOD_BITS;
    impl_->dummy_see.summ = 0;
    impl_->dummy_see.count = 64;
}

int Model::decode_symbol(RangeDecoder& rc) { return impl_->decode_symbol(rc); }

Model::Decoded Model::decode(SevenZipRangeDecoder& rc, std::span<uint8_t> out) {
    Impl& m = *impl_;
    size_t n = 0;
    for (; n < out.size(); ++n) {
        const int symbol = m.decode_symbol(rc);
        // Tested before the symbol, which may come from bytes that were not there.
        if (rc.failed()) return {n, 0};
        if (symbol < 0) return {n, symbol};
        out[n] = uint8_t(symbol);
    }
    return {n, 0};
}
void Model::encode_symbol(RangeEncoder& rc, int symbol) { impl_->encode_symbol(rc, symbol); }

}  // namespace codecs::ppmd_h
