/*
 * Turns the stored bytes of a sparse tar member into its full content. expand_sparse wraps the
 * stored reader and the layout in a SparseReader, whose read() walks the segments in order and
 * gives either zeros for a hole or bytes from the stored stream. Where the layout says the map
 * lies in the data, the first non-empty read parses it, so the stored stream must then stand at
 * the start of the map. read() relies on the order and bounds that check_sparse_map enforces.
 */
#include "arkiv/backend/tar/sparse.hpp"

#include <algorithm>
#include <cstring>

#include "arkiv/backend/tar/records.hpp"

namespace arkiv::backend::tar {

using codecs::io::IoKind;
using codecs::io::IoResult;
using codecs::io::io_fail;

namespace {

std::unexpected<codecs::io::IoError> bad_map() { return io_fail(IoKind::InvalidData, "invalid tar sparse map"); }

// A map that comes ready in the layout is used as it is and must already satisfy check_sparse_map;
// only one parsed from the data is checked here.
class SparseReader final : public codecs::io::Reader {
public:
    SparseReader(codecs::io::Reader& stored, uint64_t stored_size, SparseLayout layout)
        : stored_(stored), stored_left_(stored_size), layout_(std::move(layout)) {}

    IoResult<size_t> read(std::span<uint8_t> out) override {
        if (out.empty()) return 0;
        if (layout_.map_in_data && !map_read_) {
            if (auto r = read_map(); !r) return std::unexpected(r.error());
        }
        // One call gives at most one run. With real_size 10 and a single segment at offset 4 of
        // length 3, an 8-byte buffer gets 4 zeros, then 3 stored bytes, then 3 zeros, then 0 for
        // the end.
        while (pos_ < layout_.real_size) {
            if (index_ < layout_.map.size()) {
                const SparseSegment& seg = layout_.map[index_];
                if (pos_ < seg.offset) return zeros(out, seg.offset - pos_);
                uint64_t end = seg.offset + seg.length;
                if (pos_ >= end) {
                    ++index_;
                    continue;
                }
                // Stops at the segment's end, because the stored bytes after it belong to a later
                // offset.
                size_t want = size_t(std::min<uint64_t>(out.size(), end - pos_));
                auto got = stored_.read(out.first(want));
                if (!got) return got;
                // Passing the 0 on would tell the caller that the content ended here.
                if (*got == 0) return io_fail(IoKind::UnexpectedEof, "truncated tar sparse data");
                pos_ += *got;
                stored_left_ -= std::min<uint64_t>(stored_left_, *got);
                return got;
            }
            return zeros(out, layout_.real_size - pos_);
        }
        return 0;
    }

private:
    IoResult<size_t> zeros(std::span<uint8_t> out, uint64_t run) {
        size_t n = size_t(std::min<uint64_t>(out.size(), run));
        std::memset(out.data(), 0, n);
        pos_ += n;
        return n;
    }

    IoResult<int> next_byte() {
        if (stored_left_ == 0) return -1;
        uint8_t b = 0;
        auto got = stored_.read({&b, 1});
        if (!got) return std::unexpected(got.error());
        if (*got == 0) return -1;
        --stored_left_;
        ++map_bytes_;
        return b;
    }

    // Takes 1 to 20 digits and a newline; 20 digits hold the largest uint64_t. The end of the data
    // comes as -1, which is below '0' and so fails like any other non-digit.
    IoResult<uint64_t> next_number() {
        uint64_t value = 0;
        int digits = 0;
        for (;;) {
            auto b = next_byte();
            if (!b) return std::unexpected(b.error());
            if (*b == '\n' && digits > 0) return value;
            if (*b < '0' || *b > '9' || digits >= 20) return bad_map();
            uint64_t d = uint64_t(*b - '0');
            if (value > (UINT64_MAX - d) / 10) return bad_map();
            value = value * 10 + d;
            ++digits;
        }
    }

    // The map of PAX sparse 1.0: the segment count, then offset and length per segment, one
    // decimal number a line, the whole padded to a block boundary.
    IoResult<void> read_map() {
        map_read_ = true;
        auto count = next_number();
        if (!count) return std::unexpected(count.error());
        // Every number takes at least two bytes of the stored data, which bounds the count.
        if (*count > stored_left_ / 4) return bad_map();
        // The bound above keeps this allocation in proportion to the data: with 12 bytes left, at
        // most 3 segments pass.
        layout_.map.reserve(size_t(*count));
        for (uint64_t i = 0; i < *count; ++i) {
            auto off = next_number();
            if (!off) return std::unexpected(off.error());
            auto len = next_number();
            if (!len) return std::unexpected(len.error());
            layout_.map.push_back({*off, *len});
        }
        // A map of 6 bytes leaves 506 to skip; one of exactly 512 leaves none, thanks to the outer
        // modulo.
        uint64_t pad = (BLOCK - map_bytes_ % BLOCK) % BLOCK;
        if (pad > stored_left_) return bad_map();
        uint8_t scratch[BLOCK];
        if (auto r = codecs::io::read_exact(stored_, {scratch, size_t(pad)}); !r) return r;
        stored_left_ -= pad;
        return check_sparse_map(layout_.map, layout_.real_size, stored_left_);
    }

    codecs::io::Reader& stored_;
    uint64_t stored_left_;
    SparseLayout layout_;
    uint64_t pos_ = 0;
    size_t index_ = 0;
    uint64_t map_bytes_ = 0;
    bool map_read_ = false;
};

}  // namespace

IoResult<void> check_sparse_map(std::span<const SparseSegment> map, uint64_t real_size, uint64_t stored_size) {
    uint64_t at = 0;
    uint64_t total = 0;
    for (const SparseSegment& seg : map) {
        // The length is tested first so that real_size - seg.length cannot wrap. Passing segments
        // end within real_size and do not overlap, so neither sum below can overflow.
        if (seg.offset < at || seg.length > real_size || seg.offset > real_size - seg.length) return bad_map();
        at = seg.offset + seg.length;
        total += seg.length;
    }
    // Writers may store a little more than the map covers; that rest is skipped.
    if (total > stored_size) return bad_map();
    return {};
}

std::unique_ptr<codecs::io::Reader> expand_sparse(codecs::io::Reader& stored, uint64_t stored_size,
                                                  SparseLayout layout) {
    return std::make_unique<SparseReader>(stored, stored_size, std::move(layout));
}

}  // namespace arkiv::backend::tar
