// PPMd variant I revision 1, as ZIP method 98 stores it: a 2-byte header (order - 1 in bits 0-3,
// model size in MiB - 1 in bits 4-11, restore method in bits 12-15), then the range-coded symbols
// ending with the end marker. Variant I differs from H in its model (symbol counts stored minus
// one, flags for high symbols, and restoring the model by cutting it down instead of only
// restarting) and in its carry-less range coder. As for H, the allocator is part of the format.
#include <algorithm>
#include <cstring>
#include <new>

#include "codecs/decoder_parts.hpp"
#include "codecs/encoder_parts.hpp"
#include "codecs/ppmd_carryless.hpp"
#include "codecs/ppmd_symbol_reader.hpp"
#include "codecs/ppmd_units.hpp"
#include "codecs/pull_input.hpp"

namespace codecs::detail {

namespace {

using ppmd::NUM_INDEXES;
using ppmd::UNIT_SIZE;
// Binary contexts keep their probability as a fraction of BIN_SCALE, which is 1 << 14 or 16384.
// One hit or miss moves it by about 1/128 of the remaining distance.
constexpr unsigned INT_BITS = 7, PERIOD_BITS = 7;
constexpr unsigned BIN_SCALE = 1u << (INT_BITS + PERIOD_BITS);
// A multi-symbol context is rescaled once a frequency passes this limit. Updates add 4 at a time,
// so a frequency reaches at most 128 before the rescale and still fits in its byte.
constexpr unsigned MAX_FREQ = 124;
constexpr unsigned MIN_ORDER = 2, MAX_ORDER = 16;
constexpr unsigned RESTORE_RESTART = 0, RESTORE_CUT_OFF = 1;
// A free block begins with this stamp. A live context can't begin with it, because its second byte
// is flags, which use just the bits 0x04, 0x08 and 0x10.
constexpr uint32_t EMPTY_NODE = 0xFFFFFFFF;
constexpr uint16_t INIT_BIN_ESC[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};
constexpr uint8_t EXP_ESCAPE[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

// Rounded prob / 128. With prob 8192 the mean is 64, so a hit gives 8192 + 128 - 64 = 8256 and a
// miss gives 8192 - 64 = 8128. The mean becomes 128 at 16352, where hits stop raising prob, so it
// stays below 16384.
constexpr unsigned get_mean(unsigned prob) { return (prob + (1u << (PERIOD_BITS - 2))) >> PERIOD_BITS; }

// Adaptive estimate of an escape frequency, kept as summ scaled up by shift. make_esc_freq takes
// out summ >> shift, and the coders add the whole frequency total back after an escape, so the
// value follows how often escapes really happen.
struct See {
    uint16_t summ;
    uint8_t shift;
    uint8_t count;
    void update() {
        // The estimate adapts more slowly as it gains experience. It starts with shift 3 and count
        // 7; after 7 updates summ doubles, count becomes 3 << 3 = 24 and shift becomes 4. At shift
        // 7 it stays as it is.
        if (shift < PERIOD_BITS && --count == 0) {
            summ = uint16_t(summ << 1);
            count = uint8_t(3 << shift++);
        }
    }
};

// One symbol of a context. The successor is split into halves so that the struct has 2-byte
// alignment and takes 6 bytes: two states fill a unit, and one fits inside a Context. A successor
// is 0 for none, an offset below units_start for a position in the text, or the offset of a real
// context.
struct State {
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

// A context is one unit. Flag 0x10 says that the symbol leading here is 0x40 or higher, 0x08 that
// a symbol in it is, and 0x04 is set by rescale. The suffix is the context that is one symbol
// shorter, and 0 at the root.
struct Context {
    uint8_t num_stats;  // symbols - 1
    uint8_t flags;
    uint16_t summ_freq;
    uint32_t stats;
    uint32_t suffix;
    // A context with num_stats 0 stores its single state in place, over summ_freq and stats. Those
    // two fields have no meaning then, and writing either one destroys the state, so copy the
    // state out before turning the context into a larger one.
    State* one_state() { return reinterpret_cast<State*>(&summ_freq); }
};

// Header written over the first unit of a free block; nu is the block's length in units. Since a
// node is one unit long, n + n->nu is the block that follows in memory.
struct Node {
    uint32_t stamp;
    uint32_t next;
    uint32_t nu;
};

static_assert(sizeof(State) == 6 && sizeof(Context) == UNIT_SIZE && sizeof(Node) == UNIT_SIZE);

void swap_states(State* a, State* b) {
    State t = *a;
    *a = *b;
    *b = t;
}

// The adaptive model that encoder and decoder drive in the same way, so both must make identical
// updates. Text grows up from the start of the arena towards units_start; above it lie the units,
// with statistics taken from lo_unit upwards and contexts from hi_unit downwards. Links are 32-bit
// offsets from base, with 0 as null.
class Model : public ppmd::UnitAllocator<Model> {
public:
    // Between symbols both pointers name the same context. While a symbol is coded, escapes move
    // min_context down the suffix chain and max_context stays at the start, so update_model can
    // walk from one to the other and add the symbol to the contexts that lacked it.
    Context* min_context = nullptr;
    Context* max_context = nullptr;
    State* found_state = nullptr;
    // order_fall counts how far the current context is below the full order; 0 means full order.
    // init_esc carries the escape estimate of the last binary miss into update_model, and
    // prev_success is 0 or 1 and picks a column in bin_summ.
    unsigned order_fall = 0, init_esc = 0, prev_success = 0, max_order = 0, restore_method = 0;
    int32_t run_length = 0, init_rl = 0;

    // stamps counts the free blocks of each size class, which lets used_memory work without
    // walking the lists. Code that links or unlinks a block has to adjust it.
    uint32_t stamps[NUM_INDEXES];
    uint8_t ns_to_bs_index[256], ns_to_index[260];
    See dummy_see, see[24][32];
    uint16_t bin_summ[25][64];

    Model() {
        // Groups the suffix's num_stats into four even offsets: 0 gives 0, 1 gives 2, 2 to 10 give
        // 4, and 11 and up give 6. The free lowest bit is taken by prev_success.
        ns_to_bs_index[0] = 0 << 1;
        ns_to_bs_index[1] = 1 << 1;
        std::memset(ns_to_bs_index + 2, 2 << 1, 9);
        std::memset(ns_to_bs_index + 11, 3 << 1, 256 - 11);
        unsigned i = 0;
        for (; i < 5; ++i) ns_to_index[i] = uint8_t(i);
        // Past the first five values, the buckets grow by one entry at a time: 5 maps to 5, 6 and
        // 7 to 6, 8 to 10 to 7, and so on. Index 195 falls in bucket 24, the last row of bin_summ,
        // and index 256 in bucket 26, which is the last row of see after subtracting 3.
        for (unsigned m = i, k = 1; i < 260; ++i) {
            ns_to_index[i] = uint8_t(m);
            if (--k == 0) k = (++m) - 4;
        }
    }

    Context* ctx(uint32_t r) const { return reinterpret_cast<Context*>(base + r); }
    State* stats(const Context* c) const { return reinterpret_cast<State*>(base + c->stats); }
    Context* suffix(const Context* c) const { return ctx(c->suffix); }
    Node* node(uint32_t r) const { return reinterpret_cast<Node*>(base + r); }

    // Free-list bookkeeping of this variant: free blocks are stamped and know their unit count.
    void insert_node(void* p, unsigned indx) {
        Node* n = static_cast<Node*>(p);
        n->stamp = EMPTY_NODE;
        n->next = free_list[indx];
        n->nu = i2u(indx);
        free_list[indx] = ref(n);
        ++stamps[indx];
    }
    // The caller must know that the list isn't empty, since an empty head of 0 would be taken as
    // the block at base.
    void* remove_node(unsigned indx) {
        Node* n = node(free_list[indx]);
        free_list[indx] = n->next;
        --stamps[indx];
        return n;
    }

    // Merges free blocks that lie next to each other, then sorts the merged runs back into the
    // size lists. The first pass chains the surviving blocks through head, and the second splits
    // and files them.
    void glue_free_blocks() {
        uint32_t head = 0;
        uint32_t* prev = &head;
        glue_count = 1 << 13;
        // The lists are emptied and rebuilt below, and insert_node counts each block again as it
        // is filed.
        std::memset(stamps, 0, sizeof stamps);
        // The root context always holds the top unit, so only LoUnit needs a guard.
        if (lo_unit != hi_unit) reinterpret_cast<Node*>(lo_unit)->stamp = 0;
        for (unsigned i = 0; i < NUM_INDEXES; ++i) {
            uint32_t next = free_list[i];
            free_list[i] = 0;
            while (next != 0) {
                Node* n = node(next);
                // A block absorbed by a neighbour has nu 0 but may still sit in a list not yet
                // visited. Here it is left out of the chain; one that was chained before being
                // absorbed is dropped in the second pass.
                if (n->nu != 0) {
                    *prev = next;
                    prev = &n->next;
                    Node* n2;
                    while ((n2 = n + n->nu)->stamp == EMPTY_NODE && n->nu + n2->nu < 0x10000) {
                        n->nu += n2->nu;
                        n2->nu = 0;
                    }
                }
                next = n->next;
            }
        }
        *prev = 0;
        while (head != 0) {
            Node* n = node(head);
            // Read the link before filing the block, because insert_node overwrites next.
            head = n->next;
            unsigned nu = n->nu;
            if (nu == 0) continue;
            for (; nu > 128; nu -= 128, n += 128) insert_node(n, NUM_INDEXES - 1);
            unsigned i = u2i(nu);
            // A run whose length isn't a class size is cut into the next smaller class and a short
            // rest. A run of 5 units, between the classes of 4 and 6, becomes 4 units plus 1; the
            // rest of nu - k units belongs to list nu - k - 1, since the smallest classes hold 1,
            // 2, 3 and 4 units.
            if (i2u(i) != nu) {
                const unsigned k = i2u(--i);
                insert_node(n + k, nu - k - 1);
            }
            insert_node(n, i);
        }
    }

    void free_units(void* p, unsigned nu) { insert_node(p, u2i(nu)); }

    // A unit that lies right at units_start goes back to the text area by moving the border up,
    // which no free list could do for it. Other units are listed as free.
    void special_free_unit(void* p) {
        if (static_cast<uint8_t*>(p) != units_start)
            insert_node(p, 0);
        else
            units_start += UNIT_SIZE;
    }

    // Moves a statistics block to a higher free block of the same class, so that space near the
    // text border can be won back. It returns the block's new place, or the old one if nothing
    // moved, and the caller must store the result.
    void* move_units_up(void* old_ptr, unsigned nu) {
        const unsigned indx = u2i(nu);
        // Blocks more than 16 KiB above the border stay put, as do blocks that already lie above
        // the first free one. An empty list has head 0, which is below the block's offset, so
        // remove_node isn't reached with an empty list.
        if (static_cast<uint8_t*>(old_ptr) > units_start + 16 * 1024 || ref(old_ptr) > free_list[indx]) return old_ptr;
        void* p = remove_node(indx);
        copy_units(p, old_ptr, nu);
        if (static_cast<uint8_t*>(old_ptr) != units_start)
            insert_node(old_ptr, indx);
        else
            units_start += u2b(i2u(indx));
        return p;
    }

    // Hands the run of free blocks right above units_start to the text. The blocks are first
    // marked and counted by class, then taken out of their lists; moving the border alone would
    // leave list entries inside the text area.
    void expand_text_area() {
        uint32_t count[NUM_INDEXES] = {};
        // The unit at lo_unit may hold a stale free stamp. Clearing it stops the scan below from
        // running into the unused gap.
        if (lo_unit != hi_unit) reinterpret_cast<Node*>(lo_unit)->stamp = 0;
        {
            Node* n = reinterpret_cast<Node*>(units_start);
            for (; n->stamp == EMPTY_NODE; n += n->nu) {
                // Stamp 0 marks the blocks that the second loop must unlink, and count tells it
                // how many to look for in each list, so it can stop early.
                n->stamp = 0;
                ++count[u2i(n->nu)];
            }
            units_start = reinterpret_cast<uint8_t*>(n);
        }
        for (unsigned i = 0; i < NUM_INDEXES; ++i) {
            uint32_t* next = &free_list[i];
            while (count[i] != 0) {
                Node* n = node(*next);
                while (n->stamp == 0) {
                    *next = n->next;
                    n = node(*next);
                    --stamps[i];
                    if (--count[i] == 0) break;
                }
                next = &n->next;
            }
        }
    }

    // Builds the empty model: one root context that knows all 256 symbols with frequency 1, and
    // fresh probability tables. reset_units must come first, because the root and its statistics
    // are then carved from the arena directly.
    void restart_model() {
        reset_units();
        std::memset(stamps, 0, sizeof stamps);

        order_fall = max_order;
        // A negative run length selects the upper half of a bin_summ row. With order 6 it starts
        // at -7, so a run of successful predictions must bring it up to 0 before the lower half is
        // used.
        run_length = init_rl = -int32_t(max_order < 12 ? max_order : 12) - 1;
        prev_success = 0;

        hi_unit -= UNIT_SIZE;
        min_context = max_context = reinterpret_cast<Context*>(hi_unit);
        min_context->suffix = 0;
        min_context->num_stats = 255;
        min_context->flags = 0;
        // The 256 symbols at frequency 1, plus 1 for the escape.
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
        for (unsigned i = 0, m = 0; m < 25; ++m) {
            while (ns_to_index[i] == m) ++i;
            for (unsigned k = 0; k < 8; ++k) {
                // The start value leaves less room for an escape the more often the symbol was
                // seen. In row 0, i is 1, so column 0 gets 16384 - 15581 / 2 = 8594.
                const uint16_t val = uint16_t(BIN_SCALE - INIT_BIN_ESC[k] / (i + 1));
                for (unsigned r = 0; r < 64; r += 8) bin_summ[m][k + r] = val;
            }
        }
        for (unsigned i = 0, m = 0; m < 24; ++m) {
            while (ns_to_index[i + 3] == m + 3) ++i;
            for (unsigned k = 0; k < 32; ++k) {
                See& s = see[m][k];
                // Row 0 ends its scan with i = 1, so summ is 7 << 3 = 56 and the first escape
                // estimate is 56 >> 3 = 7. Rows for contexts with more symbols start higher.
                s.summ = uint16_t((2 * i + 5) << (s.shift = PERIOD_BITS - 4));
                s.count = 7;
            }
        }
    }

    void init(unsigned order, unsigned restore) {
        max_order = order;
        restore_method = restore;
        restart_model();
        // At this shift See::update does nothing. make_esc_freq returns this entry for a context
        // with all 256 symbols and sets the escape frequency to 1 itself, so whatever the coders
        // add to summ has no effect.
        dummy_see.shift = PERIOD_BITS;
        dummy_see.summ = 0;
        dummy_see.count = 64;
    }

    // Recomputes a context after its symbols were cut down or its counts are to be halved: it
    // shrinks the statistics from old_nu units, rebuilds flag 0x08 and sums the frequencies again.
    // num_stats must already hold the new value and be at least 1. Scale 1 halves rounding up, so
    // 5 becomes 3 and 1 stays 1; scale 0 keeps the counts.
    void refresh(Context* c, unsigned old_nu, unsigned scale) {
        unsigned i = c->num_stats;
        State* s = static_cast<State*>(shrink_units(stats(c), old_nu, (i + 2) >> 1));
        c->stats = ref(s);
        unsigned flags = (c->flags & (0x10 + 0x04 * scale)) + 0x08 * (s->symbol >= 0x40);
        // What remains of summ_freq after taking away the old symbol frequencies is the escape's
        // share, which is scaled separately and added back at the end.
        unsigned esc_freq = c->summ_freq - s->freq;
        unsigned sum_freq = (s->freq = uint8_t((s->freq + scale) >> scale));
        do {
            esc_freq -= (++s)->freq;
            sum_freq += (s->freq = uint8_t((s->freq + scale) >> scale));
            flags |= 0x08 * (s->symbol >= 0x40);
        } while (--i);
        c->summ_freq = uint16_t(sum_freq + ((esc_freq + scale) >> scale));
        c->flags = uint8_t(flags);
    }

    // Walks the tree of contexts depth first and removes the branches that no longer lead to a
    // real context. It returns the context's offset, or 0 if the context was freed, and the caller
    // stores that as the successor. The recursion ends at max_order.
    uint32_t cut_off(Context* c, unsigned order) {
        if (!c->num_stats) {
            State* s = c->one_state();
            // A successor below units_start points into the text, which restore_model has just
            // reset, so it can't be followed.
            if (ptr(s->successor()) >= units_start) {
                if (order < max_order)
                    s->set_successor(cut_off(ctx(s->successor()), order + 1));
                else
                    s->set_successor(0);
                // A single-symbol context survives if its successor does, or if it is at order 9
                // or lower.
                if (s->successor() || order <= 9) return ref(c);
            }
            special_free_unit(c);
            return 0;
        }
        const unsigned tmp = (unsigned(c->num_stats) + 2) >> 1;
        c->stats = ref(move_units_up(stats(c), tmp));
        int i = c->num_stats;
        for (State* s = stats(c) + i; s >= stats(c); --s) {
            if (ptr(s->successor()) < units_start) {
                // A state without a real context behind it is swapped to the end of the kept range
                // and i shrinks by one. Walking from the back means that the state swapped in has
                // been handled already.
                State* s2 = stats(c) + (i--);
                s->set_successor(0);
                swap_states(s, s2);
            } else if (order < max_order) {
                s->set_successor(cut_off(ctx(s->successor()), order + 1));
            } else {
                s->set_successor(0);
            }
        }
        // The root, at order 0, keeps its symbols even when their successors are gone, so that
        // there is still a context in which a new symbol can be found.
        if (i != c->num_stats && order) {
            c->num_stats = uint8_t(i);
            State* s = stats(c);
            if (i < 0) {
                free_units(s, tmp);
                special_free_unit(c);
                return 0;
            }
            if (i == 0) {
                // With one symbol left the state moves into the context itself. The flags are set
                // and the state is copied before the block is freed, because freeing writes a list
                // node over it. The frequency drops to the smaller scale of binary contexts: 40
                // becomes (40 + 11) >> 3 = 6.
                c->flags = uint8_t((c->flags & 0x10) + 0x08 * (s->symbol >= 0x40));
                *c->one_state() = *s;
                free_units(s, tmp);
                c->one_state()->freq = uint8_t((unsigned(c->one_state()->freq) + 11) >> 3);
            } else {
                refresh(c, tmp, c->summ_freq > 16 * unsigned(i));
            }
        }
        return ref(c);
    }

    // Arena size minus the three kinds of free space: the gap between lo_unit and hi_unit, the gap
    // between text and units_start, and the listed free blocks.
    uint32_t used_memory() const {
        uint32_t v = 0;
        for (unsigned i = 0; i < NUM_INDEXES; ++i) v += stamps[i] * i2u(i);
        return size - uint32_t(hi_unit - lo_unit) - uint32_t(units_start - text) - u2b(v);
    }

    // Recovers when memory runs out during an update. Contexts from max_context up to c1 have
    // already received the new symbol and c1 has not, so callers pass the context at which they
    // stopped. The text is emptied, and the model is then either restarted or cut down.
    void restore_model(Context* c1) {
        text = base + align_offset;
        Context* c;
        for (c = max_context; c != c1; c = suffix(c)) {
            // Takes the symbol just added off again. It was appended last, so lowering num_stats
            // is enough to drop it; if one symbol remains, the state moves back into the context
            // and its two-state block, which is one unit, is freed.
            if (--(c->num_stats) == 0) {
                State* s = stats(c);
                c->flags = uint8_t((c->flags & 0x10) + 0x08 * (s->symbol >= 0x40));
                *c->one_state() = *s;
                special_free_unit(s);
                c->one_state()->freq = uint8_t((unsigned(c->one_state()->freq) + 11) >> 3);
            } else {
                refresh(c, (c->num_stats + 3u) >> 1, 0);
            }
        }
        // These contexts were not extended. Binary frequencies are halved rounding up, so 9
        // becomes 5, and the larger contexts are halved when their total is high for their number
        // of symbols.
        for (; c != min_context; c = suffix(c)) {
            if (!c->num_stats)
                c->one_state()->freq = uint8_t(c->one_state()->freq - (c->one_state()->freq >> 1));
            else if ((c->summ_freq = uint16_t(c->summ_freq + 4)) > 128 + 4 * unsigned(c->num_stats))
                refresh(c, (c->num_stats + 2u) >> 1, 1);
        }
        // Cutting is skipped when less than half of the arena is in use, and the model restarts.
        // Otherwise the tree is cut from the root until at most three quarters are in use, with
        // the text area widened after each pass.
        if (restore_method == RESTORE_RESTART || used_memory() < (size >> 1)) {
            restart_model();
        } else {
            while (max_context->suffix) max_context = suffix(max_context);
            do {
                cut_off(max_context, 0);
                expand_text_area();
            } while (used_memory() > 3 * (size >> 2));
            glue_count = 0;
            // After cutting, max_context is the root, so the order has fallen all the way. Callers
            // set min_context from max_context once they get control back.
            order_fall = max_order;
        }
    }

    // Turns a successor that still points into the text into real contexts, one for each suffix
    // order that shares it. skip leaves found_state out, for the caller to set; s1 is the symbol's
    // state in the first suffix if already known. Returns the longest new context, or nullptr when
    // memory is out.
    Context* create_successors(bool skip, State* s1, Context* c) {
        const uint32_t up_branch = found_state->successor();
        State* ps[MAX_ORDER + 1];
        unsigned num_ps = 0;
        if (!skip) ps[num_ps++] = found_state;
        while (c->suffix) {
            c = suffix(c);
            State* s;
            if (s1) {
                s = s1;
                s1 = nullptr;
            } else if (c->num_stats != 0) {
                for (s = stats(c); s->symbol != found_state->symbol; ++s) {}
                if (s->freq < MAX_FREQ - 9) {
                    ++s->freq;
                    ++c->summ_freq;
                }
            } else {
                s = c->one_state();
                s->freq = uint8_t(s->freq + (!suffix(c)->num_stats & (s->freq < 24)));
            }
            const uint32_t successor = s->successor();
            // A different successor means that this shorter order already has its context. It
            // becomes the suffix of the new ones, and with nothing collected it is itself the
            // result.
            if (successor != up_branch) {
                c = ctx(successor);
                if (num_ps == 0) return c;
                break;
            }
            ps[num_ps++] = s;
        }
        State up_state;
        // The new contexts have seen one symbol: the one in the text at the old successor. Their
        // own successor is the text position after it.
        up_state.symbol = *ptr(up_branch);
        up_state.set_successor(up_branch + 1);
        const uint8_t flags = uint8_t(0x10 * (found_state->symbol >= 0x40) + 0x08 * (up_state.symbol >= 0x40));
        if (c->num_stats == 0) {
            up_state.freq = c->one_state()->freq;
        } else {
            State* s;
            for (s = stats(c); s->symbol != up_state.symbol; ++s) {}
            const uint32_t cf = s->freq - 1u;
            const uint32_t s0 = c->summ_freq - c->num_stats - cf;
            // The first frequency follows how likely the symbol is in the shorter context, where
            // cf is its count and s0 the rest. With cf 3 and s0 10 it is 1 + 1 = 2; with cf 9 and
            // s0 10 it is 1 + (9 + 20 - 3) / 10 = 3.
            up_state.freq = uint8_t(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((cf + 2 * s0 - 3) / s0)));
        }
        // The collected states are taken last first, from the shortest order to the longest, so
        // that each new context can use the one made before it as its suffix.
        do {
            Context* c1;
            if (hi_unit != lo_unit) {
                hi_unit -= UNIT_SIZE;
                c1 = reinterpret_cast<Context*>(hi_unit);
            } else if (free_list[0] != 0) {
                c1 = static_cast<Context*>(remove_node(0));
            } else {
                c1 = static_cast<Context*>(alloc_units_rare(0));
                if (!c1) return nullptr;
            }
            c1->num_stats = 0;
            c1->flags = flags;
            *c1->one_state() = up_state;
            c1->suffix = ref(c);
            ps[--num_ps]->set_successor(ref(c1));
            c = c1;
        } while (num_ps != 0);
        return c;
    }

    // Handles a symbol whose state has no successor yet. It goes down the suffixes, pointing
    // states without a successor at the current text position and counting each step in
    // order_fall, until one has a successor or the root is reached. The context found is where
    // coding continues.
    Context* reduce_order(State* s1, Context* c) {
        State* s = nullptr;
        Context* c1 = c;
        const uint32_t up_branch = ref(text);
        found_state->set_successor(up_branch);
        ++order_fall;
        for (;;) {
            if (s1) {
                c = suffix(c);
                s = s1;
                s1 = nullptr;
            } else {
                if (!c->suffix) return c;
                c = suffix(c);
                if (c->num_stats) {
                    if ((s = stats(c))->symbol != found_state->symbol) do {
                            ++s;
                        } while (s->symbol != found_state->symbol);
                    if (s->freq < MAX_FREQ - 9) {
                        s->freq = uint8_t(s->freq + 2);
                        c->summ_freq = uint16_t(c->summ_freq + 2);
                    }
                } else {
                    s = c->one_state();
                    s->freq = uint8_t(s->freq + (s->freq < 32));
                }
            }
            if (s->successor()) break;
            s->set_successor(up_branch);
            ++order_fall;
        }
        // This successor is a text position, at or below the current one, so it is turned into a
        // context first. create_successors works from found_state, which is therefore swapped for
        // the call and put back.
        if (s->successor() <= up_branch) {
            State* s2 = found_state;
            found_state = s;
            Context* successor = create_successors(false, nullptr, c);
            s->set_successor(successor ? ref(successor) : 0);
            found_state = s2;
        }
        // The symbol appended by update_model isn't needed when the state can point straight at
        // the context found, so it is removed from the text.
        if (order_fall == 1 && c1 == max_context) {
            found_state->set_successor(s->successor());
            --text;
        }
        if (s->successor() == 0) return nullptr;
        return ctx(s->successor());
    }

    // Learns from found_state after a symbol was coded: it raises the symbol's count in the
    // suffix, finds or builds the next context, and adds the symbol to the contexts that escaped.
    // When memory runs out at some step, restore_model is called and the update ends there.
    void update_model() {
        uint32_t f_successor = found_state->successor();
        const unsigned f_freq = found_state->freq;
        const uint8_t f_symbol = found_state->symbol;
        State* s = nullptr;
        if (found_state->freq < MAX_FREQ / 4 && min_context->suffix != 0) {
            Context* c = suffix(min_context);
            if (c->num_stats == 0) {
                s = c->one_state();
                if (s->freq < 32) ++s->freq;
            } else {
                s = stats(c);
                if (s->symbol != found_state->symbol) {
                    do {
                        ++s;
                    } while (s->symbol != found_state->symbol);
                    // A neighbour swap keeps frequent symbols near the front. s follows its state,
                    // because it is passed on to create_successors or reduce_order below.
                    if (s[0].freq >= s[-1].freq) {
                        swap_states(&s[0], &s[-1]);
                        --s;
                    }
                }
                if (s->freq < MAX_FREQ - 9) {
                    s->freq = uint8_t(s->freq + 2);
                    c->summ_freq = uint16_t(c->summ_freq + 2);
                }
            }
        }

        Context* c = max_context;
        // At full order the successor is a text position here, since next_context takes the
        // shortcut for real contexts. No context lacked the symbol, so building the successors
        // completes the update.
        if (order_fall == 0 && f_successor) {
            Context* cs = create_successors(true, s, min_context);
            if (!cs) {
                found_state->set_successor(0);
                restore_model(c);
            } else {
                found_state->set_successor(ref(cs));
                max_context = cs;
            }
            return;
        }

        *text++ = found_state->symbol;
        // The position after the appended symbol is the successor for the states added below. Once
        // a following symbol is known, create_successors can read it from there.
        uint32_t successor = ref(text);
        if (text >= units_start) {
            restore_model(c);
            return;
        }

        if (!f_successor) {
            Context* cs = reduce_order(s, min_context);
            if (!cs) {
                restore_model(c);
                return;
            }
            f_successor = ref(cs);
        } else if (ptr(f_successor) < units_start) {
            Context* cs = create_successors(false, s, min_context);
            if (!cs) {
                restore_model(c);
                return;
            }
            f_successor = ref(cs);
        }

        // Back at full order, the new states can point to the real context, and the symbol just
        // written is taken back if escapes took place.
        if (--order_fall == 0) {
            successor = f_successor;
            text -= (max_context != min_context);
        }

        const unsigned ns = min_context->num_stats;
        // Weight of the other symbols and the escape in min_context. If min_context has one
        // symbol, summ_freq isn't a count, but then no escape took place and the loop below
        // doesn't run.
        const unsigned s0 = min_context->summ_freq - ns - f_freq;
        const uint8_t flag = uint8_t(0x08 * (f_symbol >= 0x40));

        for (; c != min_context; c = suffix(c)) {
            const unsigned ns1 = c->num_stats;
            if (ns1 != 0) {
                // An odd num_stats means that the state pairs fill their units, so one more state
                // needs another unit. With ns1 = 3, four states fill 2 units and the fifth needs a
                // third. The block moves only if that changes the size class.
                if ((ns1 & 1) != 0) {
                    const unsigned old_nu = (ns1 + 1) >> 1;
                    const unsigned i = u2i(old_nu);
                    if (i != u2i(old_nu + 1)) {
                        void* p = alloc_units(i + 1);
                        if (!p) {
                            restore_model(c);
                            return;
                        }
                        void* old_ptr = stats(c);
                        // Copy first: insert_node writes its node over the start of the old block.
                        copy_units(p, old_ptr, old_nu);
                        insert_node(old_ptr, i);
                        c->stats = ref(p);
                    }
                }
                c->summ_freq = uint16_t(c->summ_freq + (3 * ns1 + 1 < ns));
            } else {
                State* s2 = static_cast<State*>(alloc_units(0));
                if (!s2) {
                    restore_model(c);
                    return;
                }
                *s2 = *c->one_state();
                c->stats = ref(s2);
                // The count moves to the larger scale of shared statistics: below 30 it doubles,
                // so 10 becomes 20, and from 30 up it is set to 120.
                if (s2->freq < MAX_FREQ / 4 - 1)
                    s2->freq = uint8_t(s2->freq << 1);
                else
                    s2->freq = MAX_FREQ - 4;
                c->summ_freq = uint16_t(s2->freq + init_esc + (ns > 2));
            }
            // Gives the new symbol a frequency in line with its share in min_context. With f_freq
            // 10, summ_freq 14 and s0 26, cf is 2 * 10 * 20 = 400 and sf is 40; 400 is at least 6
            // * 40 and above 9 * 40 but not 12 * 40, so the symbol gets 4 + 1 = 5.
            uint32_t cf = 2 * f_freq * (c->summ_freq + 6u);
            const uint32_t sf = uint32_t(s0) + c->summ_freq;
            if (cf < 6 * sf) {
                cf = 1 + (cf > sf) + (cf >= 4 * sf);
                c->summ_freq = uint16_t(c->summ_freq + 4);
            } else {
                cf = 4 + (cf > 9 * sf) + (cf > 12 * sf) + (cf > 15 * sf);
                c->summ_freq = uint16_t(c->summ_freq + cf);
            }
            State* s2 = stats(c) + ns1 + 1;
            s2->set_successor(successor);
            s2->symbol = f_symbol;
            s2->freq = uint8_t(cf);
            c->flags |= flag;
            c->num_stats = uint8_t(ns1 + 1);
        }
        max_context = min_context = ctx(f_successor);
    }

    // Halves the counts of min_context, with found_state moved to the front first, and keeps the
    // list sorted by falling frequency. The statistics can move or collapse into the context, so
    // found_state is set anew and older State pointers are no longer valid.
    void rescale() {
        State* st = stats(min_context);
        State* s = found_state;
        if (s != st) {
            State tmp = *s;
            do {
                s[0] = s[-1];
            } while (--s != st);
            *s = tmp;
        }
        unsigned esc_freq = min_context->summ_freq - s->freq;
        s->freq = uint8_t(s->freq + 4);
        // Below full order the halving rounds up, so a count of 1 stays 1. At full order it rounds
        // down, 1 becomes 0, and the symbol is dropped further down.
        const unsigned adder = order_fall != 0;
        s->freq = uint8_t((s->freq + adder) >> 1);
        unsigned sum_freq = s->freq;

        unsigned i = min_context->num_stats;
        do {
            esc_freq -= (++s)->freq;
            s->freq = uint8_t((s->freq + adder) >> 1);
            sum_freq += s->freq;
            if (s[0].freq > s[-1].freq) {
                State* s1 = s;
                State tmp = *s1;
                do {
                    s1[0] = s1[-1];
                } while (--s1 != st && tmp.freq > s1[-1].freq);
                *s1 = tmp;
            }
        } while (--i);

        // The list is sorted, so symbols with count 0 are at the end. Each one dropped adds 1 to
        // the escape's share.
        if (s->freq == 0) {
            const unsigned num_stats = min_context->num_stats;
            do {
                ++i;
            } while ((--s)->freq == 0);
            esc_freq += i;
            min_context->num_stats = uint8_t(min_context->num_stats - i);
            if (min_context->num_stats == 0) {
                State tmp = *st;
                // Only one symbol is left, so its count is converted to binary scale, relative to
                // the escape: 40 against 9 gives (80 + 8) / 9 = 9. The result is limited to 41.
                tmp.freq = uint8_t((2 * tmp.freq + esc_freq - 1) / esc_freq);
                if (tmp.freq > MAX_FREQ / 3) tmp.freq = MAX_FREQ / 3;
                insert_node(st, u2i((num_stats + 2) >> 1));
                min_context->flags = uint8_t((min_context->flags & 0x10) + 0x08 * (tmp.symbol >= 0x40));
                *(found_state = min_context->one_state()) = tmp;
                return;
            }
            const unsigned n0 = (num_stats + 2) >> 1, n1 = (min_context->num_stats + 2u) >> 1;
            if (n0 != n1) min_context->stats = ref(shrink_units(st, n0, n1));
            min_context->flags &= ~0x08;
            s = stats(min_context);
            min_context->flags |= 0x08 * (s->symbol >= 0x40);
            i = min_context->num_stats;
            do {
                min_context->flags |= 0x08 * ((++s)->symbol >= 0x40);
            } while (--i);
        }
        // The escape's share is halved too, rounding up.
        min_context->summ_freq = uint16_t(sum_freq + esc_freq - (esc_freq >> 1));
        min_context->flags |= 0x04;
        found_state = stats(min_context);
    }

    // Picks the estimate for an escape from a context in which num_masked + 1 symbols are already
    // ruled out. The column is a sum of separate bits: 1 for a high average count, 2 for few
    // symbols compared with the suffix, and the context flags. The part taken from summ here is
    // given back by the coders only if an escape follows.
    See* make_esc_freq(unsigned num_masked, uint32_t& esc_freq) {
        if (min_context->num_stats != 0xFF) {
            See* s = see[ns_to_index[size_t(min_context->num_stats) + 2] - 3] +
                     (min_context->summ_freq > 11 * (unsigned(min_context->num_stats) + 1)) +
                     2 * unsigned(2 * unsigned(min_context->num_stats) < (unsigned(suffix(min_context)->num_stats) + num_masked)) +
                     min_context->flags;
            const unsigned r = s->summ >> s->shift;
            s->summ = uint16_t(s->summ - r);
            // The escape must keep a frequency of at least 1, or it couldn't be coded.
            esc_freq = r + (r == 0);
            return s;
        }
        esc_freq = 1;
        return &dummy_see;
    }

    void next_context() {
        Context* c = ctx(found_state->successor());
        // Shortcut for a well-known path: at full order with a real context as successor there is
        // nothing to add, so coding just moves there. Otherwise update_model finds the next
        // context and leaves it in max_context.
        if (order_fall == 0 && reinterpret_cast<uint8_t*>(c) >= units_start) {
            min_context = max_context = c;
        } else {
            update_model();
            min_context = max_context;
        }
    }

    // For a symbol found after the first position, so s[-1] exists. A count can pass MAX_FREQ only
    // by also passing the one before it, which is why the rescale check sits inside the swap.
    void update1() {
        State* s = found_state;
        s->freq = uint8_t(s->freq + 4);
        min_context->summ_freq = uint16_t(min_context->summ_freq + 4);
        if (s[0].freq > s[-1].freq) {
            swap_states(&s[0], &s[-1]);
            found_state = --s;
            if (s->freq > MAX_FREQ) rescale();
        }
        next_context();
    }

    void update1_0() {
        // Uses the counts from before the increment: the first symbol counts as well predicted if
        // it holds at least half of the total, as with 10 of 20.
        prev_success = 2u * found_state->freq >= min_context->summ_freq;
        run_length += int32_t(prev_success);
        min_context->summ_freq = uint16_t(min_context->summ_freq + 4);
        if ((found_state->freq = uint8_t(found_state->freq + 4)) > MAX_FREQ) rescale();
        next_context();
    }

    void update_bin() {
        // The cap of 196 keeps freq - 1 within the 25 rows of bin_summ.
        found_state->freq = uint8_t(found_state->freq + (found_state->freq < 196 ? 1 : 0));
        prev_success = 1;
        ++run_length;
        next_context();
    }

    // For a symbol found after an escape. The run of good predictions ends, and update_model must
    // run even if the successor is a real context, because the contexts that escaped still need
    // the symbol.
    void update2() {
        min_context->summ_freq = uint16_t(min_context->summ_freq + 4);
        if ((found_state->freq = uint8_t(found_state->freq + 4)) > MAX_FREQ) rescale();
        run_length = init_rl;
        update_model();
        min_context = max_context;
    }

    uint16_t* bin_summ_slot() {
        State* one = min_context->one_state();
        // The parts of the column use separate bits: prev_success 1, the suffix size 2 and 4, the
        // flags 8 and 16, and 32 while run_length is negative. The column thus stays within 0 to
        // 63.
        return &bin_summ[ns_to_index[one->freq - 1u]][ns_to_bs_index[suffix(min_context)->num_stats] + prev_success +
                                                      min_context->flags + ((run_length >> 26) & 0x20)];
    }
};

using RangeDecoder = ppmd::CarrylessDecoder<ZeroPaddedBytes>;
using RangeEncoder = ppmd::CarrylessEncoder;

// Decodes one symbol and updates the model. Returns the byte, -1 for the end marker, or -2 if the
// code value lies outside the frequency range, which valid data can't produce.
int decode_symbol(Model& p, RangeDecoder& rc) {
    int8_t char_mask[256];
    if (p.min_context->num_stats != 0) {
        State* s = p.stats(p.min_context);
        const uint32_t count = rc.threshold(p.min_context->summ_freq);
        uint32_t hi_cnt = s->freq;
        if (count < hi_cnt) {
            rc.decode(0, s->freq);
            p.found_state = s;
            // Read the symbol before the update, which can move or rewrite the state.
            const uint8_t symbol = s->symbol;
            p.update1_0();
            return symbol;
        }
        p.prev_success = 0;
        unsigned i = p.min_context->num_stats;
        do {
            if ((hi_cnt += (++s)->freq) > count) {
                rc.decode(hi_cnt - s->freq, s->freq);
                p.found_state = s;
                const uint8_t symbol = s->symbol;
                p.update1();
                return symbol;
            }
        } while (--i);
        if (count >= p.min_context->summ_freq) return -2;
        rc.decode(hi_cnt, p.min_context->summ_freq - hi_cnt);
        // A mask of -1 keeps a frequency when combined by AND, and 0 removes it. The symbols of
        // this context are excluded in the shorter ones, since an escape has ruled them out.
        std::memset(char_mask, -1, sizeof char_mask);
        char_mask[s->symbol] = 0;
        i = p.min_context->num_stats;
        do {
            char_mask[(--s)->symbol] = 0;
        } while (--i);
    } else {
        uint16_t* prob = p.bin_summ_slot();
        if (rc.bin_threshold() < *prob) {
            rc.decode(0, *prob);
            *prob = uint16_t(*prob + (1u << INT_BITS) - get_mean(*prob));
            const uint8_t symbol = (p.found_state = p.min_context->one_state())->symbol;
            p.update_bin();
            return symbol;
        }
        rc.decode(*prob, BIN_SCALE - *prob);
        *prob = uint16_t(*prob - get_mean(*prob));
        // prob stays below 16384, so the index is at most 15. A prob of 8128 gives index 7 and an
        // escape estimate of 4.
        p.init_esc = EXP_ESCAPE[*prob >> 10];
        std::memset(char_mask, -1, sizeof char_mask);
        char_mask[p.min_context->one_state()->symbol] = 0;
        p.prev_success = 0;
    }
    for (;;) {
        State* ps[256];
        const unsigned num_masked = p.min_context->num_stats;
        do {
            ++p.order_fall;
            if (!p.min_context->suffix) return -1;
            // A suffix holds at least the symbols of the longer context, so an equal count means
            // the same symbols, all of them masked. Such a context can't code anything new and is
            // passed over without using the range coder.
            p.min_context = p.suffix(p.min_context);
        } while (p.min_context->num_stats == num_masked);
        uint32_t hi_cnt = 0;
        State* s = p.stats(p.min_context);
        unsigned i = 0;
        const unsigned num = p.min_context->num_stats - num_masked;
        do {
            const int k = char_mask[s->symbol];
            hi_cnt += s->freq & unsigned(k);
            ps[i] = s++;
            // Advances without a branch: k is -1 for an open symbol, which adds 1 to i, and 0 for
            // a masked one, whose slot in ps is then overwritten. The loop ends once the num open
            // symbols are collected.
            i -= unsigned(k);
        } while (i != num);
        uint32_t freq_sum;
        See* see = p.make_esc_freq(num_masked, freq_sum);
        freq_sum += hi_cnt;
        const uint32_t count = rc.threshold(freq_sum);
        if (count < hi_cnt) {
            State** pps = ps;
            for (hi_cnt = 0; (hi_cnt += (*pps)->freq) <= count; ++pps) {}
            s = *pps;
            rc.decode(hi_cnt - s->freq, s->freq);
            see->update();
            p.found_state = s;
            const uint8_t symbol = s->symbol;
            p.update2();
            return symbol;
        }
        if (count >= freq_sum) return -2;
        rc.decode(hi_cnt, freq_sum - hi_cnt);
        // After an escape the whole total goes back into the estimate, so later escapes here get a
        // larger share.
        see->summ = uint16_t(see->summ + freq_sum);
        do {
            char_mask[ps[--i]->symbol] = 0;
        } while (i != 0);
    }
}

// The mirror of decode_symbol: it must give the coder the same ranges and make the same model
// updates in the same order, or the decoder loses step. Passing -1 matches no symbol, so it
// escapes through the contexts down past the root, which forms the end marker.
void encode_symbol(Model& p, RangeEncoder& rc, int symbol) {
    int8_t char_mask[256];
    if (p.min_context->num_stats != 0) {
        State* s = p.stats(p.min_context);
        if (s->symbol == symbol) {
            rc.encode(0, s->freq, p.min_context->summ_freq);
            p.found_state = s;
            p.update1_0();
            return;
        }
        p.prev_success = 0;
        uint32_t sum = s->freq;
        unsigned i = p.min_context->num_stats;
        do {
            if ((++s)->symbol == symbol) {
                rc.encode(sum, s->freq, p.min_context->summ_freq);
                p.found_state = s;
                p.update1();
                return;
            }
            sum += s->freq;
        } while (--i);
        std::memset(char_mask, -1, sizeof char_mask);
        char_mask[s->symbol] = 0;
        i = p.min_context->num_stats;
        do {
            char_mask[(--s)->symbol] = 0;
        } while (--i);
        rc.encode(sum, p.min_context->summ_freq - sum, p.min_context->summ_freq);
    } else {
        uint16_t* prob = p.bin_summ_slot();
        State* s = p.min_context->one_state();
        if (s->symbol == symbol) {
            rc.encode_bit_0(*prob);
            *prob = uint16_t(*prob + (1u << INT_BITS) - get_mean(*prob));
            p.found_state = s;
            p.update_bin();
            return;
        }
        rc.encode_bit_1(*prob);
        *prob = uint16_t(*prob - get_mean(*prob));
        p.init_esc = EXP_ESCAPE[*prob >> 10];
        std::memset(char_mask, -1, sizeof char_mask);
        char_mask[s->symbol] = 0;
        p.prev_success = 0;
    }
    for (;;) {
        const unsigned num_masked = p.min_context->num_stats;
        do {
            ++p.order_fall;
            if (!p.min_context->suffix) return;  // the end marker
            p.min_context = p.suffix(p.min_context);
        } while (p.min_context->num_stats == num_masked);
        uint32_t esc_freq;
        See* see = p.make_esc_freq(num_masked, esc_freq);
        State* s = p.stats(p.min_context);
        uint32_t sum = 0;
        unsigned i = p.min_context->num_stats + 1u;
        do {
            const int cur = s->symbol;
            if (cur == symbol) {
                const uint32_t low = sum;
                State* s1 = s;
                // The sum goes on past the symbol, because the coder needs the total of the open
                // symbols as well as the part before it.
                do {
                    sum += s->freq & unsigned(int(char_mask[s->symbol]));
                    ++s;
                } while (--i);
                rc.encode(low, s1->freq, sum + esc_freq);
                see->update();
                p.found_state = s1;
                p.update2();
                return;
            }
            // Count the symbol before masking it, otherwise its frequency would be missing from
            // the total.
            sum += s->freq & unsigned(int(char_mask[cur]));
            char_mask[cur] = 0;
            ++s;
        } while (--i);
        rc.encode(sum, esc_freq, sum + esc_freq);
        see->summ = uint16_t(see->summ + sum + esc_freq);
    }
}

struct Header {
    unsigned order, restore;
    uint32_t memory;
};

Result<Header> parse_header(uint16_t v) {
    // For example, 0x0075 gives order 5 + 1 = 6, a model of 7 + 1 = 8 MiB and restore method 0.
    // The largest size, 256 MiB, fits in 32 bits.
    Header h{(v & 0x0F) + 1u, unsigned(v >> 12), ((uint32_t(v >> 4) & 0xFF) + 1) << 20};
    if (h.order < MIN_ORDER || h.restore > RESTORE_CUT_OFF) return fail(Error::unsupported("PPMd I order or restore method"));
    return h;
}

using PpmdIReader = CarrylessSymbolReader<Model, RangeDecoder>;

// Encodes bytes as they are written and collects the output in rc_.bytes. The stream is complete
// only after finish, which adds the end marker and flushes the range coder.
class PpmdIWriter final : public Encoder {
public:
    PpmdIWriter(io::Writer& out, std::unique_ptr<Model> model, uint16_t header) : out_(out), model_(std::move(model)) {
        // The header, low byte first, is put in the coder's buffer, so it leaves ahead of the
        // coded data with the first drain.
        rc_.bytes = {uint8_t(header), uint8_t(header >> 8)};
    }
    io::IoResult<void> write(std::span<const uint8_t> data) override {
        if (finished_) return io_fail(Error::unsupported("writing after finish"));
        for (uint8_t b : data) {
            encode_symbol(*model_, rc_, b);
            if (rc_.bytes.size() >= (1 << 16))
                if (auto r = drain(); !r) return r;
        }
        return {};
    }
    io::IoResult<void> finish() override {
        if (finished_) return {};
        // Set before the work is done, so a second finish adds nothing and later writes are
        // refused.
        finished_ = true;
        encode_symbol(*model_, rc_, -1);
        rc_.flush();
        return drain();
    }

private:
    io::IoResult<void> drain() {
        auto r = out_.write(rc_.bytes);
        // The buffer is emptied whether or not the write succeeded; its bytes aren't sent again.
        rc_.bytes.clear();
        return r;
    }
    io::Writer& out_;
    std::unique_ptr<Model> model_;
    RangeEncoder rc_;
    bool finished_ = false;
};

Result<std::unique_ptr<Model>> new_model(const Header& h) {
    auto m = std::unique_ptr<Model>(new (std::nothrow) Model());
    // The arena must exist before init, which builds the root context in it.
    if (!m || !m->allocate(h.memory)) return fail(Error::codec_memory());
    m->init(h.order, h.restore);
    return m;
}

}  // namespace

Result<ReaderPtr> make_ppmd_i_decoder(ReaderPtr input, const DecoderOptions& options) {
    // The model size is in the stream's header: read it now so that the limit applies before the
    // model is allocated.
    PullInput in(std::move(input));
    auto lo = in.byte();
    // The second byte is read only if the first read worked, so the first error is the one
    // reported. A negative value means that the input has ended.
    auto hi = lo ? in.byte() : lo;
    if (!lo || !hi) return fail(Error::io(!lo ? lo.error() : hi.error()));
    if (*lo < 0 || *hi < 0) return fail(Error::unexpected_end());
    auto h = parse_header(uint16_t(*lo | (*hi << 8)));
    if (!h) return fail(h.error());
    // The sum is made in 64 bits so that it can't wrap, and it includes the model's own tables
    // beside the arena.
    if (uint64_t(h->memory) + sizeof(Model) > effective_memory_limit(options)) return fail(Error::codec_memory());
    auto model = new_model(*h);
    if (!model) return fail(model.error());
    return std::make_unique<PpmdIReader>(std::move(in), std::move(*model), decode_symbol);
}

// For streams without the header: the caller supplies the parameters, so the checks that
// parse_header would make on order and restore method are made here.
Result<ReaderPtr> make_ppmd_i_raw_decoder(ReaderPtr input, unsigned order, uint32_t memory, unsigned restore) {
    if (order < MIN_ORDER || order > MAX_ORDER || restore > RESTORE_CUT_OFF)
        return fail(Error::unsupported("PPMd I order or restore method"));
    auto model = new_model(Header{order, restore, memory});
    if (!model) return fail(model.error());
    return std::make_unique<PpmdIReader>(PullInput(std::move(input)), std::move(*model), decode_symbol);
}

Result<EncoderPtr> make_ppmd_i_encoder(io::Writer& out, const EncoderOptions& options) {
    // The header has 8 bits for the size in MiB minus one, so the size must be a whole number of
    // MiB from 1 to 256.
    const uint32_t mib = options.ppmd_memory >> 20;
    if (options.ppmd_order < MIN_ORDER || options.ppmd_order > MAX_ORDER || mib < 1 || mib > 256 ||
        (options.ppmd_memory & ((1u << 20) - 1)) || options.ppmd_restore > RESTORE_CUT_OFF)
        return fail(Error::unsupported("PPMd I order, memory or restore method"));
    const uint16_t header = uint16_t((options.ppmd_order - 1) | ((mib - 1) << 4) | (options.ppmd_restore << 12));
    // The values were checked against the same limits above, so parsing can't fail here. It gives
    // the encoder exactly the settings that a decoder will read.
    auto h = parse_header(header);
    auto model = new_model(*h);
    if (!model) return fail(model.error());
    return std::make_unique<PpmdIWriter>(out, std::move(*model), header);
}

}  // namespace codecs::detail
