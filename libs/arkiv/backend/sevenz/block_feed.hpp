// Several blocks of one pass decoded at the same time on the data-parallel pool, while the calling
// thread hands their entries to the extraction sink in block order, exactly as if it decoded them
// itself. Each block gets a bounded queue of decoded pieces: the block being handed out drains its
// queue as it is decoded, the blocks after it decode ahead until their queue is full.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "arkiv/backend/sevenz/backend.hpp"

namespace arkiv::backend::sevenz {

// How many blocks to decode at once, and with what: at most the thread count and the processors,
// and never so many that their decoders and queues together pass the memory limit. 1 means decode
// in order on the calling thread.
struct FeedPlan {
    uint32_t parallel = 1;
    uint32_t threads_per_block = 1;
    size_t queue_capacity = 0;  // bytes of decoded data one block may hold ahead
};
FeedPlan plan_feed(const containers::sevenz::Database& db, const std::vector<uint32_t>& blocks,
                   const std::vector<bool>& pending, const containers::sevenz::DecodeOptions& options,
                   const OpContext& ctx);

class BlockFeed {
public:
    // Starts decoding blocks (ascending); largest[k] is the last pending entry of blocks[k], where its
    // decoding stops. The backend, the lists, the options (and the password they point to) and the
    // context must outlive the feed; pending must not change while it lives.
    BlockFeed(const SevenZBackend& backend, const std::vector<uint32_t>& blocks, std::vector<uint32_t> largest,
              const std::vector<bool>& pending, const containers::sevenz::DecodeOptions& options, const FeedPlan& plan,
              const OpContext& ctx);
    // Stops the decoders still running and waits for them.
    ~BlockFeed();
    BlockFeed(const BlockFeed&) = delete;
    BlockFeed& operator=(const BlockFeed&) = delete;

    // False when the decoding thread could not be started; decode in order then.
    bool started() const { return dispatcher_.joinable(); }

    // Presents the pending entries of the k-th block of the list to visit, as decode_block would
    // (entries in archive order, each a reader that ends with the entry or fails where decoding
    // failed), until it asks to stop. Call for k = 0, 1, ... in order, each once.
    containers::sevenz::Result<void> replay(size_t k, const containers::sevenz::EntryVisitor& visit);

    struct Piece;
    class Queue;
    class Buffers;

private:
    void produce(size_t k);
    std::shared_ptr<Queue> open_queue(size_t k);
    std::shared_ptr<Queue> take_queue(size_t k);

    const SevenZBackend& backend_;
    const std::vector<uint32_t>& blocks_;
    const std::vector<uint32_t> largest_;
    const std::vector<bool>& pending_;
    containers::sevenz::DecodeOptions options_;
    const OpContext& ctx_;
    const size_t queue_capacity_;
    std::unique_ptr<Buffers> buffers_;
    std::mutex queues_mutex_;
    std::condition_variable queues_cv_;
    std::vector<std::shared_ptr<Queue>> queues_;  // a block's, from its decoder's start until handed out
    std::atomic<size_t> next_{0};
    std::atomic<bool> stopping_{false};
    std::thread dispatcher_;
};

}  // namespace arkiv::backend::sevenz
