// The state one ACE extraction run shares across its entries (the 4 MiB window every decoded byte
// passes through) and the LZ77 symbol loop of techniques 1 and 2.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "codecs/checksum.hpp"
#include "codecs/io.hpp"
#include "relic/ace/bit_reader.hpp"
#include "relic/ace/huff.hpp"
#include "relic/error.hpp"

namespace relic::ace {

inline constexpr uint32_t WINDOW_SIZE = 0x400000;
inline constexpr uint32_t WINDOW_MASK = WINDOW_SIZE - 1;
inline constexpr uint64_t CHUNK = 65536;

struct Window {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(WINDOW_SIZE);
    uint32_t pos = 0;
    uint64_t total = 0;  // bytes ever written in this run

    void put(uint8_t b) {
        bytes[pos] = b;
        pos = (pos + 1) & WINDOW_MASK;
        ++total;
    }
    void put(std::span<const uint8_t> data) {
        total += data.size();
        while (!data.empty()) {
            const size_t piece = std::min<size_t>(data.size(), WINDOW_SIZE - pos);
            std::copy_n(data.begin(), piece, bytes.begin() + pos);
            pos = (pos + uint32_t(piece)) & WINDOW_MASK;
            data = data.subspan(piece);
        }
    }
};

// Where one entry's decoded bytes go: its CRC-32, its count, and the writer when it has one.
// Every 256 KiB decoded in the run (counted in unchecked, shared by the run's entries) it asks
// keep_going, so that decoding the members nobody receives can be cancelled.
class EntrySink {
public:
    EntrySink(codecs::io::Writer* writer, uint64_t& unchecked, std::function<bool()> keep_going)
        : writer_(writer), keep_going_(std::move(keep_going)), unchecked_(unchecked) {}
    Result<void> deliver(std::span<const uint8_t> data);
    uint64_t count() const { return count_; }
    uint32_t crc() const { return crc_.value(); }

private:
    codecs::io::Writer* writer_;
    std::function<bool()> keep_going_;
    codecs::Crc32 crc_;
    uint64_t count_ = 0;
    uint64_t& unchecked_;
};

// Hands count bytes of the window, starting at start (wrapping), to the sink.
Result<void> emit(const Window& window, uint32_t start, uint64_t count, EntrySink& sink);

enum class ModeKind : uint8_t { Plain = 0, Delta = 1, Exe = 2, Sound = 3, Picture = 7 };

struct Mode {
    ModeKind kind = ModeKind::Plain;
    uint8_t delta_distance = 0;
    uint32_t delta_length = 0;
    uint8_t exe_variant = 0;
    uint8_t sound_submode = 0;
    // The mode byte a mode stands for: a change of sound sub-mode is a change of mode.
    unsigned number() const { return kind == ModeKind::Sound ? 3u + sound_submode : unsigned(kind); }
};

namespace decode {
Result<Mode> read_mode(BitReader& bits);
}

namespace lz {

struct State {
    huff::Table main;
    huff::Table lengths;
    uint32_t history[4] = {};  // [3] is the most recent distance
    uint32_t symbols_left = 0;
};

struct Outcome {
    uint64_t produced = 0;
    std::optional<Mode> mode;  // the mode-switch symbol came
};

// Decodes into the window until min(budget, chunk_limit) bytes are produced or a mode switch.
Result<Outcome> decode(BitReader& bits, State& state, Window& window, uint64_t budget, uint64_t chunk_limit);

}  // namespace lz
}  // namespace relic::ace
