// The byte path of extraction: the file writer that enforces the unpacked-size limit on the real
// bytes, the per-entry output every reader decodes into, and the copy loops that move a reader into
// a writer with progress and the pause/cancel checkpoint.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "arkiv/context.hpp"
#include "arkiv/error.hpp"
#include "codecs/io.hpp"

namespace arkiv::backend::common {

class Beneath;

// The progress side of a run, copied into every output so an output can be written on another
// thread without reaching back into the extraction.
struct ProgressHandles {
    std::shared_ptr<std::atomic<uint64_t>> done;  // bytes taken by all outputs of the run
    std::shared_ptr<Progress> progress;
    std::shared_ptr<Control> control;

    static ProgressHandles from(const OpContext& ctx);
    // Adds n to the run's counter and reports the new total. Safe from any thread.
    void advance(uint64_t n) const;
};

// The written-bytes counter and the limit-hit flag of one run, shared by all its output files.
struct WriteBudget {
    std::optional<uint64_t> max_unpacked_size;
    std::shared_ptr<std::atomic<uint64_t>> written = std::make_shared<std::atomic<uint64_t>>(0);
    std::shared_ptr<std::atomic<uint8_t>> limit_hit = std::make_shared<std::atomic<uint8_t>>(0);

    bool hit() const { return limit_hit->load(std::memory_order_relaxed) != 0; }
};

// An opened output file of the sink. The descriptor was created beneath the destination without
// following links, so writes can never land outside it.
class OutputFile final : public codecs::io::Writer {
public:
    // root: the destination the file was created beneath, used to remove it without following links.
    OutputFile(WriteBudget budget, codecs::io::File file, std::filesystem::path path,
               std::shared_ptr<const Beneath> root);
    OutputFile(OutputFile&&) noexcept = default;
    OutputFile& operator=(OutputFile&&) noexcept = default;

    // One system write of at most 2147483647 bytes (an interrupted call is repeated). The count is
    // added to the run's written bytes; passing max_unpacked_size sets the limit-hit flag and fails
    // with "unpacked size limit exceeded" (the bytes of this write are already in the file).
    codecs::io::IoResult<size_t> write_once(std::span<const uint8_t> data);
    // Repeats write_once until all of data is written; a call that writes nothing fails.
    codecs::io::IoResult<void> write(std::span<const uint8_t> data) override;
    // n zero bytes as a hole (written out where the file cannot seek), counted against
    // max_unpacked_size like written bytes; passing it fails before the hole is made.
    codecs::io::IoResult<void> write_zeros(uint64_t n) override;

    const std::filesystem::path& path() const { return path_; }
    int fd() const { return file_.fd(); }
    bool limit_hit() const { return budget_.hit(); }
    // Closes the descriptor; later writes fail.
    void close() { file_ = codecs::io::File(); }
    // Closes and removes the file, errors ignored.
    void remove();

private:
    WriteBudget budget_;
    codecs::io::File file_;
    std::filesystem::path path_;
    std::shared_ptr<const Beneath> root_;
};

// What Extraction::begin_entry hands a reader for one entry. Readers write the entry's decoded
// bytes into it (as a codecs::io::Writer), then give it back to Extraction::complete_entry, or call
// discard() when the run stops inside the entry. It may be moved to another thread and written
// there; it holds no reference to the extraction.
class EntryOutput final : public codecs::io::Writer {
public:
    enum class Kind : uint8_t {
        Discard,     // nothing is written; a reader may skip the entry's data
        File,        // a buffered output file
        Count,       // test mode: the bytes are only counted
        LinkTarget,  // collects a symbolic link's target stored as the entry's data
    };

    EntryOutput() = default;  // Discard, no progress handles
    static EntryOutput discard_output(ProgressHandles handles);
    static EntryOutput count_output(ProgressHandles handles);
    // capacity: the write buffer's size, normally from buffer_capacity().
    static EntryOutput file_output(OutputFile file, size_t capacity, ProgressHandles handles);
    static EntryOutput link_target_output(std::filesystem::path path, ProgressHandles handles);

    EntryOutput(EntryOutput&& other) noexcept;
    EntryOutput& operator=(EntryOutput&&) noexcept;
    ~EntryOutput() override;

    // The buffer size for an entry: its declared size clamped to 8 KiB..1 MiB, 8 KiB without one.
    static size_t buffer_capacity(std::optional<uint64_t> declared_size);

    Kind kind() const;
    bool is_discard() const { return kind() == Kind::Discard; }
    // Present for File and LinkTarget.
    const std::optional<std::filesystem::path>& path() const { return path_; }
    // Count: the bytes received so far; 0 for other kinds.
    uint64_t counted() const;
    // LinkTarget: the bytes collected so far (at most a little over 64 KiB).
    std::span<const uint8_t> link_target_bytes() const;

    // One step: takes some or all of data (a File may take fewer bytes when it writes straight to
    // disk), reports progress and runs the checkpoint. A cancelled run fails with "operation
    // cancelled" after the bytes were taken; write errors return at once.
    codecs::io::IoResult<size_t> write_some(std::span<const uint8_t> data);
    // The whole buffer, repeating write_some.
    codecs::io::IoResult<void> write(std::span<const uint8_t> data) override;
    // n zero bytes taken at once: a File writes its buffer and leaves a hole, the other kinds take
    // them as written bytes; progress and the checkpoint as for a write.
    codecs::io::IoResult<void> write_zeros(uint64_t n) override;
    // File: writes the buffered bytes to the file; nothing for the other kinds.
    codecs::io::IoResult<void> flush() override;

    // Abandons the output: a file is closed and removed (whatever keep_broken says), a link buffer
    // is freed. Nothing is recorded. The output is Discard afterwards.
    void discard();

private:
    friend class Extraction;
    struct BufferedFile {
        OutputFile file;
        std::vector<uint8_t> buffer;  // reserved to the capacity
        size_t capacity = 0;
        // A write to the file failed, possibly after some of its bytes landed (the size limit fails
        // a write that was made): closing must not write the buffer a second time.
        bool faulted = false;
    };
    struct CountBytes {
        uint64_t count = 0;
    };
    struct TargetBytes {
        std::vector<uint8_t> bytes;
    };
    using State = std::variant<std::monostate, BufferedFile, CountBytes, TargetBytes>;

    EntryOutput(State state, std::optional<std::filesystem::path> path, ProgressHandles handles);
    codecs::io::IoResult<size_t> take(std::span<const uint8_t> data);
    // Flushes a File output (errors ignored) and closes it; the kind stays as it was.
    void close_file();

    State state_;
    std::optional<std::filesystem::path> path_;
    ProgressHandles handles_;
};

// An entry output behind a mutex, shared between a decoder callback that writes into it and the
// extraction that takes it back to complete or discard the entry. Once taken, writes are accepted
// and dropped.
class SharedOutput final : public codecs::io::Writer {
public:
    explicit SharedOutput(EntryOutput output) : output_(std::move(output)) {}
    static std::shared_ptr<SharedOutput> make(EntryOutput output) {
        return std::make_shared<SharedOutput>(std::move(output));
    }
    codecs::io::IoResult<void> write(std::span<const uint8_t> data) override;
    codecs::io::IoResult<void> write_zeros(uint64_t n) override;
    codecs::io::IoResult<void> flush() override;
    // Moves the output out, leaving none.
    std::optional<EntryOutput> take();

private:
    std::mutex mutex_;
    std::optional<EntryOutput> output_;
};

// Copies reader into writer in 1 MiB steps; after each step adds the bytes to running, reports it
// with Progress::set_done and runs the checkpoint (its Cancelled is returned). I/O errors go through
// Error::from_io, so a cancelled run reports Cancelled whatever failed. Gives the bytes copied by
// this call.
Result<uint64_t> copy(codecs::io::Reader& reader, codecs::io::Writer& writer, const OpContext& ctx,
                      uint64_t& running);

// Copies reader into writer with a 1 MiB buffer, no progress and no checkpoint (the reader reports
// them itself); gives the byte count or the first I/O error.
codecs::io::IoResult<uint64_t> copy_stream(codecs::io::Reader& reader, codecs::io::Writer& writer);

}  // namespace arkiv::backend::common
