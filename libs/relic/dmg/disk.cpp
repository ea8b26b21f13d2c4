/*
 * Serves reads of the decoded disk one piece at a time. A binary search finds the run that covers
 * the position; gaps and zero runs are filled with zeros, plain runs are read straight from the
 * image, and other kinds are decoded whole into a cache of one chunk. A piece stops at the end of
 * its run or gap, so it may be shorter than asked. The search relies on the runs being sorted and
 * not overlapping, which open() establishes before it builds the disk.
 */
#include <algorithm>
#include <cstring>

#include "codecs/try.hpp"
#include "relic/dmg/dmg.hpp"

namespace relic::dmg {

Result<size_t> DmgDisk::read_piece(uint64_t pos, std::span<uint8_t> out) {
    const size_t want = out.size();
    // Finds the first run that ends after pos. With runs 0-1024 and 4096-8192, position 1024 finds
    // the second, which starts later, so the gap up to 4096 reads as zeros.
    auto it = std::upper_bound(runs_.begin(), runs_.end(), pos,
                               [](uint64_t p, const BlockRun& r) { return p < r.start + r.length; });
    if (it == runs_.end() || pos < it->start) {
        const uint64_t gap_end = it == runs_.end() ? disk_size() : it->start;
        const size_t n = size_t(std::min<uint64_t>(want, gap_end - pos));
        std::memset(out.data(), 0, n);
        return n;
    }
    const BlockRun& run = *it;
    const uint64_t r = pos - run.start;
    const size_t n = size_t(std::min<uint64_t>(run.length - r, want));
    switch (run.kind) {
        case 0:
        case 2: std::memset(out.data(), 0, n); return n;
        case 1: {
            // Stored bytes may be fewer than the run's length; the rest reads as zeros. With 1000
            // stored bytes, r = 512 and n = 2000, k is 488 and 1512 zeros follow.
            const size_t k = size_t(run.source_length < r ? 0 : std::min<uint64_t>(n, run.source_length - r));
            if (k) ZK_CHECK(vdisk::read_stored(image_, run.source_offset + r, out.first(k)));
            std::memset(out.data() + k, 0, n - k);
            return n;
        }
        default: break;
    }
    const size_t index = size_t(it - runs_.begin());
    if (cached_run_ != index) {
        if (run.length > MAX_CHUNK || run.source_length > MAX_CHUNK)
            return std::unexpected(Error::unsupported("oversized DMG chunk"));
        // Compared by subtraction so that a huge offset cannot wrap past the test, and done before
        // the buffer is sized.
        if (run.source_offset > image_.len() || run.source_length > image_.len() - run.source_offset)
            return std::unexpected(Error::corrupt("unexpected end of data"));
        stored_.resize(size_t(run.source_length));
        ZK_CHECK(vdisk::read_stored(image_, run.source_offset, stored_));
        // Decoding goes to the spare buffer, so after a failure cached_ still matches cached_run_.
        ZK_CHECK(decode_chunk(run.kind, stored_, run.length, decoding_));
        std::swap(cached_, decoding_);
        cached_run_ = index;
    }
    std::memcpy(out.data(), cached_.data() + r, n);
    return n;
}

}  // namespace relic::dmg
