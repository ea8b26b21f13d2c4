#include "relic/disk/fs_worker.hpp"

#include <pthread.h>

#include <cerrno>
#include <deque>
#include <string>

#include "codecs/try.hpp"
#include "relic/util/writers.hpp"

namespace relic::disk {

namespace {

struct Listing {
    ArchiveInfo info;
    std::vector<Entry> entries;
};

using ListingMessage = Result<Listing>;

Error thread_stopped() { return Error::corrupt("reader thread stopped"); }

struct WorkerStart {
    std::string name;
    codecs::Sender<ListingMessage> listing;
    codecs::Receiver<WorkerRequest> requests;
    FsOpener opener;
};

void serve_requests(FsServer& server, codecs::Receiver<WorkerRequest>& requests) {
    for (;;) {
        auto request = requests.recv();
        if (!request) return;  // the proxy is gone
        codecs::Sender<WorkerReply>& reply = request->reply;
        const util::ChunkSink sink = [&reply](std::span<const uint8_t> chunk) {
            return reply.send(WorkerReply{std::vector<uint8_t>(chunk.begin(), chunk.end())});
        };
        auto served = server.serve(request->index, sink);
        // A caller that went away discards the last reply with the channel.
        if (served) reply.send(WorkerReply{WorkerReply::Done{}});
        else reply.send(WorkerReply{std::move(served.error())});
    }
}

void* worker_main(void* arg) {
    std::unique_ptr<WorkerStart> start(static_cast<WorkerStart*>(arg));
    pthread_setname_np(pthread_self(), start->name.c_str());
    auto opened = start->opener();
    start->opener = nullptr;
    if (!opened) {
        start->listing.send(std::unexpected(std::move(opened.error())));
        return nullptr;
    }
    std::unique_ptr<FsServer> server = std::move(opened->server);
    const bool listed = start->listing.send(Listing{std::move(opened->info), std::move(opened->entries)});
    start->listing.reset();
    if (listed) serve_requests(*server, start->requests);
    server.reset();
    return nullptr;
}

class FsProxy final : public Archive {
public:
    FsProxy(codecs::Sender<WorkerRequest> requests, Listing listing, pthread_t worker)
        : requests_(std::move(requests)), info_(std::move(listing.info)), entries_(std::move(listing.entries)), worker_(worker) {}
    FsProxy(const FsProxy&) = delete;
    FsProxy& operator=(const FsProxy&) = delete;

    // Closing the request channel lets the worker leave its loop after the request it serves.
    ~FsProxy() override {
        requests_.reset();
        pthread_join(worker_, nullptr);
    }

    const ArchiveInfo& info() const override { return info_; }
    std::span<const Entry> entries() const override { return entries_; }

    Result<uint64_t> extract(size_t index, PasswordBytes, codecs::io::Writer& sink, Progress& progress) override {
        if (index >= entries_.size()) return std::unexpected(index_out_of_range(index));
        ZK_TRY(replies, request(index));
        return receive(replies, sink, progress);
    }

    // As the one-by-one batch, except that requests run up to BATCH_AHEAD entries ahead of the
    // writing: the worker reads the next files while the caller creates and writes this one, and
    // neither thread waits on the other for every small file. A request whose entry is skipped,
    // or that is still queued when the batch ends, has its replies dropped with its channel.
    Result<void> extract_batch(std::span<const size_t> indices, PasswordBytes, BatchSink& sink) override {
        std::deque<Result<codecs::Receiver<WorkerReply>>> ahead;
        size_t requested = 0;
        std::optional<Error> first;
        for (size_t index : indices) {
            // Topped up in bursts once half has been written, so that the worker, idle after
            // serving everything asked, is woken once per burst rather than once per entry.
            if (ahead.size() <= BATCH_AHEAD / 2) {
                for (; requested < indices.size() && ahead.size() < BATCH_AHEAD; ++requested) {
                    const size_t next = indices[requested];
                    ahead.push_back(next < entries_.size() ? request(next) : std::unexpected(index_out_of_range(next)));
                }
            }
            Result<codecs::Receiver<WorkerReply>> replies = std::move(ahead.front());
            ahead.pop_front();
            auto writer = sink.open_writer(index);
            if (!writer) return std::unexpected(Error::from_io(writer.error()));
            BatchProgress progress(sink);
            if (!*writer) {
                // A folder's failure, known to the file system, still reaches the batch.
                if (entries_[index].is_dir && replies) {
                    NullWriter nothing;
                    if (auto folder = receive(*replies, nothing, progress); !folder && !first)
                        first = std::move(folder.error());
                }
                continue;
            }
            Result<uint64_t> outcome = replies ? receive(*replies, **writer, progress)
                                               : Result<uint64_t>(std::unexpected(std::move(replies.error())));
            writer->reset();
            if (!report_outcome(sink, index, outcome, first)) return std::unexpected(Error::cancelled());
        }
        if (first) return std::unexpected(std::move(*first));
        return {};
    }

private:
    // Queues the request; its replies come on the channel given back.
    Result<codecs::Receiver<WorkerReply>> request(size_t index) {
        auto [reply_tx, replies] = codecs::bounded_channel<WorkerReply>(REPLY_QUEUE);
        if (!requests_.send(WorkerRequest{index, std::move(reply_tx)})) return std::unexpected(thread_stopped());
        return std::move(replies);
    }

    Result<uint64_t> receive(codecs::Receiver<WorkerReply>& replies, codecs::io::Writer& sink, Progress& progress) {
        util::ProgressWriter out(sink, progress);
        for (;;) {
            auto reply = replies.recv();
            if (!reply) return std::unexpected(thread_stopped());
            if (auto* data = std::get_if<std::vector<uint8_t>>(&reply->value)) {
                if (data->empty()) continue;
                if (auto w = out.write(*data); !w) return std::unexpected(Error::from_io(w.error()));
            } else if (std::holds_alternative<WorkerReply::Done>(reply->value)) {
                return out.written();
            } else {
                return std::unexpected(std::get<Error>(std::move(reply->value)));
            }
        }
    }

    codecs::Sender<WorkerRequest> requests_;
    ArchiveInfo info_;
    std::vector<Entry> entries_;
    pthread_t worker_;
};

}  // namespace

Result<std::unique_ptr<Archive>> spawn_fs_worker(const char* thread_name, FsOpener opener) {
    auto [listing_tx, listing] = codecs::unbounded_channel<ListingMessage>();
    auto [requests, requests_rx] = codecs::unbounded_channel<WorkerRequest>();
    auto start = std::make_unique<WorkerStart>(
        WorkerStart{thread_name, std::move(listing_tx), std::move(requests_rx), std::move(opener)});

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, WORKER_STACK_BYTES);
    pthread_t worker;
    const int rc = pthread_create(&worker, &attr, worker_main, start.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) return std::unexpected(Error::from_io(codecs::io::IoError::from_errno(rc)));
    start.release();  // the worker owns it now

    auto message = listing.recv();
    if (!message || !*message) {
        pthread_detach(worker);
        return std::unexpected(message ? std::move(message->error()) : thread_stopped());
    }
    return std::unique_ptr<Archive>(std::make_unique<FsProxy>(std::move(requests), std::move(**message), worker));
}

}  // namespace relic::disk
