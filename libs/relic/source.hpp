// The positional, thread-safe byte source every legacy reader reads its input through: one reader,
// one lock and one 64 KiB read cache shared by every handle and window cut from it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "codecs/io.hpp"
#include "relic/error.hpp"

namespace relic {

// The seekable input relic::open receives and owns.
using ReadSeek = codecs::io::SeekReader;

// Small reads are served from one cache of this size.
inline constexpr size_t SOURCE_CACHE_BYTES = 65536;
// Reads of this size or more go straight into the caller's buffer, past the cache.
inline constexpr size_t SOURCE_DIRECT_READ = 32768;

// A cheap, copyable handle on a window of the shared input. Each copy has its own stream position;
// a handle itself is not shared between threads, copies are.
class SharedSource final : public codecs::io::SeekReader {
public:
    // Takes the reader; one seek to its end gives the length. A failing seek releases the reader.
    static codecs::io::IoResult<SharedSource> create(std::unique_ptr<ReadSeek> reader);

    SharedSource(const SharedSource&) = default;
    SharedSource& operator=(const SharedSource&) = default;

    uint64_t base() const { return base_; }
    uint64_t len() const { return len_; }

    // A handle on part of this window: the offset is clamped to the window, the length to what
    // remains after it.
    SharedSource window(uint64_t offset, uint64_t length) const;

    // Reads at pos (relative to the window) into out; fewer bytes only where the input ends.
    codecs::io::IoResult<size_t> read_at(uint64_t pos, std::span<uint8_t> out) const;
    // As read_at, past the cache whatever the size and without read-ahead below it: for data read
    // once, whose neighbours are not read next, where filling the cache would read and copy 64 KiB
    // for a few hundred bytes.
    codecs::io::IoResult<size_t> read_at_uncached(uint64_t pos, std::span<uint8_t> out) const;
    // Exactly n bytes at pos, or Corrupt "unexpected end of data". A count from a header is checked
    // against the window before anything is allocated.
    Result<std::vector<uint8_t>> read_exact_vec(uint64_t pos, uint64_t n) const;
    // Up to n bytes at pos, fewer at the end of the window; n is clamped to the window first.
    codecs::io::IoResult<std::vector<uint8_t>> read_vec_up_to(uint64_t pos, uint64_t n) const;

    // The stream interface over the window, at this handle's own cursor.
    codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override;
    // A target before 0 or past the largest u64 fails with InvalidInput "bad seek", the cursor
    // unchanged; past the end is allowed and reads as the end.
    codecs::io::IoResult<uint64_t> seek(int64_t offset, codecs::io::Whence whence) override;
    codecs::io::IoResult<uint64_t> size() override { return len_; }
    // The wrapped reader's run at pos (relative to the window), cut at the window's end.
    codecs::io::IoResult<Extent> extent_at(uint64_t pos, uint64_t limit) const;
    codecs::io::IoResult<Extent> extent_at(uint64_t pos, uint64_t limit) override {
        return std::as_const(*this).extent_at(pos, limit);
    }

private:
    struct State;
    SharedSource(std::shared_ptr<State> state, uint64_t base, uint64_t len)
        : state_(std::move(state)), base_(base), len_(len) {}

    std::shared_ptr<State> state_;
    uint64_t base_ = 0;
    uint64_t len_ = 0;
    uint64_t cursor_ = 0;
};

}  // namespace relic
