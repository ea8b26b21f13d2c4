/*
 * Fetches a range of bytes for the quick view from whichever kind of source it has, and turns a
 * failed read into the result the view understands. read_source() picks the path: disk files and
 * window items go to thumbs::read_region(), while other archive entries are opened by
 * read_archive_entry() and read through read_stream(). Errors come back as IoError values, which
 * failed_page() sorts into a password request or a message.
 */
#include "vitrine/quickview/read_page.hpp"

#include "arkiv/archive.hpp"
#include "arkiv/error.hpp"
#include "vitrine/preview/loader.hpp"

namespace vitrine::quickview {

namespace {

using codecs::io::IoError;
using codecs::io::IoKind;
using Bytes = std::vector<uint8_t>;

// Cancelling is reported as an error, so a cancelled read cannot be mistaken for a short but
// complete one.
std::unexpected<IoError> cancelled() { return std::unexpected(IoError(IoKind::Interrupted, "cancelled")); }

// Skips `offset` bytes of the stream, then reads up to `wanted`, a chunk at a time.
std::expected<Bytes, IoError> read_stream(codecs::io::Reader& reader, uint64_t offset, uint64_t wanted,
                                          const thumbs::CancelFlag& cancel) {
    Bytes chunk(thumbs::READ_CHUNK);
    while (offset > 0) {
        if (cancel.is_set()) return cancelled();
        // A read may return less than asked, so the loop counts what really came. An offset of
        // 100000 asks for 65536 bytes first and, if all arrive, for 34464 next.
        auto got = reader.read(std::span(chunk).first(std::min<uint64_t>(offset, thumbs::READ_CHUNK)));
        if (!got) return std::unexpected(got.error());
        // The stream ended before the offset: that is a success with no bytes, not an error.
        if (*got == 0) return Bytes{};
        offset -= *got;
    }
    Bytes out;
    while (out.size() < wanted) {
        if (cancel.is_set()) return cancelled();
        size_t ask = static_cast<size_t>(std::min<uint64_t>(wanted - out.size(), thumbs::READ_CHUNK));
        size_t at = out.size();
        // Grows the buffer to read straight into it, then shrinks it to what arrived, so no
        // unfilled bytes remain at the end.
        out.resize(at + ask);
        auto got = reader.read(std::span(out).subspan(at, ask));
        if (!got) return std::unexpected(got.error());
        out.resize(at + *got);
        if (*got == 0) break;
    }
    return out;
}

// An entry of an archive the window does not hold open: opened with a context whose password
// question is answered once with the source's password.
std::expected<Bytes, IoError> read_archive_entry(const ArchiveEntrySource& entry, uint64_t offset, uint64_t wanted,
                                                 const thumbs::CancelFlag& cancel) {
    arkiv::OpContext ctx = arkiv::OpContext::create();
    // Ties the archive operations to the load's flag, since opening happens before read_stream()
    // makes its own checks.
    ctx.control = cancel.control();
    if (entry.password) ctx.prompter = std::make_shared<arkiv::PresetPassword>(*entry.password);
    // The archive is opened anew on every call and released on return; the result holds its own
    // copy of the bytes.
    auto archive = arkiv::open(entry.archive, ctx);
    if (!archive) return std::unexpected(archive.error().into_io());
    auto reader = archive->backend->open_entry(entry.index, ctx);
    if (!reader) return std::unexpected(reader.error().into_io());
    return read_stream(**reader, offset, wanted, cancel);
}

}  // namespace

std::expected<Bytes, IoError> read_source(const QuickViewSource& source, uint64_t offset, uint64_t wanted,
                                          const thumbs::CancelFlag& cancel) {
    if (const auto* disk = std::get_if<DiskSource>(&source))
        return thumbs::read_region(thumbs::DiskSource{disk->path}, offset, wanted, cancel);
    if (const auto* item = std::get_if<ItemSource>(&source))
        return thumbs::read_region(item->item, offset, wanted, cancel);
    // The last alternative is taken without a test; a new kind of source needs its own branch
    // above, or std::get throws here.
    return read_archive_entry(std::get<ArchiveEntrySource>(source), offset, wanted, cancel);
}

QuickViewPage failed_page(const IoError& error) {
    preview::PreviewResult result = preview::error_result(error);
    if (std::holds_alternative<preview::PasswordRequiredResult>(result)) return PagePasswordRequired{};
    // Anything but a password request must be an ErrorResult, as std::get throws for another
    // alternative.
    return PageFailed{std::get<preview::ErrorResult>(result).text};
}

}  // namespace vitrine::quickview
