// File systems read on a thread of their own: the worker opens and lists the file system, keeps it
// for as long as the archive lives, and serves each extraction as a stream of chunks over a reply
// channel; the caller holds an FsProxy, an Archive whose listing was handed over once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "codecs/channel.hpp"
#include "relic/archive.hpp"
#include "relic/util/send_chunks.hpp"

namespace relic::disk {

// Lives, serves and dies on the worker thread only; dropping it closes the file system.
class FsServer {
public:
    virtual ~FsServer() = default;
    // Streams the entry's bytes into the sink in order. An index without data (a folder, a link,
    // past the list) succeeds without calling it; a refusing sink gives Cancelled.
    virtual Result<void> serve(uint64_t index, const util::ChunkSink& sink) = 0;
};

struct OpenedFs {
    ArchiveInfo info;
    std::vector<Entry> entries;
    std::unique_ptr<FsServer> server;
};

// Run once, on the worker thread; owns what it needs (the image's source).
using FsOpener = std::move_only_function<Result<OpenedFs>()>;

struct WorkerReply {
    struct Done {};
    std::variant<std::vector<uint8_t>, Done, Error> value;  // Data, Done or Failed
};

struct WorkerRequest {
    uint64_t index = 0;
    codecs::Sender<WorkerReply> reply;
};

// Replies one request may have queued before the worker waits for the caller.
inline constexpr size_t REPLY_QUEUE = 4;
// Requests a batch keeps in flight ahead of the entry being written: with REPLY_QUEUE chunks each,
// at most 16 MiB of file data waits in memory.
inline constexpr size_t BATCH_AHEAD = 16;
// Worker threads get this stack: file-system code recurses through directory trees.
inline constexpr size_t WORKER_STACK_BYTES = 8u << 20;

// Starts the named worker, waits for its listing, and gives the proxy, or the opener's error.
Result<std::unique_ptr<Archive>> spawn_fs_worker(const char* thread_name, FsOpener opener);

}  // namespace relic::disk
