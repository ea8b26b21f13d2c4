#include "containers/sevenz/lzma2_pieces.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "containers/sevenz/lzma2_stored.hpp"

namespace containers::sevenz {
namespace io = codecs::io;

namespace {

// The dictionary size an LZMA2 properties byte names.
uint64_t dictionary_of(std::span<const uint8_t> properties) {
    const uint8_t p = properties.empty() ? 0 : std::min<uint8_t>(properties[0], 40);
    return p == 40 ? UINT32_MAX : uint64_t(2 | (p & 1)) << (p / 2 + 11);
}

}  // namespace

// A streaming pipeline: each chunk is handed to a worker as soon as it is full, while the caller
// goes on reading the next one, and finished pieces are written in stream order as they come. At
// most `threads` chunks are held at a time (being encoded, or encoded and waiting for the pieces in
// front of them), so memory stays at one encoder, one chunk and one piece per thread.
class Lzma2Chunks {
public:
    Lzma2Chunks(const CoderConfig& config, std::vector<uint8_t> properties)
        : options_(config.options), threads_(std::max<uint32_t>(config.threads, 1)), parallel_(config.parallel),
          properties_(std::move(properties)) {}
    ~Lzma2Chunks() { stop_workers(); }

    const std::vector<uint8_t>& properties() const { return properties_; }

    // Hands the chunk on towards `out`, then writes what is finished, waiting while all threads'
    // chunks are still held.
    io::IoResult<void> submit(std::vector<uint8_t> input, io::Writer& out) {
        auto job = std::make_shared<Job>();
        job->input = std::move(input);
        job->out = &out;
        if (threads_ < 2 || !parallel_ || !start_workers()) {
            encode(*job, local_coder_);
            return deliver(*job);
        }
        {
            std::lock_guard lock(mutex_);
            order_.push_back(job);
            waiting_.push_back(job);
        }
        cv_.notify_all();
        return write_finished(threads_ - 1);
    }

    // Runs `then` once everything queued before it is written.
    io::IoResult<void> after(std::function<io::IoResult<void>()> then) {
        auto job = std::make_shared<Job>();
        job->then = std::move(then);
        job->done = true;
        {
            std::lock_guard lock(mutex_);
            if (!order_.empty()) {
                order_.push_back(std::move(job));
                return {};
            }
        }
        return deliver(*job);
    }

    // Writes finished pieces from the front until at most `keep` chunks are outstanding.
    io::IoResult<void> write_finished(size_t keep) {
        for (;;) {
            std::shared_ptr<Job> front;
            {
                std::unique_lock lock(mutex_);
                if (order_.empty()) return {};
                if (order_.size() > keep) cv_.wait(lock, [&] { return order_.front()->done; });
                else if (!order_.front()->done) return {};
                front = std::move(order_.front());
                order_.pop_front();
            }
            if (auto r = deliver(*front); !r) return r;
        }
    }

private:
    // What one thread encodes with, kept for all the chunks it takes.
    struct ChunkCoder {
        std::unique_ptr<codecs::Lzma2PieceEncoder> encoder;
        std::unique_ptr<IncompressibleProbe> probe;
    };

    struct Job {
        std::vector<uint8_t> input;
        std::vector<uint8_t> piece;
        io::Writer* out = nullptr;                 // where the piece goes; none for a `then` alone
        std::function<io::IoResult<void>()> then;  // runs after the piece
        std::optional<codecs::Error> error;
        bool done = false;
    };

    io::IoResult<void> deliver(Job& job) {
        if (job.error) return codecs::io_fail(*job.error);
        if (job.out) {
            auto r = job.out->write(job.piece);
            job.piece = {};
            if (!r) return r;
        }
        if (job.then) return std::exchange(job.then, nullptr)();
        return {};
    }

    void encode(Job& job, ChunkCoder& coder) {
        if (!coder.probe) coder.probe = std::make_unique<IncompressibleProbe>(dictionary_of(properties_));
        if (coder.probe->incompressible(job.input)) {
            stored_piece(job.input, job.piece);
            job.input = {};
            return;
        }
        if (!coder.encoder) {
            auto made = codecs::Lzma2PieceEncoder::make(options_);
            if (!made) {
                job.error = made.error();
                return;
            }
            coder.encoder = std::move(*made);
        }
        if (auto r = coder.encoder->encode(job.input, job.piece); !r) job.error = r.error();
        job.input = {};
    }

    // Each worker keeps its own encoder for all the chunks it takes.
    void work() {
        ChunkCoder coder;
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
                if (waiting_.empty()) return;
                job = std::move(waiting_.front());
                waiting_.pop_front();
            }
            encode(*job, coder);
            {
                std::lock_guard lock(mutex_);
                job->done = true;
            }
            cv_.notify_all();
        }
    }

    bool start_workers() { return workers_.start(parallel_, threads_, [this] { work(); }); }

    // Chunks no worker has taken are dropped; those being encoded are waited for.
    void stop_workers() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            waiting_.clear();
        }
        cv_.notify_all();
        workers_.join();
    }

    codecs::EncoderOptions options_;
    uint32_t threads_;
    ParallelRun parallel_;
    std::vector<uint8_t> properties_;
    ChunkCoder local_coder_;  // when encoding on the caller's thread

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::shared_ptr<Job>> order_;    // handed on and not yet written, in stream order
    std::deque<std::shared_ptr<Job>> waiting_;  // not yet taken by a worker
    bool stopping_ = false;
    PoolWorkers workers_;
};

namespace {

// One block's LZMA2 stream: its input cut into chunks for the shared pipeline, one end byte after
// its last piece.
class Lzma2Pieces final : public Lzma2PiecesEncoder {
public:
    Lzma2Pieces(io::Writer& out, size_t chunk, std::shared_ptr<Lzma2Chunks> chunks)
        : out_(out), chunk_(chunk), chunks_(std::move(chunks)) {}

    std::vector<uint8_t> properties() const override { return chunks_->properties(); }

    io::IoResult<void> write(std::span<const uint8_t> data) override {
        if (input_closed_) return codecs::io_fail(codecs::Error::unsupported("writing after finish"));
        while (!data.empty()) {
            const size_t n = std::min(data.size(), chunk_ - filling_.size());
            // Grow towards a full chunk only as input arrives: a small input with a large chunk size
            // never holds more than it needs.
            if (filling_.capacity() < filling_.size() + n)
                filling_.reserve(std::min(chunk_, std::max(filling_.size() + n, 2 * filling_.capacity())));
            filling_.insert(filling_.end(), data.begin(), data.begin() + n);
            data = data.subspan(n);
            if (filling_.size() == chunk_)
                if (auto r = chunks_->submit(std::exchange(filling_, {}), out_); !r) return r;
        }
        return {};
    }

    io::IoResult<void> finish_later(std::function<io::IoResult<void>()> then) override {
        if (input_closed_) return codecs::io_fail(codecs::Error::unsupported("finishing twice"));
        input_closed_ = true;
        if (!filling_.empty())
            if (auto r = chunks_->submit(std::exchange(filling_, {}), out_); !r) return r;
        return chunks_->after([this, then = std::move(then)]() -> io::IoResult<void> {
            const uint8_t end = 0x00;
            if (auto r = out_.write({&end, 1}); !r) return r;
            return then ? then() : io::IoResult<void>{};
        });
    }

    io::IoResult<void> finish() override {
        if (!input_closed_)
            if (auto r = finish_later(nullptr); !r) return r;
        return drain(*chunks_);
    }

private:
    io::Writer& out_;
    size_t chunk_;
    std::shared_ptr<Lzma2Chunks> chunks_;
    std::vector<uint8_t> filling_;
    bool input_closed_ = false;
};

}  // namespace

Result<std::shared_ptr<Lzma2Chunks>> make_lzma2_chunks(const CoderConfig& config) {
    auto properties = codecs::lzma2_properties(config.options);
    if (!properties) return fail(Error(properties.error()));
    return std::make_shared<Lzma2Chunks>(config, std::move(*properties));
}

Result<std::unique_ptr<Lzma2PiecesEncoder>> make_lzma2_pieces(io::Writer& out, const CoderConfig& config,
                                                              std::shared_ptr<Lzma2Chunks> chunks) {
    if (!chunks) {
        auto made = make_lzma2_chunks(config);
        if (!made) return fail(made.error());
        chunks = std::move(*made);
    }
    return std::unique_ptr<Lzma2PiecesEncoder>(
        std::make_unique<Lzma2Pieces>(out, size_t(config.chunk_size), std::move(chunks)));
}

io::IoResult<void> drain(Lzma2Chunks& chunks) { return chunks.write_finished(0); }

Result<uint64_t> lzma2_pieces_memory(const codecs::EncoderOptions& options, uint64_t chunk_size, uint32_t threads) {
    auto encoder = codecs::encoder_memory(codecs::Method::Lzma2, options);
    if (!encoder) return fail(Error(encoder.error()));
    auto properties = codecs::lzma2_properties(options);
    if (!properties) return fail(Error(properties.error()));
    // Each thread's encoder and probe, its chunk and its piece.
    const uint64_t per_thread = *encoder + IncompressibleProbe::memory(dictionary_of(*properties)) + chunk_size +
                                codecs::lzma2_piece_bound(chunk_size);
    return per_thread * std::max<uint32_t>(threads, 1);
}

}  // namespace containers::sevenz
