/*
 * Turns the LZ77 symbol stream into bytes in the shared window and passes stretches of that window
 * on to a sink. The symbol loop writes to the window alone and reports how many bytes it produced,
 * so its caller must note window.pos beforehand to find them again, for instance with emit.
 * Tables, symbol count and recent distances live in State, which lets a call resume where the last
 * one stopped. A mode-switch symbol ends a call early, with its parameters already parsed.
 */
#include "relic/ace/lz.hpp"

#include <algorithm>
#include <cstring>

namespace relic::ace {

namespace {
constexpr uint64_t CANCEL_CHECK = 262144;
constexpr unsigned TABLE_WIDTH = 11;
// These two are the highest symbols handed to read_widths, not counts: main symbols run from 0 to
// 284, length symbols from 0 to 255.
constexpr unsigned MAIN_SYMBOLS = 284;
constexpr unsigned LENGTH_SYMBOLS = 255;
constexpr int MODE_SWITCH = 283;
}  // namespace

Result<void> EntrySink::deliver(std::span<const uint8_t> data) {
    // CRC and count take in the data before the write, so after a failed write they are ahead of
    // what the writer accepted.
    crc_.update(data);
    count_ += data.size();
    if (writer_)
        if (auto w = writer_->write(data); !w) return std::unexpected(Error::from_io(w.error()));
    unchecked_ += data.size();
    if (unchecked_ >= CANCEL_CHECK) {
        unchecked_ = 0;
        if (!keep_going_()) return std::unexpected(Error::cancelled());
    }
    return {};
}

Result<void> emit(const Window& window, uint32_t start, uint64_t count, EntrySink& sink) {
    while (count > 0) {
        // Stops each piece at the window's end: start 0x3FFFF0 with count 0x20 gives 16 bytes
        // there, then 16 from index 0.
        const uint64_t piece = std::min<uint64_t>(count, WINDOW_SIZE - start);
        if (auto d = sink.deliver(std::span(window.bytes).subspan(start, size_t(piece))); !d) return d;
        count -= piece;
        start = (start + uint32_t(piece)) & WINDOW_MASK;
    }
    return {};
}

namespace decode {

Result<Mode> read_mode(BitReader& bits) {
    Mode mode;
    const uint32_t byte = bits.bits(8);
    switch (byte) {
        case 0: break;
        case 1:
            mode.kind = ModeKind::Delta;
            mode.delta_distance = uint8_t(bits.bits(8));
            // The delta step divides by this distance, so zero has to be refused here.
            if (mode.delta_distance == 0) return std::unexpected(Error::corrupt("zero ACE delta distance"));
            mode.delta_length = bits.bits(17);
            break;
        case 2:
            mode.kind = ModeKind::Exe;
            mode.exe_variant = uint8_t(bits.bits(8));
            break;
        case 3:
        case 4:
        case 5:
        case 6:
            mode.kind = ModeKind::Sound;
            mode.sound_submode = uint8_t(byte - 3);
            break;
        case 7: mode.kind = ModeKind::Picture; break;
        default: return std::unexpected(Error::corrupt("unknown ACE block mode"));
    }
    return mode;
}

}  // namespace decode

namespace lz {

namespace {

void push_distance(State& state, uint32_t d) {
    std::memmove(state.history, state.history + 1, 3 * sizeof(uint32_t));
    state.history[3] = d;
}

Result<void> read_tables(BitReader& bits, State& state) {
    if (auto t = huff::read_widths(bits, TABLE_WIDTH, MAIN_SYMBOLS, state.main); !t) return t;
    if (auto t = huff::read_widths(bits, TABLE_WIDTH, LENGTH_SYMBOLS, state.lengths); !t) return t;
    state.symbols_left = bits.bits(15);
    return bits.check();
}

// The distance is stored less one, so 0 means the byte just written.
void copy_match(Window& window, uint32_t distance, uint32_t length) {
    uint32_t from = (window.pos - distance - 1) & WINDOW_MASK;
    const bool overlaps = uint64_t(distance) + 1 < length;
    if (!overlaps && from + length <= WINDOW_SIZE && window.pos + length <= WINDOW_SIZE) {
        std::memcpy(window.bytes.data() + window.pos, window.bytes.data() + from, length);
        window.pos = (window.pos + length) & WINDOW_MASK;
        window.total += length;
        return;
    }
    // Going byte by byte lets a match read what it has itself written: distance 0 with length 3
    // repeats the last byte three times. It also wraps both positions at the window's end.
    for (uint32_t k = 0; k < length; ++k) {
        window.put(window.bytes[from]);
        from = (from + 1) & WINDOW_MASK;
    }
}

}  // namespace

// The two limits differ in force. chunk_limit is only tested between symbols, so a match may run
// past it, while a match that would pass budget is an error.
Result<Outcome> decode(BitReader& bits, State& state, Window& window, uint64_t budget, uint64_t chunk_limit) {
    Outcome out;
    const uint64_t limit = std::min(budget, chunk_limit);
    while (out.produced < limit) {
        if (state.symbols_left == 0) {
            if (auto t = read_tables(bits, state); !t) return std::unexpected(t.error());
            continue;
        }
        --state.symbols_left;
        const int s = state.main.decode(bits);
        if (s < 0) return std::unexpected(huff::invalid_code());
        if (s < 256) {
            window.put(uint8_t(s));
            ++out.produced;
            continue;
        }
        if (s == MODE_SWITCH) {
            auto mode = decode::read_mode(bits);
            if (!mode) return std::unexpected(mode.error());
            out.mode = *mode;
            break;
        }
        if (s > MODE_SWITCH) return std::unexpected(Error::corrupt("invalid ACE symbol"));
        uint32_t distance;
        uint32_t length;
        if (s <= 259) {
            const unsigned k = unsigned(s - 256);
            // Reuses a recent distance and moves it to the front. With history {5, 6, 7, 8},
            // symbol 258 gives k = 2, picks 6 and leaves {5, 7, 8, 6}.
            distance = state.history[3 - k];
            std::memmove(state.history + 3 - k, state.history + 4 - k, k * sizeof(uint32_t));
            state.history[3] = distance;
            length = s <= 257 ? 2 : 3;
        } else {
            if (s <= 261) {
                distance = uint32_t(s - 260);
            } else {
                const unsigned b = unsigned(s - 261);
                // The symbol gives the top bit and the stream the b bits below it: symbol 264 has
                // b = 3 and covers distances 8 to 15.
                distance = bits.bits(b) + (uint32_t(1) << b);
            }
            // The shortest match grows with the distance, and the length symbol adds to it:
            // distance 300 with extra 5 copies 8 bytes.
            length = distance < 256 ? 2 : distance < 8192 ? 3 : 4;
            push_distance(state, distance);
        }
        const int extra = state.lengths.decode(bits);
        if (extra < 0) return std::unexpected(huff::invalid_code());
        length += uint32_t(extra);
        if (out.produced + length > budget) return std::unexpected(Error::corrupt("ACE match exceeds file size"));
        // total spans the whole run, so a match may reach back into earlier entries but not before
        // the first byte written.
        if (distance >= window.total) return std::unexpected(Error::corrupt("ACE distance before start of data"));
        copy_match(window, distance, length);
        out.produced += length;
    }
    if (auto ok = bits.check(); !ok) return std::unexpected(ok.error());
    return out;
}

}  // namespace lz
}  // namespace relic::ace
