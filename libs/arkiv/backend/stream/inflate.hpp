// Inflating gzip files (every member of a concatenated file in turn) and zlib streams with ISA-L,
// checking each wrapper's trailer; and the checkpoints one full decoding of a gzip file leaves, from
// which later decodings of it run in parallel pieces.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "arkiv/source.hpp"
#include "codecs/io.hpp"

namespace arkiv::backend::stream {

enum class Wrapper : uint8_t { Gzip, Zlib };

// The decoder's whole state at one output position (the window included), and where in the input
// it stands.
struct InflateCheckpoint;

// The checkpoints of one gzip file, spaced some MiB of output apart (at most MAX_POINTS; the spacing
// doubles when they would be more). Every decoding from the start records its own and offers them
// when it ends without error; the index keeps the set that reached furthest.
class InflateIndex {
public:
    static constexpr size_t MAX_POINTS = 64;
    static constexpr uint64_t FIRST_SPACING = 4u << 20;

    void offer(std::vector<std::shared_ptr<const InflateCheckpoint>> points, uint64_t reached);
    // In output order.
    std::vector<std::shared_ptr<const InflateCheckpoint>> points() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<const InflateCheckpoint>> points_;
    uint64_t reached_ = 0;
};

// Reads input through a 1 MiB buffer it owns. Gzip: members follow one another until the input ends
// or what follows is not a member. Zlib: one stream. index: the gzip decoding offers the checkpoints
// it recorded there.
std::unique_ptr<codecs::io::Reader> inflate_reader(std::unique_ptr<codecs::io::Reader> input, Wrapper wrapper,
                                                   std::shared_ptr<InflateIndex> index = nullptr);

// The gzip data of source decoded in pieces between the index's checkpoints on up to `threads`
// threads, handed on in order through an entry pipe. Each piece's end is checked against the
// checkpoint the first decoding recorded there (a changed file fails as corrupt data); the last
// piece checks the trailer as usual. Null when the checkpoints make fewer than two pieces, or pieces
// too large to hold several in memory.
std::unique_ptr<codecs::io::Reader> parallel_inflate(ArchiveSource source,
                                                     std::vector<std::shared_ptr<const InflateCheckpoint>> points,
                                                     uint32_t threads);

}  // namespace arkiv::backend::stream
