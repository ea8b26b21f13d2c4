// Byte streams shared by every library and the self-extractor: the I/O error, readers, writers and
// seekable sources, plus files opened with the retry and no-follow rules every caller needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace codecs::io {

enum class IoKind : uint8_t {
    NotFound,
    PermissionDenied,
    AlreadyExists,
    InvalidInput,
    InvalidData,
    UnexpectedEof,
    Interrupted,
    OutOfMemory,
    Unsupported,
    Other,
};

// An error from a higher layer carried through a byte stream (an archive error inside an entry pipe,
// a codec error inside a decoder's read). The carrier only needs its text; the owner downcasts.
class ErrorPayload {
public:
    virtual ~ErrorPayload() = default;
    virtual std::string display() const = 0;
};

class IoError {
public:
    IoError() = default;
    IoError(IoKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    // The errno of a failed system call: "No such file or directory (os error 2)".
    static IoError from_errno(int err);
    // Kind Other carrying a higher layer's error; displays as that error.
    static IoError wrap(std::shared_ptr<const ErrorPayload> payload);
    // The same with another kind, so that callers mapping by kind (out of memory, invalid data) see it.
    static IoError wrap(IoKind kind, std::shared_ptr<const ErrorPayload> payload);

    IoKind kind() const { return kind_; }
    int os_error() const { return errno_; }
    const std::shared_ptr<const ErrorPayload>& payload() const { return payload_; }
    std::string display() const;

private:
    IoKind kind_ = IoKind::Other;
    int errno_ = 0;
    std::string message_;
    std::shared_ptr<const ErrorPayload> payload_;
};

template <class T>
using IoResult = std::expected<T, IoError>;

inline std::unexpected<IoError> io_fail(IoKind kind, std::string message) {
    return std::unexpected(IoError(kind, std::move(message)));
}

// A decoder's failure that came with data from the same step: the data is handed on first and the
// failure with every later read, so a consumer keeps each byte the stream gave before it broke (a tar
// inside a stream whose trailer is damaged still yields its complete members).
class HeldError {
public:
    bool held() const { return error_.has_value(); }
    std::unexpected<IoError> release() const { return std::unexpected(*error_); }
    // produced bytes, keeping e for the next read; e at once when nothing was produced.
    IoResult<size_t> after(size_t produced, IoError e) {
        error_ = std::move(e);
        if (produced) return produced;
        return release();
    }

private:
    std::optional<IoError> error_;
};

class Reader {
public:
    virtual ~Reader() = default;
    // Reads at most out.size() bytes; 0 means the end of the stream (never for an empty span).
    virtual IoResult<size_t> read(std::span<uint8_t> out) = 0;
};

enum class Whence : uint8_t { Start, Current, End };

class SeekReader : public Reader {
public:
    // Gives the new position. A position before the start fails with InvalidInput and leaves the
    // position unchanged; positions past the end are allowed and read as the end.
    virtual IoResult<uint64_t> seek(int64_t offset, Whence whence) = 0;
    virtual IoResult<uint64_t> size() = 0;
    IoResult<uint64_t> position() { return seek(0, Whence::Current); }
    // As read, without reading ahead: for data read once whose neighbours are not read next, where
    // filling a read-ahead buffer would read and copy far more than is asked. Readers that read
    // nothing ahead keep the default.
    virtual IoResult<size_t> read_without_readahead(std::span<uint8_t> out) { return read(out); }

    // A run of bytes from a position on: bytes the reader keeps, or an unallocated area (a hole of a
    // sparse disk) that reads as zeros without being stored, which a copy may hand on as a zero run
    // instead of reading it.
    struct Extent {
        uint64_t length = 0;
        bool zeros = false;
    };
    // The run at pos, at most limit bytes; it may end early, the next call going on from there.
    // Readers that know of no holes keep the default: everything stored.
    virtual IoResult<Extent> extent_at(uint64_t pos, uint64_t limit) {
        (void)pos;
        return Extent{limit, false};
    }
};

class Writer {
public:
    virtual ~Writer() = default;
    // Writes all of data or fails.
    virtual IoResult<void> write(std::span<const uint8_t> data) = 0;
    virtual IoResult<void> flush() { return {}; }
    // Writes n zero bytes. Writers that can leave a hole instead (a file on disk) do so; the rest
    // keep the default, which writes the zeros.
    virtual IoResult<void> write_zeros(uint64_t n);
};

// Fills out completely; fewer bytes at the end of the stream give UnexpectedEof.
IoResult<void> read_exact(Reader& r, std::span<uint8_t> out);
// Reads until out is full or the stream ends; gives the count read.
IoResult<size_t> read_full(Reader& r, std::span<uint8_t> out);
// Copies the whole of src into dst; gives the byte count.
IoResult<uint64_t> copy_all(Reader& src, Writer& dst);

// A reader over bytes in memory, seekable.
class MemoryReader : public SeekReader {
public:
    explicit MemoryReader(std::span<const uint8_t> data) : data_(data) {}
    IoResult<size_t> read(std::span<uint8_t> out) override;
    IoResult<uint64_t> seek(int64_t offset, Whence whence) override;
    IoResult<uint64_t> size() override { return data_.size(); }

private:
    std::span<const uint8_t> data_;
    uint64_t pos_ = 0;
};

// A reader that owns its bytes.
class OwnedMemoryReader : public SeekReader {
public:
    explicit OwnedMemoryReader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    OwnedMemoryReader(const OwnedMemoryReader&) = delete;
    OwnedMemoryReader& operator=(const OwnedMemoryReader&) = delete;
    IoResult<size_t> read(std::span<uint8_t> out) override { return inner_.read(out); }
    IoResult<uint64_t> seek(int64_t offset, Whence whence) override { return inner_.seek(offset, whence); }
    IoResult<uint64_t> size() override { return bytes_.size(); }

private:
    std::vector<uint8_t> bytes_;
    MemoryReader inner_{bytes_};
};

class VectorWriter : public Writer {
public:
    IoResult<void> write(std::span<const uint8_t> data) override {
        bytes.insert(bytes.end(), data.begin(), data.end());
        return {};
    }
    std::vector<uint8_t> bytes;
};

// Counts and discards; used by test runs.
class CountingWriter : public Writer {
public:
    IoResult<void> write(std::span<const uint8_t> data) override {
        count += data.size();
        return {};
    }
    IoResult<void> write_zeros(uint64_t n) override {
        count += n;
        return {};
    }
    uint64_t count = 0;
};

// An open file descriptor. Reads and writes retry EINTR; positional reads leave no shared offset,
// so one File can serve several readers at once.
class File {
public:
    File() = default;
    explicit File(int fd) : fd_(fd) {}
    File(File&& other) noexcept : fd_(other.release()) {}
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // Opens read-only, following links (the user named the file).
    static IoResult<File> open_read(const std::string& path);
    // O_RDWR|O_CREAT|O_TRUNC with mode.
    static IoResult<File> create(const std::string& path, unsigned mode = 0644);

    int fd() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

    IoResult<size_t> read(std::span<uint8_t> out);
    IoResult<size_t> pread(std::span<uint8_t> out, uint64_t offset) const;
    // Fills out from offset; an end of file before that is UnexpectedEof.
    IoResult<void> pread_exact(std::span<uint8_t> out, uint64_t offset) const;
    IoResult<void> write_all(std::span<const uint8_t> data);
    // Moves the file offset n bytes on, leaving a hole that reads as zeros, and extends the file
    // to the new offset so that a hole at the end counts. False, with nothing changed, when the
    // descriptor cannot seek (a pipe): the caller writes the zeros instead.
    IoResult<bool> skip_as_hole(uint64_t n);
    IoResult<uint64_t> size() const;

private:
    int fd_ = -1;
};

// A seekable reader over a shared File, reading with pread at its own position.
class FileReader : public SeekReader {
public:
    explicit FileReader(std::shared_ptr<const File> file) : file_(std::move(file)) {}
    static IoResult<std::unique_ptr<FileReader>> open(const std::string& path);
    IoResult<size_t> read(std::span<uint8_t> out) override;
    IoResult<uint64_t> seek(int64_t offset, Whence whence) override;
    IoResult<uint64_t> size() override { return file_->size(); }

private:
    std::shared_ptr<const File> file_;
    uint64_t pos_ = 0;
};

class FileWriter : public Writer {
public:
    explicit FileWriter(File file) : file_(std::move(file)) {}
    IoResult<void> write(std::span<const uint8_t> data) override { return file_.write_all(data); }
    // A hole where the file can seek.
    IoResult<void> write_zeros(uint64_t n) override;
    File& file() { return file_; }

private:
    File file_;
};

// Seek arithmetic shared by every seekable source: the new position or InvalidInput.
IoResult<uint64_t> resolve_seek(uint64_t pos, uint64_t size, int64_t offset, Whence whence);

}  // namespace codecs::io
