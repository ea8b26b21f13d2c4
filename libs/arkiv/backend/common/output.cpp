#include "arkiv/backend/common/output.hpp"

#include "arkiv/backend/common/beneath.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace arkiv::backend::common {

using codecs::io::IoError;
using codecs::io::IoKind;
using codecs::io::IoResult;

ProgressHandles ProgressHandles::from(const OpContext& ctx) {
    return {std::make_shared<std::atomic<uint64_t>>(0), ctx.progress, ctx.control};
}

void ProgressHandles::advance(uint64_t n) const {
    if (!done) return;
    uint64_t total = done->fetch_add(n, std::memory_order_relaxed) + n;
    if (progress) progress->set_done(total);
}

OutputFile::OutputFile(WriteBudget budget, codecs::io::File file, std::filesystem::path path,
                       std::shared_ptr<const Beneath> root)
    : budget_(std::move(budget)), file_(std::move(file)), path_(std::move(path)), root_(std::move(root)) {}

namespace {

constexpr size_t MAX_WRITE = 2147483647;
constexpr size_t LINK_TARGET_CAP = 65536;
constexpr size_t COPY_STEP = 1048576;

std::unexpected<IoError> cancelled_io() { return codecs::io::io_fail(IoKind::Other, "operation cancelled"); }
std::unexpected<IoError> write_zero() { return codecs::io::io_fail(IoKind::Other, "failed to write whole buffer"); }

}  // namespace

IoResult<size_t> OutputFile::write_once(std::span<const uint8_t> data) {
    if (!file_.is_open()) return std::unexpected(IoError::from_errno(EBADF));
    size_t want = std::min(data.size(), MAX_WRITE);
    ssize_t n;
    do {
        n = ::write(file_.fd(), data.data(), want);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return std::unexpected(IoError::from_errno(errno));
    uint64_t total = budget_.written->fetch_add(uint64_t(n), std::memory_order_relaxed) + uint64_t(n);
    if (budget_.max_unpacked_size && total > *budget_.max_unpacked_size) {
        budget_.limit_hit->store(1, std::memory_order_relaxed);
        return codecs::io::io_fail(IoKind::Other, "unpacked size limit exceeded");
    }
    return size_t(n);
}

IoResult<void> OutputFile::write(std::span<const uint8_t> data) {
    while (!data.empty()) {
        auto n = write_once(data);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return write_zero();
        data = data.subspan(*n);
    }
    return {};
}

IoResult<void> OutputFile::write_zeros(uint64_t n) {
    if (!file_.is_open()) return std::unexpected(IoError::from_errno(EBADF));
    const uint64_t before = budget_.written->fetch_add(n, std::memory_order_relaxed);
    // A hostile run near 2^64 must not wrap the counter back under the limit.
    if (budget_.max_unpacked_size && (n > UINT64_MAX - before || before + n > *budget_.max_unpacked_size)) {
        budget_.limit_hit->store(1, std::memory_order_relaxed);
        return codecs::io::io_fail(IoKind::Other, "unpacked size limit exceeded");
    }
    auto skipped = file_.skip_as_hole(n);
    if (!skipped) return std::unexpected(skipped.error());
    if (*skipped) return {};
    // A descriptor that cannot seek gets the zeros written; they were counted above already.
    budget_.written->fetch_sub(n, std::memory_order_relaxed);
    return Writer::write_zeros(n);
}

void OutputFile::remove() {
    close();
    if (root_) root_->remove_file(path_);
}

EntryOutput::EntryOutput(State state, std::optional<std::filesystem::path> path, ProgressHandles handles)
    : state_(std::move(state)), path_(std::move(path)), handles_(std::move(handles)) {}

EntryOutput EntryOutput::discard_output(ProgressHandles handles) { return EntryOutput({}, {}, std::move(handles)); }

EntryOutput EntryOutput::count_output(ProgressHandles handles) {
    return EntryOutput(CountBytes{}, {}, std::move(handles));
}

EntryOutput EntryOutput::file_output(OutputFile file, size_t capacity, ProgressHandles handles) {
    auto path = file.path();
    return EntryOutput(BufferedFile{std::move(file), {}, std::max<size_t>(capacity, 1)}, std::move(path),
                       std::move(handles));
}

EntryOutput EntryOutput::link_target_output(std::filesystem::path path, ProgressHandles handles) {
    return EntryOutput(TargetBytes{}, std::move(path), std::move(handles));
}

EntryOutput::EntryOutput(EntryOutput&& other) noexcept
    : state_(std::move(other.state_)), path_(std::move(other.path_)), handles_(std::move(other.handles_)) {
    other.state_ = std::monostate{};
    other.path_.reset();
}

EntryOutput& EntryOutput::operator=(EntryOutput&& other) noexcept {
    if (this != &other) {
        close_file();
        state_ = std::move(other.state_);
        path_ = std::move(other.path_);
        handles_ = std::move(other.handles_);
        other.state_ = std::monostate{};
        other.path_.reset();
    }
    return *this;
}

EntryOutput::~EntryOutput() { close_file(); }

size_t EntryOutput::buffer_capacity(std::optional<uint64_t> declared_size) {
    if (!declared_size) return 8192;
    return size_t(std::clamp<uint64_t>(*declared_size, 8192, 1048576));
}

EntryOutput::Kind EntryOutput::kind() const { return Kind(state_.index()); }

uint64_t EntryOutput::counted() const {
    auto c = std::get_if<CountBytes>(&state_);
    return c ? c->count : 0;
}

std::span<const uint8_t> EntryOutput::link_target_bytes() const {
    auto t = std::get_if<TargetBytes>(&state_);
    return t ? std::span<const uint8_t>(t->bytes) : std::span<const uint8_t>();
}

namespace {

// Writes the buffered bytes; what could not be written stays buffered.
IoResult<void> drain(OutputFile& file, std::vector<uint8_t>& buffer, bool& faulted) {
    size_t done = 0;
    IoResult<void> result;
    while (done < buffer.size()) {
        auto n = file.write_once(std::span(buffer).subspan(done));
        if (!n) {
            result = std::unexpected(n.error());
            break;
        }
        if (*n == 0) {
            result = write_zero();
            break;
        }
        done += *n;
    }
    buffer.erase(buffer.begin(), buffer.begin() + ptrdiff_t(done));
    if (!result) faulted = true;
    return result;
}

}  // namespace

IoResult<size_t> EntryOutput::take(std::span<const uint8_t> data) {
    const size_t n = data.size();
    if (auto f = std::get_if<BufferedFile>(&state_)) {
        // Data that would fill an empty buffer whole goes straight to the file below: copying it
        // into the buffer first would only cost a copy (and the buffer, when nothing else comes).
        const auto buffer = [&] {
            if (f->buffer.capacity() < f->capacity) f->buffer.reserve(f->capacity);
            f->buffer.insert(f->buffer.end(), data.begin(), data.end());
            return n;
        };
        if (n < f->capacity - f->buffer.size()) return buffer();
        if (auto r = drain(f->file, f->buffer, f->faulted); !r) return std::unexpected(r.error());
        if (n < f->capacity) return buffer();
        auto n_written = f->file.write_once(data);
        if (!n_written) f->faulted = true;
        return n_written;
    }
    if (auto c = std::get_if<CountBytes>(&state_)) {
        c->count += n;
        return n;
    }
    if (auto t = std::get_if<TargetBytes>(&state_)) {
        // Past the cap the bytes are dropped, so a hostile entry cannot grow the buffer without end.
        if (t->bytes.size() < LINK_TARGET_CAP) t->bytes.insert(t->bytes.end(), data.begin(), data.end());
        return n;
    }
    return n;
}

IoResult<size_t> EntryOutput::write_some(std::span<const uint8_t> data) {
    auto taken = take(data);
    if (!taken) return taken;
    handles_.advance(*taken);
    if (handles_.control && !handles_.control->checkpoint()) return cancelled_io();
    return taken;
}

IoResult<void> EntryOutput::write(std::span<const uint8_t> data) {
    while (!data.empty()) {
        auto n = write_some(data);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return write_zero();
        data = data.subspan(*n);
    }
    return {};
}

IoResult<void> EntryOutput::write_zeros(uint64_t n) {
    if (n == 0) return {};
    if (auto f = std::get_if<BufferedFile>(&state_)) {
        if (auto r = drain(f->file, f->buffer, f->faulted); !r) return r;
        if (auto r = f->file.write_zeros(n); !r) {
            f->faulted = true;
            return r;
        }
    } else if (std::holds_alternative<TargetBytes>(state_)) {
        return Writer::write_zeros(n);
    } else if (auto c = std::get_if<CountBytes>(&state_)) {
        c->count += n;
    }
    handles_.advance(n);
    if (handles_.control && !handles_.control->checkpoint()) return cancelled_io();
    return {};
}

IoResult<void> EntryOutput::flush() {
    if (auto f = std::get_if<BufferedFile>(&state_)) return drain(f->file, f->buffer, f->faulted);
    return {};
}

void EntryOutput::close_file() {
    if (auto f = std::get_if<BufferedFile>(&state_)) {
        if (!f->buffer.empty() && !f->faulted) (void)drain(f->file, f->buffer, f->faulted);
        f->file.close();
        f->buffer = {};
    }
}

void EntryOutput::discard() {
    // A LinkTarget output has created nothing yet: whatever is at its path (a file the policy would
    // have replaced) is left alone.
    if (auto f = std::get_if<BufferedFile>(&state_)) f->file.remove();
    state_ = std::monostate{};
    path_.reset();
}

IoResult<void> SharedOutput::write(std::span<const uint8_t> data) {
    std::lock_guard lock(mutex_);
    if (!output_) return {};
    return output_->write(data);
}

IoResult<void> SharedOutput::write_zeros(uint64_t n) {
    std::lock_guard lock(mutex_);
    if (!output_) return {};
    return output_->write_zeros(n);
}

IoResult<void> SharedOutput::flush() {
    std::lock_guard lock(mutex_);
    if (!output_) return {};
    return output_->flush();
}

std::optional<EntryOutput> SharedOutput::take() {
    std::lock_guard lock(mutex_);
    auto out = std::move(output_);
    output_.reset();
    return out;
}

Result<uint64_t> copy(codecs::io::Reader& reader, codecs::io::Writer& writer, const OpContext& ctx,
                      uint64_t& running) {
    auto buffer = std::make_unique_for_overwrite<uint8_t[]>(COPY_STEP);
    uint64_t total = 0;
    for (;;) {
        auto n = reader.read({buffer.get(), COPY_STEP});
        if (!n) {
            if (n.error().kind() == IoKind::Interrupted) continue;
            return fail(Error::from_io(ctx, n.error()));
        }
        if (*n == 0) return total;
        if (auto w = writer.write({buffer.get(), *n}); !w) return fail(Error::from_io(ctx, w.error()));
        running += *n;
        ctx.progress->set_done(running);
        if (auto c = ctx.checkpoint(); !c) return fail(std::move(c.error()));
        total += *n;
    }
}

IoResult<uint64_t> copy_stream(codecs::io::Reader& reader, codecs::io::Writer& writer) {
    std::vector<uint8_t> buffer(COPY_STEP);
    uint64_t total = 0;
    for (;;) {
        auto n = reader.read(buffer);
        if (!n) {
            if (n.error().kind() == IoKind::Interrupted) continue;
            return std::unexpected(n.error());
        }
        if (*n == 0) return total;
        if (auto w = writer.write({buffer.data(), *n}); !w) return std::unexpected(w.error());
        total += *n;
    }
}

}  // namespace arkiv::backend::common
