// The records every legacy reader fills, the interface of an opened legacy archive, and the two
// callback interfaces through which the library reports progress and hands members to its caller.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "codecs/io.hpp"
#include "relic/error.hpp"

namespace relic {

// Seconds since 1970-01-01 00:00:00 UTC.
struct Time {
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
    auto operator<=>(const Time&) const = default;
};

struct Entry {
    std::optional<uint64_t> size;
    std::optional<uint64_t> packed_size;
    std::string name;  // "/"-separated inside the library; the adapter also accepts "\"
    std::optional<std::string> method;
    std::optional<std::string> link_target;
    std::optional<uint32_t> attributes;  // DOS/Windows bits
    std::optional<uint32_t> unix_mode;
    std::optional<uint32_t> crc32;
    std::optional<Time> mtime;
    bool is_dir = false;
    bool encrypted = false;
};

struct ArchiveInfo {
    std::optional<std::string> comment;
    std::string format_name;  // the reader's own label ("ACE", "Arj", "Z"); may be empty
    uint64_t physical_size = 0;
    uint32_t volume_count = 1;
    bool solid = false;
    bool names_encrypted = false;
};

// The caller's password for encrypted members, borrowed for the call; absent when there is none.
using PasswordBytes = std::optional<std::span<const uint8_t>>;

class Progress {
public:
    virtual ~Progress() = default;
    // False asks the reader to stop; it then fails with Cancelled.
    virtual bool keep_going() = 0;
    // Told the bytes just written to the sink; false stops the work with Cancelled.
    virtual bool advance(uint64_t bytes) = 0;
};

// A progress that never stops anything.
class GoOn final : public Progress {
public:
    bool keep_going() override { return true; }
    bool advance(uint64_t) override { return true; }
};

using WriterBox = std::unique_ptr<codecs::io::Writer>;

// Takes and drops everything: what a folder's extraction writes into when the sink wants no writer
// for it, so that a folder the reader found damaged still fails.
class NullWriter final : public codecs::io::Writer {
public:
    codecs::io::IoResult<void> write(std::span<const uint8_t>) override { return {}; }
    codecs::io::IoResult<void> write_zeros(uint64_t) override { return {}; }
};

class BatchSink {
public:
    virtual ~BatchSink() = default;
    // An error ends the batch; a null writer skips the entry.
    virtual codecs::io::IoResult<WriterBox> open_writer(size_t index) = 0;
    // The outcome of an entry that had a writer: its byte count or the error (lent for the call).
    virtual void finish_item(size_t index, const Result<uint64_t>& outcome) = 0;
    // Asked after each entry extracted without error; false ends the batch with Cancelled.
    virtual bool should_continue(uint64_t bytes) = 0;
    // Asked during the long copies and skips inside a member (every 256 KiB), so that a cancel does
    // not wait for a gigabyte-sized member or gap to end; false fails the member with Cancelled.
    virtual bool keep_going() { return true; }
};

class Archive {
public:
    virtual ~Archive() = default;
    virtual const ArchiveInfo& info() const = 0;
    // Fixed once the archive is open; an entry is addressed by its position here.
    virtual std::span<const Entry> entries() const = 0;
    // Writes the entry's whole content into sink through a util::ProgressWriter and gives the byte
    // count. An index past the end fails with index_out_of_range before anything is read.
    virtual Result<uint64_t> extract(size_t index, PasswordBytes password, codecs::io::Writer& sink,
                                     Progress& progress) = 0;
    // Extracts several entries through the sink. This default runs extract per index in the order
    // given; readers whose members share one stream replace it (util::extract_in_order). A folder
    // the sink wants no writer for is still extracted into a NullWriter: the reader may fail it (a
    // folder that contains itself), and that failure is the batch's.
    virtual Result<void> extract_batch(std::span<const size_t> indices, PasswordBytes password, BatchSink& sink);
};

// Unsupported "item index {} out of range".
Error index_out_of_range(size_t index);

// Reports one member's outcome to the sink as the default batch does: on success should_continue,
// then finish_item; on failure finish_item, and the error kept as the batch's first if none is yet.
// False when the sink asked the batch to end.
bool report_outcome(BatchSink& sink, size_t index, const Result<uint64_t>& outcome, std::optional<Error>& first);

// Gives an entry that holds no bytes (a folder, a link, an empty file) its writer, if the sink wants
// it, and finishes it with 0 bytes. Fails only when the sink cannot open the writer.
Result<void> finish_without_data(BatchSink& sink, size_t index);

// The batch's own progress for one member: never stops on a byte count, and asks the sink's
// keep_going during long loops.
class BatchProgress final : public Progress {
public:
    explicit BatchProgress(BatchSink& sink) : sink_(sink) {}
    bool keep_going() override { return sink_.keep_going(); }
    bool advance(uint64_t) override { return true; }

private:
    BatchSink& sink_;
};

}  // namespace relic
