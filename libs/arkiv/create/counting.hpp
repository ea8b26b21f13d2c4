// Readers through which writers and updates take the bytes they store: each read is added to the
// job's shared byte counter, the total is reported as progress and the pause/cancel checkpoint runs,
// so a long copy shows progress and stops in the middle of a file.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "arkiv/context.hpp"
#include "codecs/io.hpp"

namespace arkiv::create {

// The bytes read so far by all counting readers of one job; it only grows.
class ByteProgress {
public:
    // Gives the new total.
    uint64_t add(uint64_t bytes) { return total_.fetch_add(bytes, std::memory_order_relaxed) + bytes; }
    uint64_t total() const { return total_.load(std::memory_order_relaxed); }

private:
    std::atomic<uint64_t> total_{0};
};

// What every counting reader of a job shares.
struct ReadCounting {
    std::shared_ptr<ByteProgress> counter;
    std::shared_ptr<Progress> progress;
    std::shared_ptr<Control> control;

    static ReadCounting for_job(const OpContext& ctx) {
        return {std::make_shared<ByteProgress>(), ctx.progress, ctx.control};
    }
    // Counts n bytes (0 too), reports the total and runs the checkpoint, which blocks while paused. A
    // cancelled job fails with the I/O error "operation cancelled"; the bytes stay counted.
    codecs::io::IoResult<void> account(uint64_t bytes) const;
};

class CountingFileReader final : public codecs::io::Reader {
public:
    static constexpr size_t BUFFER_SIZE = 1 << 20;
    CountingFileReader(ReadCounting counting, codecs::io::File file)
        : counting_(std::move(counting)), file_(std::move(file)), buffer_(BUFFER_SIZE) {}
    // Reads at least as large as the buffer bypass it while it is empty.
    codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override;

private:
    ReadCounting counting_;
    codecs::io::File file_;
    std::vector<uint8_t> buffer_;
    size_t position_ = 0;
    size_t filled_ = 0;
};

// At most `remaining` bytes of another reader; at 0 it never touches the inner reader.
class BoundedCountingReader final : public codecs::io::Reader {
public:
    BoundedCountingReader(codecs::io::Reader& inner, uint64_t remaining, ReadCounting counting)
        : inner_(inner), remaining_(remaining), counting_(std::move(counting)) {}
    codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override;

private:
    codecs::io::Reader& inner_;
    uint64_t remaining_;
    ReadCounting counting_;
};

}  // namespace arkiv::create
