/*
 * Decodes one member by each technique, stored, plain LZ77 or blocked, putting its bytes into the
 * shared window and its output into the sink. For blocked members, run repeats passes of the
 * current mode until the sink has counted the unpacked size. A pass may leave a new mode in
 * pending, which takes effect at the start of the next pass, after the old mode's bytes have been
 * processed. Delta and EXE output is transformed in a copy, so the window keeps the bytes as the
 * LZ77 loop wrote them.
 */
#include "relic/ace/techniques.hpp"

#include <algorithm>

#include "codecs/bytes.hpp"
#include "relic/ace/picture.hpp"
#include "relic/ace/sound.hpp"

namespace relic::ace {

namespace {

// More empty passes in a row than this mean the stream goes nowhere.
constexpr unsigned MAX_EMPTY_PASSES = 256;

// Copies a wrapping stretch of the window to the end of out, so that a filter can change the bytes
// without touching what later matches refer to.
void append_window(const Window& window, uint32_t start, uint64_t count, std::vector<uint8_t>& out) {
    while (count > 0) {
        const uint64_t piece = std::min<uint64_t>(count, WINDOW_SIZE - start);
        out.insert(out.end(), window.bytes.begin() + start, window.bytes.begin() + start + ptrdiff_t(piece));
        count -= piece;
        start = (start + uint32_t(piece)) & WINDOW_MASK;
    }
}

// Everything one blocked member keeps between passes.
struct Blocked {
    // decode_blocked initialises this struct by position, so the order of the fields matters.
    BitReader& bits;
    Window& window;
    EntrySink& sink;
    uint64_t unpacked;
    lz::State lz;
    Mode mode;
    // A mode read from the stream but not yet in force.
    std::optional<Mode> pending;
    // Running sum of the delta mode, carried from one delta block to the next within the member.
    uint8_t delta_sum = 0;
    // Tail of an EXE pass, at most four bytes, that is already in the window but not yet
    // delivered.
    std::vector<uint8_t> carry;
    std::vector<uint8_t> buffer;
    std::optional<sound::SoundState> sound;
    pic::PicState picture;
    bool picture_started = false;

    // Relies on the sink never counting past unpacked, as the subtraction would wrap; deliver cuts
    // its data to keep that true.
    uint64_t due() const { return unpacked - sink.count(); }

    Result<void> deliver(std::span<const uint8_t> data) { return sink.deliver(data.first(size_t(std::min<uint64_t>(data.size(), due())))); }

    Result<void> take_pending() {
        Mode next = *pending;
        pending.reset();
        // A switch to the mode already in force only takes over its parameters; the models
        // start afresh only when the stream comes from another mode (or sound sub-mode).
        if (next.number() != mode.number()) {
            if (next.kind == ModeKind::Sound) sound.emplace(next.sound_submode);
            if (next.kind == ModeKind::Picture) {
                auto dims = pic::read_header(bits);
                if (!dims) return std::unexpected(dims.error());
                picture.start(*dims);
                picture_started = true;
            }
        }
        mode = next;
        return {};
    }

    Result<void> plain() {
        // Decoding moves window.pos, so the start has to be saved first.
        const uint32_t start = window.pos;
        auto out = lz::decode(bits, lz, window, due(), CHUNK);
        if (!out) return std::unexpected(out.error());
        pending = out->mode;
        return emit(window, start, out->produced, sink);
    }

    // Gathers a whole block before any output, since the reordering below needs its full size. A
    // mode switch may cut the block short, and what has arrived is then processed at that size.
    Result<void> delta() {
        buffer.clear();
        const uint32_t length = mode.delta_length;
        while (buffer.size() < length) {
            const uint32_t start = window.pos;
            // The rest of the block is the budget, so a match crossing the block's end is an
            // error.
            auto out = lz::decode(bits, lz, window, length - buffer.size(), UINT64_MAX);
            if (!out) return std::unexpected(out.error());
            append_window(window, start, out->produced, buffer);
            if (out->mode) {
                pending = out->mode;
                break;
            }
        }
        // Turns differences into values: from a sum of 0, bytes 1, 2, 3 become 1, 3, 6.
        for (auto& b : buffer) b = delta_sum = uint8_t(b + delta_sum);
        const size_t count = buffer.size();
        const size_t distance = mode.delta_distance;
        // Also keeps stride from being 0, which would make the inner loop below endless.
        if (count < distance) return {};
        const size_t stride = count / distance;
        std::vector<uint8_t> ordered;
        ordered.reserve(count);
        // Interleaves the planes that were stored one after another: 6 bytes at distance 2 have
        // stride 3 and go out in the order 0, 3, 1, 4, 2, 5.
        for (size_t col = 0; col < stride; ++col)
            for (size_t at = col; at < count; at += stride) ordered.push_back(buffer[at]);
        return deliver(ordered);
    }

    Result<void> exe() {
        buffer.assign(carry.begin(), carry.end());
        carry.clear();
        const uint32_t start = window.pos;
        // The carried bytes are still part of what is due, so they come off the budget.
        auto out = lz::decode(bits, lz, window, due() - buffer.size(), CHUNK);
        if (!out) return std::unexpected(out.error());
        pending = out->mode;
        append_window(window, start, out->produced, buffer);
        // With no bytes left to come, the filter must not hold back a tail, or it would never be
        // delivered.
        const bool last = sink.count() + buffer.size() >= unpacked;
        // The buffer begins with the first undelivered byte, so the sink's count is its position
        // in the member.
        decode::exe_filter(buffer, uint32_t(sink.count()), mode.exe_variant, last, carry);
        return deliver(buffer);
    }

    // Sound and picture output goes into the window too, where later matches may reach it.
    Result<void> multimedia() {
        Result<std::optional<Mode>> out;
        if (mode.kind == ModeKind::Sound) {
            if (!sound) return std::unexpected(Error::corrupt("ACE sound state missing"));
            out = sound::decode_chunk(*sound, bits, due(), buffer);
        } else {
            if (!picture_started) return std::unexpected(Error::corrupt("ACE picture state missing"));
            out = picture.decode_chunk(bits, due(), buffer);
        }
        if (!out) return std::unexpected(out.error());
        pending = *out;
        window.put(buffer);
        return deliver(buffer);
    }

    Result<void> run() {
        unsigned empty_passes = 0;
        while (sink.count() < unpacked) {
            if (pending)
                if (auto t = take_pending(); !t) return t;
            // Taken before the carry goes out, so that delivering it counts as progress.
            const uint64_t before = sink.count();
            // An x86 operand held back when the stream left EXE mode goes out unchanged, ahead of
            // the new mode's bytes.
            if (!carry.empty() && mode.kind != ModeKind::Exe) {
                if (auto d = deliver(carry); !d) return d;
                carry.clear();
            }
            Result<void> step;
            switch (mode.kind) {
                case ModeKind::Plain: step = plain(); break;
                case ModeKind::Delta: step = delta(); break;
                case ModeKind::Exe: step = exe(); break;
                case ModeKind::Sound:
                case ModeKind::Picture: step = multimedia(); break;
            }
            if (!step) return step;
            // A pass without output that brought a mode switch is not counted as empty, as it did
            // use up input. A delta block of length 0 is counted, and repeating it ends in the
            // error below.
            if (sink.count() == before && !pending) {
                if (++empty_passes > MAX_EMPTY_PASSES)
                    return std::unexpected(Error::corrupt("ACE decoder made no progress"));
            } else {
                empty_passes = 0;
            }
        }
        return {};
    }
};

}  // namespace

Result<void> decode_stored(codecs::io::Reader& in, uint64_t unpacked, Window& window, EntrySink& sink) {
    std::vector<uint8_t> piece(size_t(std::min<uint64_t>(unpacked, CHUNK)));
    for (uint64_t due = unpacked; due > 0;) {
        const size_t want = size_t(std::min<uint64_t>(due, CHUNK));
        auto n = in.read(std::span(piece).first(want));
        if (!n) {
            // An interrupted read has delivered nothing, so it is simply tried again.
            if (n.error().kind() == codecs::io::IoKind::Interrupted) continue;
            return std::unexpected(Error::io(n.error()));
        }
        if (*n == 0) return std::unexpected(truncated());
        const auto got = std::span<const uint8_t>(piece).first(*n);
        // Stored bytes enter the window too, where matches of later entries in the run can reach
        // them.
        window.put(got);
        if (auto d = sink.deliver(got); !d) return d;
        due -= *n;
    }
    return {};
}

Result<void> decode_lz77(BitReader& bits, uint64_t unpacked, Window& window, EntrySink& sink) {
    // Tables and recent distances start afresh for the member, while the window carries over.
    lz::State state;
    for (uint64_t produced = 0; produced < unpacked;) {
        const uint32_t start = window.pos;
        auto out = lz::decode(bits, state, window, unpacked - produced, CHUNK);
        if (!out) return std::unexpected(out.error());
        if (out->mode) return std::unexpected(Error::corrupt("unexpected ACE mode switch"));
        if (auto e = emit(window, start, out->produced, sink); !e) return e;
        produced += out->produced;
    }
    return {};
}

Result<void> decode_blocked(BitReader& bits, uint64_t unpacked, Window& window, EntrySink& sink) {
    Blocked blocked{bits, window, sink, unpacked, {}, {}, {}, 0, {}, {}, {}, {}, false};
    return blocked.run();
}

namespace decode {

// Turns absolute call and jump targets back into relative ones by subtracting the opcode's own
// position. Bytes held back go to carry, which the caller must have emptied, as it is left alone
// when nothing is held.
void exe_filter(std::vector<uint8_t>& buf, uint32_t position, uint8_t variant, bool last,
                std::vector<uint8_t>& carry) {
    const size_t n = buf.size();
    size_t i = 0;
    // Asks for four bytes after the opcode even when only two are changed, so up to four bytes at
    // the end stay unexamined here.
    while (i + 4 < n) {
        const uint8_t op = buf[i];
        const uint32_t here = uint32_t(i) + position;
        if (variant != 0 && op == 0xE8) {
            // An opcode at index 16 with position 0x1000 has here = 0x1010, so operand 0x1500
            // becomes 0x4F0.
            codecs::set_le32(&buf[i + 1], codecs::le32(&buf[i + 1]) - here);
            // Together with the increment below this steps over the operand, whose bytes must not
            // be taken for opcodes.
            i += 4;
        } else if (op == 0xE8 || op == 0xE9) {
            codecs::set_le16(&buf[i + 1], uint16_t(codecs::le16(&buf[i + 1]) - here));
            i += 2;
        }
        ++i;
    }
    if (last) return;
    // Starts where the loop stopped, past any operand already changed. The first possible opcode
    // and what follows it wait for the next pass, which sees them with their operand bytes.
    for (size_t k = std::min(i, n); k < n; ++k) {
        if (buf[k] == 0xE8 || buf[k] == 0xE9) {
            carry.assign(buf.begin() + ptrdiff_t(k), buf.end());
            buf.resize(k);
            return;
        }
    }
}

}  // namespace decode
}  // namespace relic::ace
