/*
 * Decodes sound samples by adding a Huffman-coded correction to the channel's last sample and,
 * when it has been paying off, to a linear prediction. decode_chunk picks the channel from the
 * position in the chunk, obtains a value from a zero run or from one of three tables, and passes
 * it to predict_sample. That step also updates the channel's history, costs and errors, so it must
 * run once for each sample, zeros included. Channels adapt separately but share one count of
 * symbols left before new tables are read.
 */
#include "relic/ace/sound.hpp"

#include <algorithm>
#include <cstdlib>

namespace relic::ace::sound {

namespace {

constexpr unsigned TABLE_WIDTH = 10;
constexpr unsigned MAX_SYMBOL = 289;
constexpr int MODE_SWITCH = 288;
constexpr int FIRST_VALUE = 32;  // symbols below start a zero run
constexpr int32_t BUSY_AVERAGE = 40;

// The channel of the byte at chunk index i, by sub-mode and i mod 4.
constexpr uint8_t CHANNEL_OF[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 0, 2}, {1, 0, 2, 0}};
constexpr unsigned CHANNELS[4] = {1, 2, 3, 3};

// Bits needed for the distance of a byte difference from 0, either way round.
constexpr std::array<uint8_t, 256> BIT_COST = [] {
    std::array<uint8_t, 256> t{};
    for (unsigned x = 1; x < 256; ++x) {
        unsigned v = std::min(x, 256 - x), bits = 0;
        while (v) ++bits, v >>= 1;
        t[x] = uint8_t(bits);
    }
    return t;
}();

int32_t signed_byte(uint32_t v) { return int32_t(int8_t(uint8_t(v))); }

Result<void> read_tables(SoundState& state, BitReader& bits) {
    // Repeats until a block has symbols, because the caller decrements the count at once and zero
    // would wrap.
    do {
        for (unsigned t = 0; t < 3 * state.channels; ++t)
            if (auto r = huff::read_widths(bits, TABLE_WIDTH, MAX_SYMBOL, state.tables[t]); !r) return r;
        state.symbols_left = bits.bits(15);
        if (auto ok = bits.check(); !ok) return ok;
    } while (state.symbols_left == 0);
    return {};
}

// Every 32 samples: nudge the coefficient whose change would have cut the error most.
void adapt(Channel& ch) {
    unsigned best = 0;
    uint32_t least = 65535;
    if (ch.error[8] < 65536) best = 8, least = ch.error[8];
    // Scanning downwards with <= lets the lowest index win a tie, so index 8, which means no
    // change, only wins when strictly smallest.
    for (unsigned j = 8; j-- > 0;)
        if (ch.error[j] <= least) best = j, least = ch.error[j];
    std::fill(std::begin(ch.error), std::end(ch.error), 0u);
    if (best == 8) return;
    // Each coefficient has a pair of errors, the even one for lowering it and the odd one for
    // raising it: best = 5 raises coefficient 2.
    int32_t& b = ch.coefficient[best / 2];
    if (best % 2 == 0) {
        if (b > -17) --b;
    } else if (b < 17) {
        ++b;
    }
}

uint8_t predict_sample(Channel& ch, int32_t value) {
    // Even values are upward steps and odd ones downward, modulo 256: 1, 2, 3 and 4 give 255, 1,
    // 254 and 2.
    const int32_t delta = (value & 1) ? 255 - value / 2 : value / 2;
    uint32_t sum = 0;
    for (unsigned k = 0; k < 4; ++k) sum += uint32_t(ch.history[k]) * uint32_t(ch.coefficient[k]);
    // An arithmetic shift and a logical one agree on the low byte, the only part used.
    const uint32_t q = sum >> 3;
    const uint32_t last = uint32_t(ch.last);
    uint32_t sample = last + uint32_t(delta);
    // The prediction joins in only while its running cost is no higher than that of repeating the
    // last sample; a tie favours it.
    if (ch.cost_predicted <= ch.cost_plain) sample += q;
    sample &= 0xFF;

    // The factor 8 matches the shift by 3 in q, so changing a coefficient by one moves this error
    // by exactly one history entry.
    const int32_t e = signed_byte(last + q - sample) * 8;
    const int32_t* a = ch.history;
    const int32_t deviations[9] = {e - a[0], a[0] + e, a[1] - e, a[1] + e, a[2] - e,
                                   a[2] + e, e - a[3], a[3] + e, e};
    for (unsigned j = 0; j < 9; ++j) ch.error[j] += uint32_t(std::abs(deviations[j]));
    // Both costs are charged whichever way was used, so the choice can change later.
    ch.cost_predicted += BIT_COST[(last + q - sample) & 0xFF];
    ch.cost_plain += BIT_COST[(last - sample) & 0xFF];
    ++ch.samples;
    ch.last = signed_byte(sample);
    if (ch.samples % 32 == 0) adapt(ch);
    if (ch.samples % 256 == 0) {
        // Removes the costs of the window before last. With 300 in the first 256 samples and 200
        // in the next, the second pass leaves 500 - 300 = 200.
        ch.cost_predicted -= ch.snapshot_predicted;
        ch.cost_plain -= ch.snapshot_plain;
        ch.snapshot_predicted = ch.cost_predicted;
        ch.snapshot_plain = ch.cost_plain;
    }
    const int32_t old_difference = ch.history[0];
    // Entry 0 is the newest difference, entry 1 its change from the one before, and entries 2 and
    // 3 are older changes, so the shift must run from the back.
    ch.history[3] = ch.history[2];
    ch.history[2] = ch.history[1];
    ch.history[0] = signed_byte(sample - last);
    ch.history[1] = ch.history[0] - old_difference;
    return uint8_t(sample);
}

}  // namespace

SoundState::SoundState(uint8_t sub) : submode(sub), channels(CHANNELS[sub & 3]) {
    for (unsigned c = 0; c < MAX_CHANNELS; ++c) channel[c].table_base = 3 * c;
}

Result<std::optional<Mode>> decode_chunk(SoundState& state, BitReader& bits, uint64_t due, std::vector<uint8_t>& out) {
    out.clear();
    size_t chunk = size_t(std::min<uint64_t>(due, CHUNK));
    // The channel pattern restarts with each chunk, so a chunk must end on a whole group of four:
    // due 10 gives 8 samples, then 2.
    if (chunk >= 4) chunk -= chunk % 4;
    const uint8_t* channel_of = CHANNEL_OF[state.submode & 3];
    std::optional<Mode> next;
    for (size_t i = 0; i < chunk; ++i) {
        Channel& ch = state.channel[channel_of[i % 4]];
        int32_t value = 0;
        if (ch.state == Channel::InRun) {
            // This sample is still a zero; only the next one reads the after-run table. Symbol 3
            // thus yields four zeros: its own, two counted down and this one.
            if (ch.zero_run == 0)
                ch.state = Channel::AfterRun;
            else
                --ch.zero_run;
        } else {
            if (state.symbols_left == 0)
                if (auto t = read_tables(state, bits); !t) return std::unexpected(t.error());
            --state.symbols_left;
            const bool after_run = ch.state == Channel::AfterRun;
            const int s = state.tables[ch.table_base + (after_run ? 2 : ch.selector)].decode(bits);
            if (s < 0) return std::unexpected(huff::invalid_code());
            if (s == MODE_SWITCH) {
                auto mode = decode::read_mode(bits);
                if (!mode) return std::unexpected(mode.error());
                next = *mode;
                break;
            }
            if (after_run) {
                // The symbol after a run is the value itself, without the offset of 32, and leaves
                // the average and selector alone.
                value = s;
                ch.state = Channel::Normal;
            } else if (s < FIRST_VALUE) {
                // This sample is the run's first zero.
                ch.state = s == 0 ? Channel::AfterRun : Channel::InRun;
                ch.zero_run = s == 0 ? 0 : uint32_t(s - 1);
            } else {
                value = s - FIRST_VALUE;
                // Keeps 7/8 of the old average: from 40, a value of 5 stays at 40 and selector 0,
                // while 10 gives 45 and selector 1.
                ch.average = value + ((ch.average * 7) >> 3);
                ch.selector = ch.average > BUSY_AVERAGE ? 1 : 0;
            }
        }
        out.push_back(predict_sample(ch, value));
    }
    if (auto ok = bits.check(); !ok) return std::unexpected(ok.error());
    return next;
}

}  // namespace relic::ace::sound
