/*
 * Adapts an opened legacy archive to the Backend interface. The constructor converts the whole
 * listing once, so later calls work from entries_ and its indices. Opening an entry either decodes
 * it into memory, asking for another password as long as the old one is refused, or starts a
 * producer that decodes into a pipe. Both ways take the mutex of SharedArchive, as batch
 * extraction does, because they drive the same archive object. The producer stamps its pipe writes
 * in pipe_write_since, which lets a waiting thread tell a stalled pipe from slow decoding.
 */
#include "arkiv/backend/relic/backend.hpp"

#include <algorithm>
#include <new>

#include "arkiv/backend/relic/buffered.hpp"
#include "arkiv/backend/relic/password_loop.hpp"
#include "arkiv/pipe.hpp"
#include "codecs/large_vector.hpp"
#include "codecs/utf8.hpp"
#include "relic/open.hpp"

namespace arkiv::backend::relic {

namespace {

// The steady clock keeps the age of a pipe write, as measured in SharedArchive::lock, from jumping
// when the wall clock is set.
int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The index is the entry's position in the legacy listing, the same number that is later handed
// back to the library's extract.
Entry convert(const ::relic::Entry& e, uint32_t index, const std::string& default_name) {
    Entry out;
    out.size = e.size;
    out.packed_size = e.packed_size;
    out.name = e.name;
    // Separators are unified and trailing ones dropped, so "dir\sub\" becomes "dir/sub". A name
    // made only of separators ends up empty and takes the default name.
    std::replace(out.name.begin(), out.name.end(), '\\', '/');
    while (!out.name.empty() && out.name.back() == '/') out.name.pop_back();
    if (out.name.empty()) out.name = default_name;
    out.method = e.method;
    out.link_target = e.link_target;
    out.attributes = e.attributes;
    out.unix_mode = e.unix_mode;
    out.crc32 = e.crc32;
    if (e.mtime) out.modified = Timestamp{e.mtime->seconds, e.mtime->nanoseconds};
    out.index = index;
    // No other bit is set here, which is why the batch code can read flags != 0 as "encrypted".
    out.flags = e.encrypted ? ENTRY_ENCRYPTED : 0;
    // The folder mark wins over a link. Otherwise a link target or the file type bits of the Unix
    // mode decide: 0xA1FF & 0xF000 is 0xA000, a symlink.
    if (e.is_dir) out.kind = EntryKind::Folder;
    else if (e.link_target || (e.unix_mode && (*e.unix_mode & 0xF000) == 0xA000)) out.kind = EntryKind::Symlink;
    return out;
}

// Marks the holder of the archive's mutex as waiting in a pipe write for as long as each write lasts.
class MarkedPipeWriter final : public codecs::io::Writer {
public:
    MarkedPipeWriter(PipeWriter& pipe, SharedArchive& archive) : pipe_(pipe), archive_(archive) {}
    codecs::io::IoResult<void> write(std::span<const uint8_t> data) override {
        // Stamped before the call that may block and cleared afterwards, on failure too. A stamp
        // left behind would make waiters report a busy archive while the holder is merely
        // decoding.
        archive_.pipe_write_since.store(steady_now_ns(), std::memory_order_release);
        auto r = pipe_.write(data);
        archive_.pipe_write_since.store(0, std::memory_order_release);
        return r;
    }

private:
    PipeWriter& pipe_;
    SharedArchive& archive_;
};

// The streaming producer: decodes one entry into the pipe under the archive's mutex.
Result<void> entry_worker(std::shared_ptr<SharedArchive> shared, size_t index, std::optional<Password> password,
                          OpContext ctx, PipeWriter& pipe) {
    // Held until the function returns, so the whole entry is decoded before another operation gets
    // the archive.
    auto lock = shared->lock();
    if (!lock) return fail(lock.error());
    MarkedPipeWriter out(pipe, *shared);
    ContextProgress progress(ctx);
    ::relic::PasswordBytes bytes;
    if (password) bytes = password->bytes();
    try {
        auto r = shared->archive->extract(index, bytes, out, progress);
        if (!r) return fail(Error::from_relic(r.error()));
    } catch (const std::bad_alloc&) {
        return fail(Error::limit_exceeded("codec memory"));
    }
    return {};
}

}  // namespace

// Waits in slices of 50 ms so that the stamp is read again between attempts. A write that began at
// 0 ms is reported at the first look from 2000 ms on. Each new write restarts the clock, and a
// holder outside a pipe write is waited for without limit. The mutex is not recursive, so a thread
// that already holds it must not call this.
Result<std::unique_lock<std::timed_mutex>> SharedArchive::lock() {
    std::unique_lock<std::timed_mutex> held(mutex, std::defer_lock);
    while (!held.try_lock_for(std::chrono::milliseconds(50))) {
        int64_t since = pipe_write_since.load(std::memory_order_acquire);
        if (since != 0 && steady_now_ns() - since >= std::chrono::nanoseconds(BUSY_AFTER).count())
            return fail(Error::backend("archive busy"));
    }
    return held;
}

Result<::relic::Result<void>> SharedArchive::extract_batch(std::span<const size_t> indices,
                                                           ::relic::PasswordBytes password, ::relic::BatchSink& sink) {
    try {
        // Stays locked while the sink's callbacks run, so a sink must not call anything that locks
        // the same archive again.
        auto held = lock();
        if (!held) return fail(held.error());
        return archive->extract_batch(indices, password, sink);
    } catch (const std::bad_alloc&) {
        return fail(Error::limit_exceeded("codec memory"));
    } catch (...) {
        return fail(Error::backend("entry decoder panicked"));
    }
}

// Walks the path and remembers the last real component: "x/backup.tar.gz" gives "backup.tar". A
// root or ".." forgets what came before, so "a/b/.." gives "data".
std::string default_entry_name(const std::filesystem::path& archive_path) {
    std::optional<std::string> last;
    for (const auto& part : archive_path) {
        const auto& text = part.native();
        if (text.empty() || text == ".") continue;
        if (text == ".." || part == archive_path.root_directory() || part == archive_path.root_name()) {
            last.reset();
            continue;
        }
        last = text;
    }
    if (!last) return "data";
    const std::string name = codecs::utf8_lossy(*last);
    size_t dot = name.rfind('.');
    // A leading dot is part of the name, not the start of an extension: ".cab" stays whole instead
    // of becoming empty.
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

RelicBackend::RelicBackend(std::unique_ptr<::relic::Archive> archive, std::string path, Format format,
                           std::optional<Format> inner, uint32_t volume_count, uint64_t packed_size)
    : path_(std::move(path)) {
    // Uses the member, since the path parameter has already been moved from.
    const std::string default_name = default_entry_name(path_);
    auto legacy_entries = archive->entries();
    codecs::reserve_large(entries_, legacy_entries.size());
    for (size_t i = 0; i < legacy_entries.size(); ++i)
        entries_.push_back(convert(legacy_entries[i], uint32_t(i), default_name));

    const ::relic::ArchiveInfo& legacy = archive->info();
    info_.label = path_;
    if (!legacy.format_name.empty()) info_.method = legacy.format_name;
    info_.comment = legacy.comment;
    info_.packed_size = packed_size != 0 ? packed_size : legacy.physical_size;
    info_.count_entries(entries_);
    // At least 1, even when both sources report 0 volumes.
    info_.volumes = std::max({volume_count, legacy.volume_count, uint32_t(1)});
    info_.solid = legacy.solid;
    info_.names_encrypted = legacy.names_encrypted;
    info_.format = format;
    info_.inner = inner;
    // Comes last because the listing and info above are read through the archive pointer, which is
    // given away here.
    archive_ = std::make_shared<SharedArchive>(std::move(archive));
}

Result<EntryStream> RelicBackend::open_entry(uint32_t index, const OpContext& ctx) {
    if (index >= entries_.size()) return fail(entry_index_out_of_range());
    const Entry& entry = entries_[index];
    PasswordLoop passwords(ctx, path_, password_);
    // Asks up front only when the entry is marked encrypted and no password is known yet.
    if (!passwords.password() && entry.encrypted()) {
        if (!passwords.ask(entry.name)) return fail(Error::password_required());
    }

    // An entry of exactly 0x2000000 bytes is still decoded in memory. A streamed entry gets a
    // single attempt, as its output may already have been read when an error appears, so the
    // password is stored before it has been proved.
    if (!entry.size || *entry.size > IN_MEMORY_LIMIT) {
        password_ = passwords.password();
        // The producer gets its own share of the archive and its own password and context, so it
        // does not depend on this backend staying alive.
        return spawn_entry_decoder([shared = archive_, index, password = password_, ctx](PipeWriter& pipe) mutable {
            return entry_worker(std::move(shared), index, std::move(password), std::move(ctx), pipe);
        });
    }

    for (;;) {
        // A fresh buffer for each attempt keeps the partial output of a refused password out of
        // the next one.
        codecs::io::VectorWriter buffer;
        buffer.bytes.reserve(size_t(*entry.size));
        ContextProgress progress(ctx);
        ::relic::Result<uint64_t> r = 0;
        try {
            // Released at the end of the try block, so the archive is not held while the password
            // question below waits for its answer.
            auto lock = archive_->lock();
            if (!lock) return fail(lock.error());
            r = archive_->archive->extract(index, passwords.bytes(), buffer, progress);
        } catch (const std::bad_alloc&) {
            return fail(Error::limit_exceeded("codec memory"));
        } catch (...) {
            return fail(Error::backend("entry decoder panicked"));
        }
        if (r) {
            // Remembered only after a successful decode, so a refused password is not offered to
            // later calls.
            password_ = passwords.password();
            return EntryStream(std::make_unique<codecs::io::OwnedMemoryReader>(std::move(buffer.bytes)));
        }
        if (!is_password_error(r.error())) return fail(Error::from_relic(r.error()));
        if (!passwords.ask(entry.name)) return fail(passwords.give_up());
    }
}

std::unique_ptr<RelicBackend> open(std::unique_ptr<::relic::Archive> archive, std::string path, Format format,
                                   std::optional<Format> inner, uint32_t volume_count, uint64_t packed_size) {
    return std::make_unique<RelicBackend>(std::move(archive), std::move(path), format, inner, volume_count,
                                          packed_size);
}

Result<std::unique_ptr<Backend>> open(const ArchiveSource& source, const Detection& d, const OpContext& ctx) {
    if (auto c = ctx.checkpoint(); !c) return fail(c.error());
    auto reader = source.open_reader();
    if (!reader) return fail(Error::io(reader.error()));
    // The reader number in the format table is cast straight to the library's Kind, so the two
    // numberings must agree.
    const auto kind = ::relic::Kind(info(d.format).reader);
    auto legacy = ::relic::open(kind, std::make_unique<BufferedSeekReader>(std::move(*reader)));
    if (!legacy) return fail(Error::from_relic(legacy.error()));
    return std::unique_ptr<Backend>(open(std::move(*legacy), source.opened_path().string(), d.format, d.inner,
                                         source.volume_count(), source.size()));
}

}  // namespace arkiv::backend::relic
