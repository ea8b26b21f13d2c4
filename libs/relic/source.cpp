/*
 * Serves positional reads from one seekable reader, owned by a shared State together with a mutex,
 * the last known reader position and one cached run of bytes. A handle adds only a base, a length
 * and a cursor, so each read is first cut to the handle's window and then turned into an absolute
 * position by adding the base. Requests of SOURCE_DIRECT_READ bytes or more go straight to the
 * caller's buffer; smaller ones are copied out of the cache, which is refilled from the requested
 * byte on a miss. The stream calls work on the handle's own cursor, outside the lock.
 */
#include "relic/source.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace relic {

using codecs::io::IoKind;
using codecs::io::IoResult;

struct SharedSource::State {
    explicit State(std::unique_ptr<ReadSeek> r) : reader(std::move(r)) {}

    // Reads at absolute position a until out is full or the input ends; the caller holds the lock.
    // read_ahead: whether the reader may read past out on the way (see read_without_readahead).
    IoResult<size_t> read_uncached(uint64_t a, std::span<uint8_t> out, bool read_ahead = true) {
        // A read that starts where the last one ended needs no seek. The flag drops before the
        // seek, since a failed one leaves the reader anywhere.
        if (!position_known || position != a) {
            position_known = false;
            auto s = reader->seek(int64_t(a), codecs::io::Whence::Start);
            if (!s) return std::unexpected(s.error());
        }
        size_t done = 0;
        while (done < out.size()) {
            auto n = read_ahead ? reader->read(out.subspan(done)) : reader->read_without_readahead(out.subspan(done));
            if (!n) {
                if (n.error().kind() == IoKind::Interrupted) continue;
                // The reader may have moved by any amount before failing, so the next call has to
                // seek again.
                position_known = false;
                return std::unexpected(n.error());
            }
            if (*n == 0) break;
            done += *n;
        }
        position_known = true;
        position = a + done;
        return done;
    }

    std::mutex mutex;
    std::unique_ptr<ReadSeek> reader;
    // Starts false because create leaves the reader at its end.
    bool position_known = false;
    uint64_t position = 0;
    std::vector<uint8_t> cache;
    // An absolute position, not relative to a window, so windows with different bases can share
    // the cache.
    uint64_t cache_start = 0;
};

IoResult<SharedSource> SharedSource::create(std::unique_ptr<ReadSeek> reader) {
    auto length = reader->seek(0, codecs::io::Whence::End);
    if (!length) return std::unexpected(length.error());
    return SharedSource(std::make_shared<State>(std::move(reader)), 0, *length);
}

// With a length of 100, window(90, 50) covers the last 10 bytes and window(200, 50) is empty at
// the end.
SharedSource SharedSource::window(uint64_t offset, uint64_t length) const {
    uint64_t at = std::min(offset, len_);
    return SharedSource(state_, base_ + at, std::min(length, len_ - at));
}

IoResult<size_t> SharedSource::read_at(uint64_t pos, std::span<uint8_t> out) const {
    if (pos >= len_) return size_t(0);
    const size_t n = size_t(std::min<uint64_t>(out.size(), len_ - pos));
    if (n == 0) return size_t(0);
    const uint64_t a = base_ + pos;
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    if (n >= SOURCE_DIRECT_READ) return s.read_uncached(a, out.first(n));
    // Only a request lying wholly inside the cache is a hit: with bytes 0 to 65535 cached, 100
    // bytes at 65500 refill it from 65500. As n is not zero here, an empty cache cannot match.
    if (a >= s.cache_start && a + n <= s.cache_start + s.cache.size()) {
        std::memcpy(out.data(), s.cache.data() + (a - s.cache_start), n);
        return n;
    }
    s.cache.resize(SOURCE_CACHE_BYTES);
    auto got = s.read_uncached(a, s.cache);
    if (!got) {
        // The buffer may be partly overwritten while cache_start still names the old run.
        s.cache.clear();
        return std::unexpected(got.error());
    }
    s.cache.resize(*got);
    s.cache_start = a;
    const size_t take = std::min(n, s.cache.size());
    std::memcpy(out.data(), s.cache.data(), take);
    return take;
}

IoResult<size_t> SharedSource::read_at_uncached(uint64_t pos, std::span<uint8_t> out) const {
    if (pos >= len_) return size_t(0);
    const size_t n = size_t(std::min<uint64_t>(out.size(), len_ - pos));
    if (n == 0) return size_t(0);
    std::lock_guard lock(state_->mutex);
    return state_->read_uncached(base_ + pos, out.first(n), false);
}

Result<std::vector<uint8_t>> SharedSource::read_exact_vec(uint64_t pos, uint64_t n) const {
    // The order matters: len_ - pos cannot wrap once pos > len_ is ruled out.
    if (pos > len_ || n > len_ - pos) return std::unexpected(Error::corrupt("unexpected end of data"));
    std::vector<uint8_t> out(size_t(n), 0);
    auto got = read_at(pos, out);
    if (!got) return std::unexpected(Error::from_io(got.error()));
    if (*got < out.size()) return std::unexpected(Error::corrupt("unexpected end of data"));
    return out;
}

IoResult<std::vector<uint8_t>> SharedSource::read_vec_up_to(uint64_t pos, uint64_t n) const {
    const uint64_t available = pos < len_ ? len_ - pos : 0;
    std::vector<uint8_t> out(size_t(std::min(n, available)), 0);
    auto got = read_at(pos, out);
    if (!got) return std::unexpected(got.error());
    out.resize(*got);
    return out;
}

IoResult<SharedSource::Extent> SharedSource::extent_at(uint64_t pos, uint64_t limit) const {
    if (pos >= len_) return Extent{};
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    auto run = s.reader->extent_at(base_ + pos, std::min(limit, len_ - pos));
    // The run is cut again, in case the reader reports more than it was asked for.
    if (run) run->length = std::min({run->length, limit, len_ - pos});
    return run;
}

IoResult<size_t> SharedSource::read(std::span<uint8_t> out) {
    auto n = read_at(cursor_, out);
    if (n) cursor_ += *n;
    return n;
}

IoResult<uint64_t> SharedSource::seek(int64_t offset, codecs::io::Whence whence) {
    auto target = codecs::io::resolve_seek(cursor_, len_, offset, whence);
    if (!target) return codecs::io::io_fail(IoKind::InvalidInput, "bad seek");
    cursor_ = *target;
    return cursor_;
}

}  // namespace relic
