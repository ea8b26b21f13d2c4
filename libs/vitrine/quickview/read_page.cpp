#include "vitrine/quickview/read_page.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "arkiv/archive.hpp"
#include "arkiv/error.hpp"

namespace vitrine::quickview {

namespace {

using codecs::io::IoError;
using codecs::io::IoKind;
using Bytes = std::vector<uint8_t>;

std::unexpected<IoError> cancelled() { return std::unexpected(IoError(IoKind::Interrupted, "cancelled")); }

arkiv::OpContext context_with(const std::optional<arkiv::Password>& password) {
    arkiv::OpContext ctx = arkiv::OpContext::create();
    if (password) ctx.prompter = std::make_shared<arkiv::PresetPassword>(*password);
    return ctx;
}

// Skips `offset` bytes of the stream, then reads up to `wanted`.
std::expected<Bytes, IoError> read_stream(codecs::io::Reader& reader, uint64_t offset, uint64_t wanted,
                                          const std::atomic<bool>& cancel) {
    Bytes chunk(READ_CHUNK);
    while (offset > 0) {
        if (cancel.load()) return cancelled();
        auto got = reader.read(std::span(chunk).first(std::min<uint64_t>(offset, READ_CHUNK)));
        if (!got) return std::unexpected(got.error());
        if (*got == 0) return Bytes{};
        offset -= *got;
    }
    Bytes out;
    while (out.size() < wanted) {
        if (cancel.load()) return cancelled();
        size_t ask = static_cast<size_t>(std::min<uint64_t>(wanted - out.size(), READ_CHUNK));
        size_t at = out.size();
        out.resize(at + ask);
        auto got = reader.read(std::span(out).subspan(at, ask));
        if (!got) return std::unexpected(got.error());
        out.resize(at + *got);
        if (*got == 0) break;
    }
    return out;
}

std::expected<Bytes, IoError> read_disk(const std::filesystem::path& path, uint64_t offset, uint64_t wanted,
                                        const std::atomic<bool>& cancel) {
    // O_NONBLOCK: a FIFO put in the file's place does not hold the thread at open.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(IoError::from_errno(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(IoError(IoKind::InvalidInput, "not a regular file"));
    }
    Bytes out;
    uint64_t size = static_cast<uint64_t>(st.st_size);
    if (offset < size) out.reserve(static_cast<size_t>(std::min(wanted, size - offset)));
    while (out.size() < wanted) {
        if (cancel.load()) {
            ::close(fd);
            return cancelled();
        }
        size_t ask = static_cast<size_t>(std::min<uint64_t>(wanted - out.size(), READ_CHUNK));
        size_t at = out.size();
        out.resize(at + ask);
        ssize_t got = ::pread(fd, out.data() + at, ask, static_cast<off_t>(offset + at));
        if (got < 0 && errno == EINTR) {
            out.resize(at);
            continue;
        }
        if (got < 0) {
            int err = errno;
            ::close(fd);
            return std::unexpected(IoError::from_errno(err));
        }
        out.resize(at + static_cast<size_t>(got));
        if (got == 0) break;
    }
    ::close(fd);
    return out;
}

std::expected<Bytes, IoError> read_entry(arkiv::Archive& archive, uint32_t index,
                                         const std::optional<arkiv::Password>& password, uint64_t offset,
                                         uint64_t wanted, const std::atomic<bool>& cancel) {
    arkiv::OpContext ctx = context_with(password);
    auto reader = archive.backend->open_entry(index, ctx);
    if (!reader) return std::unexpected(reader.error().into_io());
    return read_stream(**reader, offset, wanted, cancel);
}

}  // namespace

std::expected<Bytes, IoError> read_source(const QuickViewSource& source, uint64_t offset, uint64_t wanted,
                                          const std::atomic<bool>& cancel) {
    if (const auto* disk = std::get_if<DiskSource>(&source)) return read_disk(disk->path, offset, wanted, cancel);
    if (const auto* open = std::get_if<OpenEntrySource>(&source)) {
        if (!open->archive) return std::unexpected(IoError(IoKind::InvalidInput, "no archive"));
        std::lock_guard lock(open->archive->mutex);
        return read_entry(open->archive->archive, open->index, open->password, offset, wanted, cancel);
    }
    const auto& entry = std::get<ArchiveEntrySource>(source);
    arkiv::OpContext ctx = context_with(entry.password);
    auto archive = arkiv::open(entry.archive, ctx);
    if (!archive) return std::unexpected(archive.error().into_io());
    return read_entry(*archive, entry.index, entry.password, offset, wanted, cancel);
}

QuickViewPage failed_page(const IoError& error) {
    if (const arkiv::Error* carried = arkiv::Error::carried_by(error)) {
        if (carried->tag() == arkiv::Error::Tag::PasswordRequired || carried->tag() == arkiv::Error::Tag::WrongPassword)
            return PagePasswordRequired{};
        return PageFailed{carried->display()};
    }
    return PageFailed{error.display()};
}

}  // namespace vitrine::quickview
