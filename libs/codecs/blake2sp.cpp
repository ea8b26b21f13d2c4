// BLAKE2sp, RAR 5's file hash: eight BLAKE2s leaves, fed the input's 64-byte blocks in turn, and a
// root over their eight digests, computed on libb2's plain BLAKE2s functions. The library's own
// blake2sp_update runs every call as an OpenMP parallel region whose team then spins between calls
// on every core, which turned each small file of an archive into a burst of busy threads.
#include <blake2.h>

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstring>

#include "codecs/checksum.hpp"

namespace codecs {
namespace {

constexpr size_t LEAVES = 8;
constexpr size_t BLOCK = BLAKE2S_BLOCKBYTES;
// One block for each leaf, in leaf order.
constexpr size_t STRIPE = LEAVES * BLOCK;
// From this many bytes in one call the leaves run on the shared pool; below it handing them out
// costs more than it saves.
constexpr size_t PARALLEL_BYTES = size_t(1) << 18;

// A node of the tree: the leaves at depth 0 with their offsets, the root at depth 1.
blake2s_state tree_node(uint8_t offset, uint8_t node_depth, bool last) {
    blake2s_param p{};
    p.digest_length = Blake2sp::DIGEST_SIZE;
    p.fanout = LEAVES;
    p.depth = 2;
    p.node_offset[0] = offset;
    p.node_depth = node_depth;
    p.inner_length = BLAKE2S_OUTBYTES;
    blake2s_state s;
    blake2s_init_param(&s, &p);
    // The last leaf and the root finish with the last-node flag.
    s.last_node = last ? 1 : 0;
    return s;
}

}  // namespace

struct Blake2sp::State {
    std::array<blake2s_state, LEAVES> leaves;
    blake2s_state root;
    std::array<uint8_t, STRIPE> pending{};  // the start of a stripe not yet dealt out
    size_t buffered = 0;

    State() : root(tree_node(0, 1, true)) {
        for (size_t i = 0; i < LEAVES; ++i) leaves[i] = tree_node(uint8_t(i), 0, i + 1 == LEAVES);
    }

    // Whole stripes: each leaf takes its block of every stripe.
    void deal(const uint8_t* stripes, size_t count) {
        const auto feed = [&](size_t leaf) {
            for (size_t k = 0; k < count; ++k)
                blake2s_update(&leaves[leaf], stripes + k * STRIPE + leaf * BLOCK, BLOCK);
        };
        if (count * STRIPE >= PARALLEL_BYTES) {
            tbb::parallel_for(size_t(0), LEAVES, feed);
        } else {
            for (size_t leaf = 0; leaf < LEAVES; ++leaf) feed(leaf);
        }
    }
};

Blake2sp::Blake2sp() : state_(std::make_unique<State>()) {}
Blake2sp::~Blake2sp() = default;

void Blake2sp::update(std::span<const uint8_t> bytes) {
    State& s = *state_;
    if (s.buffered > 0) {
        const size_t take = std::min(STRIPE - s.buffered, bytes.size());
        std::memcpy(s.pending.data() + s.buffered, bytes.data(), take);
        s.buffered += take;
        bytes = bytes.subspan(take);
        if (s.buffered < STRIPE) return;
        s.deal(s.pending.data(), 1);
        s.buffered = 0;
    }
    const size_t stripes = bytes.size() / STRIPE;
    if (stripes > 0) s.deal(bytes.data(), stripes);
    bytes = bytes.subspan(stripes * STRIPE);
    if (!bytes.empty()) std::memcpy(s.pending.data(), bytes.data(), bytes.size());
    s.buffered = bytes.size();
}

std::array<uint8_t, Blake2sp::DIGEST_SIZE> Blake2sp::finish() {
    State& s = *state_;
    // The unfinished stripe goes to the leaves in order; a leaf's last block may be short or absent.
    for (size_t leaf = 0; leaf < LEAVES; ++leaf) {
        if (s.buffered > leaf * BLOCK)
            blake2s_update(&s.leaves[leaf], s.pending.data() + leaf * BLOCK,
                           std::min(BLOCK, s.buffered - leaf * BLOCK));
        std::array<uint8_t, BLAKE2S_OUTBYTES> digest{};
        blake2s_final(&s.leaves[leaf], digest.data(), digest.size());
        blake2s_update(&s.root, digest.data(), digest.size());
    }
    std::array<uint8_t, DIGEST_SIZE> out{};
    blake2s_final(&s.root, out.data(), out.size());
    return out;
}

}  // namespace codecs
