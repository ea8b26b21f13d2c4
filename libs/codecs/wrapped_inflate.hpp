// Inflating gzip files (every member of a concatenated file in turn) and zlib streams, checking each
// wrapper's trailer; and the checkpoints one full decoding of a gzip file leaves, from which later
// decodings of it can start in the middle.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "codecs/io.hpp"

namespace codecs {

enum class InflateWrapper : uint8_t { Gzip, Zlib };

// The decoder's whole state at one output position (the window included), and where in the input
// it stands.
struct InflateCheckpoint;
// Where in the input the checkpoint stands, and the bytes produced before it.
uint64_t checkpoint_input(const InflateCheckpoint& point);
uint64_t checkpoint_output(const InflateCheckpoint& point);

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

// Reads its input through a 1 MiB buffer it owns. Gzip: members follow one another until the input
// ends or what follows is not a member. Zlib: one stream.
class WrappedInflater : public io::Reader {
public:
    // index: a gzip decoding offers the checkpoints it recorded there.
    static std::unique_ptr<WrappedInflater> open(std::unique_ptr<io::Reader> input, InflateWrapper wrapper,
                                                 std::shared_ptr<InflateIndex> index = nullptr);
    // Goes on decoding gzip data from a checkpoint; input must stand at its input position.
    static std::unique_ptr<WrappedInflater> resume(std::unique_ptr<io::Reader> input, const InflateCheckpoint& from);

    // Whether the member's running checksum is the one the checkpoint recorded: the data decoded up
    // to it is the data the first decoding saw there.
    virtual bool matches(const InflateCheckpoint& point) const = 0;
};

}  // namespace codecs
