// What a writer writes its archive into: a seekable byte sink, and the shared list of the volume files
// an archive is made of while it is being written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "codecs/io.hpp"

namespace arkiv::create {

class SeekWriter : public codecs::io::Writer {
public:
    // Writes a part of data (at least one byte of a non-empty buffer) and gives the count.
    virtual codecs::io::IoResult<size_t> write_some(std::span<const uint8_t> data) = 0;
    // Repeats write_some until all of data is written.
    codecs::io::IoResult<void> write(std::span<const uint8_t> data) override;
    // A position before the start fails with InvalidInput "seek before start"; past the end is allowed.
    virtual codecs::io::IoResult<uint64_t> seek(int64_t offset, codecs::io::Whence whence) = 0;
    virtual codecs::io::IoResult<uint64_t> length() = 0;
    codecs::io::IoResult<uint64_t> position() { return seek(0, codecs::io::Whence::Current); }
    codecs::io::IoResult<void> rewind();
};

// A buffered sink over another: writes gather in the buffer, which is written out when full, before a
// seek and at flush.
class BufferedSeekWriter final : public SeekWriter {
public:
    static constexpr size_t DEFAULT_CAPACITY = 1 << 20;
    explicit BufferedSeekWriter(SeekWriter& inner, size_t capacity = DEFAULT_CAPACITY);
    codecs::io::IoResult<size_t> write_some(std::span<const uint8_t> data) override;
    codecs::io::IoResult<uint64_t> seek(int64_t offset, codecs::io::Whence whence) override;
    codecs::io::IoResult<uint64_t> length() override;
    // Writes out the buffer, then flushes the inner sink.
    codecs::io::IoResult<void> flush() override;

private:
    codecs::io::IoResult<void> drain();
    SeekWriter& inner_;
    std::vector<uint8_t> buffer_;
    size_t capacity_;
};

// The files of a split archive: each volume's final name and the hidden name it is written under
// until commit. Shared by the staged output, its volume writer and writers that add volumes of their
// own; only appended to, under the lock.
class VolumeList {
public:
    struct Volume {
        std::filesystem::path final_path;
        std::filesystem::path staged_path;
    };
    void add(Volume volume) {
        std::lock_guard lock(mutex_);
        volumes_.push_back(std::move(volume));
    }
    std::vector<Volume> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(volumes_, {});
    }
    size_t size() {
        std::lock_guard lock(mutex_);
        return volumes_.size();
    }

private:
    std::mutex mutex_;
    std::vector<Volume> volumes_;
};

// The seek arithmetic of a sink: the new position, or InvalidInput "seek before start".
codecs::io::IoResult<uint64_t> seek_target(uint64_t position, uint64_t end, int64_t offset, codecs::io::Whence whence);

}  // namespace arkiv::create
