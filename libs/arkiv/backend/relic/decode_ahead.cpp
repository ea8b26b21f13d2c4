#include "arkiv/backend/relic/decode_ahead.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "codecs/channel.hpp"
#include "codecs/large_vector.hpp"

namespace arkiv::backend::relic {

namespace {

// A batch's bytes: a whole huge page, so that the few batches in use fault in a page each.
constexpr size_t BATCH_BYTES = 2u << 20;
// Calls gathered before a batch goes, whatever its bytes: about eighty small files, so that the
// writing side has work long before a batch of them fills its bytes.
constexpr size_t BATCH_CALLS = 256;
// Batches handed over and not yet replayed: the decoding runs at most 8 MiB ahead.
constexpr size_t BATCHES_AHEAD = 4;

// One call the library made of its sink.
struct Call {
    enum class Kind : uint8_t { Open, Write, Zeros, Flush, Finish };
    Kind kind = Kind::Open;
    size_t index = 0;
    // Write: how many of the batch's bytes it carries (each write takes the bytes after the last
    // one's); Zeros: their count.
    uint64_t size = 0;
    ::relic::Result<uint64_t> outcome = 0;  // Finish
};

// Calls handed over at once, with the bytes their writes carry: one hand-over per call would cost a
// wake-up for each of a tree's small files.
struct Batch {
    std::vector<Call> calls;
    codecs::FillBuffer bytes;  // empty until a write needs it, then BATCH_BYTES long
    size_t used = 0;
    // On the last batch only: how the library's batch ended, or why it could not run.
    std::optional<Result<::relic::Result<void>>> end;
};

std::unexpected<codecs::io::IoError> refusal() {
    return codecs::io::io_fail(codecs::io::IoKind::Other, "extraction stopped");
}

// The library's sink on the decoding thread: records every call into the batch being filled.
class Recorder final : public ::relic::BatchSink {
public:
    Recorder(codecs::Sender<Batch> batches, codecs::Receiver<Batch> spares, const std::atomic<bool>& stopped,
             const OpContext& ctx)
        : batches_(std::move(batches)), spares_(std::move(spares)), stopped_(stopped), ctx_(ctx) {}

    codecs::io::IoResult<::relic::WriterBox> open_writer(size_t index) override;
    void finish_item(size_t index, const ::relic::Result<uint64_t>& outcome) override {
        if (refused()) return;
        Call call{Call::Kind::Finish, index};
        call.outcome = outcome;
        add(std::move(call));
    }
    bool should_continue(uint64_t) override { return keep_going(); }
    bool keep_going() override { return !refused() && bool(ctx_.checkpoint()); }

    codecs::io::IoResult<void> write(size_t index, std::span<const uint8_t> data) {
        while (!data.empty()) {
            if (refused()) return refusal();
            if (batch_.bytes.empty()) batch_.bytes.resize(BATCH_BYTES);
            if (batch_.used == batch_.bytes.size()) {
                hand_over();
                continue;
            }
            const size_t take = std::min(data.size(), batch_.bytes.size() - batch_.used);
            std::memcpy(batch_.bytes.data() + batch_.used, data.data(), take);
            batch_.used += take;
            data = data.subspan(take);
            if (!batch_.calls.empty() && batch_.calls.back().kind == Call::Kind::Write &&
                batch_.calls.back().index == index)
                batch_.calls.back().size += take;
            else add({Call::Kind::Write, index, take});
        }
        return {};
    }

    codecs::io::IoResult<void> record(Call call) {
        if (refused()) return refusal();
        add(std::move(call));
        return {};
    }

    // Sends what is left with the batch's end, whether or not the other side still listens.
    void finish(Result<::relic::Result<void>> end) {
        batch_.end = std::move(end);
        batches_.send(std::move(batch_));
    }

private:
    bool refused() const { return gone_ || stopped_.load(std::memory_order_acquire); }

    void add(Call call) {
        batch_.calls.push_back(std::move(call));
        if (batch_.calls.size() >= BATCH_CALLS) hand_over();
    }

    void hand_over() {
        if (!batches_.send(std::move(batch_))) gone_ = true;
        auto spare = spares_.try_recv();
        batch_ = spare ? std::move(*spare) : Batch{};
        batch_.calls.reserve(BATCH_CALLS);
    }

    codecs::Sender<Batch> batches_;
    codecs::Receiver<Batch> spares_;
    const std::atomic<bool>& stopped_;
    const OpContext& ctx_;
    Batch batch_;
    bool gone_ = false;  // the replaying side closed its end
};

// The writer the library gets for an entry.
class EntryWriter final : public codecs::io::Writer {
public:
    EntryWriter(Recorder& recorder, size_t index) : recorder_(recorder), index_(index) {}
    codecs::io::IoResult<void> write(std::span<const uint8_t> data) override { return recorder_.write(index_, data); }
    codecs::io::IoResult<void> write_zeros(uint64_t n) override {
        return recorder_.record({Call::Kind::Zeros, index_, n});
    }
    codecs::io::IoResult<void> flush() override { return recorder_.record({Call::Kind::Flush, index_}); }

private:
    Recorder& recorder_;
    size_t index_;
};

codecs::io::IoResult<::relic::WriterBox> Recorder::open_writer(size_t index) {
    if (refused()) return refusal();
    add({Call::Kind::Open, index});
    return ::relic::WriterBox(std::make_unique<EntryWriter>(*this, index));
}

// The calls made again of the real sink, on the calling thread.
class Replay {
public:
    Replay(::relic::BatchSink& target, std::atomic<bool>& stopped) : target_(target), stopped_(stopped) {}

    void apply(const Batch& batch) {
        size_t at = 0;
        for (const Call& call : batch.calls) {
            const std::span<const uint8_t> bytes = call.kind == Call::Kind::Write
                                                       ? std::span(batch.bytes).subspan(at, size_t(call.size))
                                                       : std::span<const uint8_t>();
            at += bytes.size();
            if (!stopped_.load(std::memory_order_relaxed)) make(call, bytes);
        }
    }

    // The batch's result as the library would have given it on this thread.
    ::relic::Result<void> result(::relic::Result<void> library) {
        writer_.reset();  // an entry left unfinished: the target discards its output
        if (refused_) return std::unexpected(::relic::Error::from_io(*refused_));
        if (stopped_.load(std::memory_order_relaxed)) return std::unexpected(::relic::Error::cancelled());
        return library;
    }

private:
    void make(const Call& call, std::span<const uint8_t> bytes) {
        switch (call.kind) {
            case Call::Kind::Open: {
                writer_.reset();
                write_error_.reset();
                auto writer = target_.open_writer(call.index);
                if (!writer) {
                    refused_ = writer.error();
                    stop();
                } else {
                    writer_ = std::move(*writer);
                }
                break;
            }
            case Call::Kind::Write: pass([&](codecs::io::Writer& w) { return w.write(bytes); }); break;
            case Call::Kind::Zeros: pass([&](codecs::io::Writer& w) { return w.write_zeros(call.size); }); break;
            case Call::Kind::Flush: pass([](codecs::io::Writer& w) { return w.flush(); }); break;
            case Call::Kind::Finish: {
                // An entry the target gave no writer: the library would not have decoded it.
                if (!writer_) break;
                writer_.reset();
                // A failed write fails the entry whatever the library made of the rest, as the
                // library would have failed it at that write.
                if (write_error_)
                    target_.finish_item(call.index, std::unexpected(::relic::Error::from_io(*write_error_)));
                else target_.finish_item(call.index, call.outcome);
                if (!target_.keep_going()) stop();
                break;
            }
        }
    }

    // Makes one writer call for the open entry; its first failure stands, and the entry's later
    // calls are dropped.
    template <class WriterCall>
    void pass(WriterCall writer_call) {
        if (!writer_ || write_error_) return;
        if (auto w = writer_call(*writer_); !w) write_error_ = w.error();
    }

    void stop() {
        writer_.reset();
        stopped_.store(true, std::memory_order_release);
    }

    ::relic::BatchSink& target_;
    std::atomic<bool>& stopped_;
    ::relic::WriterBox writer_;
    std::optional<codecs::io::IoError> write_error_;
    std::optional<codecs::io::IoError> refused_;
};

}  // namespace

Result<::relic::Result<void>> extract_batch_ahead(SharedArchive& archive, std::span<const size_t> indices,
                                                  ::relic::PasswordBytes password, ::relic::BatchSink& target,
                                                  const OpContext& ctx) {
    auto [batches_tx, batches] = codecs::bounded_channel<Batch>(BATCHES_AHEAD);
    auto [spares, spares_rx] = codecs::unbounded_channel<Batch>();
    std::atomic<bool> stopped{false};

    std::thread decoder;
    try {
        decoder = std::thread([&, batches_tx = std::move(batches_tx), spares_rx = std::move(spares_rx)]() mutable {
            Recorder recorder(std::move(batches_tx), std::move(spares_rx), stopped, ctx);
            recorder.finish(archive.extract_batch(indices, password, recorder));
        });
    } catch (const std::system_error&) {
        // No thread to be had: the batch runs here, writing as it decodes.
        return archive.extract_batch(indices, password, target);
    }

    Replay replay(target, stopped);
    std::optional<Result<::relic::Result<void>>> end;
    while (!end) {
        auto batch = batches.recv();
        if (!batch) break;  // the decoder always sends an end; this only guards the loop
        replay.apply(*batch);
        end = std::move(batch->end);
        batch->end.reset();
        batch->calls.clear();
        batch->used = 0;
        spares.send(std::move(*batch));
    }
    decoder.join();
    if (!end) return fail(Error::backend("entry decoder panicked"));
    if (!*end) return fail(std::move(end->error()));
    return replay.result(std::move(**end));
}

}  // namespace arkiv::backend::relic
