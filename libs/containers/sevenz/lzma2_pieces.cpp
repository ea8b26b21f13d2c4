#include "containers/sevenz/lzma2_pieces.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace containers::sevenz {
namespace io = codecs::io;

namespace {

// A streaming pipeline: each chunk is handed to a worker as soon as it is full, while the caller
// goes on reading the next one, and finished pieces are written in stream order as they come. At
// most `threads` chunks are held at a time (being encoded, or encoded and waiting for the pieces in
// front of them), so memory stays at one encoder, one chunk and one piece per thread.
class Lzma2Pieces final : public codecs::Encoder {
public:
    Lzma2Pieces(io::Writer& out, const CoderConfig& config, std::vector<uint8_t> properties)
        : out_(out), options_(config.options), chunk_(size_t(config.chunk_size)),
          threads_(std::max<uint32_t>(config.threads, 1)), parallel_(config.parallel),
          properties_(std::move(properties)) {}

    ~Lzma2Pieces() override { stop_workers(); }

    std::vector<uint8_t> properties() const override { return properties_; }

    io::IoResult<void> write(std::span<const uint8_t> data) override {
        if (finished_) return codecs::io_fail(codecs::Error::unsupported("writing after finish"));
        while (!data.empty()) {
            const size_t n = std::min(data.size(), chunk_ - filling_.size());
            // Grow towards a full chunk only as input arrives: a small input with a large chunk size
            // never holds more than it needs.
            if (filling_.capacity() < filling_.size() + n)
                filling_.reserve(std::min(chunk_, std::max(filling_.size() + n, 2 * filling_.capacity())));
            filling_.insert(filling_.end(), data.begin(), data.begin() + n);
            data = data.subspan(n);
            if (filling_.size() == chunk_)
                if (auto r = submit(); !r) return r;
        }
        return {};
    }

    io::IoResult<void> finish() override {
        if (finished_) return {};
        finished_ = true;
        if (!filling_.empty())
            if (auto r = submit(); !r) return r;
        if (auto r = write_finished(0); !r) return r;
        stop_workers();
        const uint8_t end = 0x00;
        return out_.write({&end, 1});
    }

private:
    struct Job {
        std::vector<uint8_t> input;
        std::vector<uint8_t> piece;
        std::optional<codecs::Error> error;
        bool done = false;
    };

    // Hands the full chunk on, then writes what is finished, waiting while all threads' chunks are
    // still held.
    io::IoResult<void> submit() {
        auto job = std::make_shared<Job>();
        job->input = std::move(filling_);
        filling_ = {};
        if (threads_ < 2 || !parallel_ || !start_workers()) {
            encode(*job, local_encoder_);
            return write_job(*job);
        }
        {
            std::lock_guard lock(mutex_);
            order_.push_back(job);
            waiting_.push_back(job);
        }
        cv_.notify_all();
        return write_finished(threads_ - 1);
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
            if (auto r = write_job(*front); !r) return r;
        }
    }

    io::IoResult<void> write_job(Job& job) {
        if (job.error) return codecs::io_fail(*job.error);
        auto r = out_.write(job.piece);
        job.piece = {};
        return r;
    }

    void encode(Job& job, std::unique_ptr<codecs::Lzma2PieceEncoder>& encoder) {
        if (!encoder) {
            auto made = codecs::Lzma2PieceEncoder::make(options_);
            if (!made) {
                job.error = made.error();
                return;
            }
            encoder = std::move(*made);
        }
        if (auto r = encoder->encode(job.input, job.piece); !r) job.error = r.error();
        job.input = {};
    }

    // Each worker keeps its own encoder for all the chunks it takes.
    void work() {
        std::unique_ptr<codecs::Lzma2PieceEncoder> encoder;
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
                if (waiting_.empty()) return;
                job = std::move(waiting_.front());
                waiting_.pop_front();
            }
            encode(*job, encoder);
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

    io::Writer& out_;
    codecs::EncoderOptions options_;
    size_t chunk_;
    uint32_t threads_;
    ParallelRun parallel_;
    std::vector<uint8_t> properties_;
    std::vector<uint8_t> filling_;
    std::unique_ptr<codecs::Lzma2PieceEncoder> local_encoder_;  // when encoding on the caller's thread
    bool finished_ = false;

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::shared_ptr<Job>> order_;    // handed on and not yet written, in stream order
    std::deque<std::shared_ptr<Job>> waiting_;  // not yet taken by a worker
    bool stopping_ = false;
    PoolWorkers workers_;
};

}  // namespace

Result<std::unique_ptr<codecs::Encoder>> make_lzma2_pieces(io::Writer& out, const CoderConfig& config) {
    auto properties = codecs::lzma2_properties(config.options);
    if (!properties) return fail(Error(properties.error()));
    return std::unique_ptr<codecs::Encoder>(std::make_unique<Lzma2Pieces>(out, config, std::move(*properties)));
}

Result<uint64_t> lzma2_pieces_memory(const codecs::EncoderOptions& options, uint64_t chunk_size, uint32_t threads) {
    auto encoder = codecs::encoder_memory(codecs::Method::Lzma2, options);
    if (!encoder) return fail(Error(encoder.error()));
    // Each thread's encoder, its chunk and its piece.
    const uint64_t per_thread = *encoder + chunk_size + codecs::lzma2_piece_bound(chunk_size);
    return per_thread * std::max<uint32_t>(threads, 1);
}

}  // namespace containers::sevenz
