/*
 * Presents a cpio archive held in a decoded stream as an archive backend. One pass over the stream
 * builds the entry list; later opens, extractions and tests decode the stream again from its start
 * and walk forward to the records they want. The walker parses headers and is also the reader of
 * the current record's data, and whatever of that data stays unread is skipped on its next step.
 * Records that are not listed still count, so each entry keeps the ordinal of its record and later
 * passes find it by that number.
 */
#include "arkiv/backend/stream/cpio.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "arkiv/backend/common/sink.hpp"
#include "arkiv/backend/tar/backend.hpp"
#include "arkiv/backend/tar/names.hpp"
#include "codecs/bytes.hpp"
#include "codecs/utf8.hpp"

namespace arkiv::backend::stream {

using codecs::io::IoKind;
using codecs::io::IoResult;
using codecs::io::io_fail;

namespace {

constexpr size_t BUFFER_SIZE = 1 << 20;
// This and the next limit bound sizes taken from headers before a string of that size is
// allocated.
constexpr uint64_t MAX_NAME = 1 << 16;
constexpr uint64_t MAX_LINK_TARGET = 1 << 16;
constexpr uint64_t CHECKPOINT_EVERY = 256;

std::unexpected<codecs::io::IoError> corrupt() { return io_fail(IoKind::InvalidData, "invalid cpio header"); }

// What the backend needs from a header, whichever variant it came from. The name is as stored, cut
// at its first NUL; size counts the data bytes without padding.
struct CpioRecord {
    std::string name;
    uint32_t mode = 0;
    int64_t mtime = 0;
    uint64_t size = 0;
};

// Walks the records of a cpio stream; the data of the current one is read through data().
class CpioWalker final : public codecs::io::Reader {
public:
    explicit CpioWalker(std::unique_ptr<codecs::io::Reader> input) : input_(std::move(input)), buffer_(BUFFER_SIZE) {}

    // The next record, or none after the trailer.
    IoResult<const CpioRecord*> next() {
        // The trailer is remembered, so calls after it keep returning none and read no further.
        if (ended_) return nullptr;
        // Moves past what the caller left, so a record may be read fully, partly or not at all.
        // With 100 data bytes, 30 of them read and 2 bytes of padding, 72 are skipped here.
        if (auto r = skip(left_ + pad_); !r) return std::unexpected(r.error());
        left_ = pad_ = 0;
        uint8_t magic[6];
        // Only two bytes at first, because the binary magic is no longer than that; the text
        // variants take four more below. A stream that ends here without a trailer fails as
        // truncated.
        if (auto r = exact({magic, 2}); !r) return std::unexpected(r.error());
        uint64_t name_size = 0;
        uint32_t align = 1;
        if ((magic[0] == 0xC7 && magic[1] == 0x71) || (magic[0] == 0x71 && magic[1] == 0xC7)) {
            // The magic is one 16-bit number, so the order of its two bytes gives the byte order
            // of all the other words.
            bool little = magic[0] == 0xC7;
            uint8_t h[24];
            if (auto r = exact(h); !r) return std::unexpected(r.error());
            auto word = [&](int i) { return uint32_t(little ? codecs::le16(h + 2 * i) : codecs::be16(h + 2 * i)); };
            // Words after the magic: dev ino mode uid gid nlink rdev mtime(2) namesize filesize(2).
            cur_.mode = word(2);
            // 32-bit values have their high word first in either byte order: size words 1 and 2
            // mean 65538.
            cur_.mtime = int64_t(uint64_t(word(7)) << 16 | word(8));
            name_size = word(9);
            cur_.size = uint64_t(word(10)) << 16 | word(11);
            align = 2;
            // Magic and header together, 2 + 24 bytes. Each variant sets this so that the padding
            // after the name can be computed from the start of the record.
            consumed_ = 26;
        } else {
            if (auto r = exact({magic + 2, 4}); !r) return std::unexpected(r.error());
            if (std::memcmp(magic, "070707", 6) == 0) {
                char h[70];
                if (auto r = exact({reinterpret_cast<uint8_t*>(h), sizeof h}); !r) return std::unexpected(r.error());
                // Offsets count from the end of the six-byte magic.
                auto octal = [&](size_t at, size_t n) -> std::optional<uint64_t> { return number({h + at, n}, 8); };
                auto mode = octal(12, 6), mtime = octal(42, 11), names = octal(53, 6), size = octal(59, 11);
                if (!mode || !mtime || !names || !size) return corrupt();
                cur_.mode = uint32_t(*mode), cur_.mtime = int64_t(*mtime), name_size = *names, cur_.size = *size;
                consumed_ = 76;
            } else if (std::memcmp(magic, "070701", 6) == 0 || std::memcmp(magic, "070702", 6) == 0) {
                char h[104];
                if (auto r = exact({reinterpret_cast<uint8_t*>(h), sizeof h}); !r) return std::unexpected(r.error());
                // Each field is eight hex digits, so field 6, the size, starts at h + 48. Both
                // magics share this layout.
                auto hex = [&](size_t field) { return number({h + 8 * field, 8}, 16); };
                auto mode = hex(1), mtime = hex(5), size = hex(6), names = hex(11);
                if (!mode || !mtime || !size || !names) return corrupt();
                cur_.mode = uint32_t(*mode), cur_.mtime = int64_t(*mtime), cur_.size = *size, name_size = *names;
                align = 4;
                consumed_ = 110;
            } else {
                return corrupt();
            }
        }
        // The stored length includes the terminating NUL, so even an empty name has length 1.
        if (name_size == 0 || name_size > MAX_NAME) return corrupt();
        std::string name(size_t(name_size), '\0');
        if (auto r = exact({reinterpret_cast<uint8_t*>(name.data()), name.size()}); !r) return std::unexpected(r.error());
        // Drops the terminator and anything after it; the comparison with the trailer name below
        // would fail with the NUL still attached.
        name.resize(std::strlen(name.c_str()));
        consumed_ += name_size;
        // Header and name are padded together. With align 4, a 110-byte header and a 5-byte name
        // make 115, so one byte is skipped; with align 1 the result is always 0.
        if (auto r = skip((align - consumed_ % align) % align); !r) return std::unexpected(r.error());
        if (name == "TRAILER!!!") {
            ended_ = true;
            return nullptr;
        }
        cur_.name = std::move(name);
        left_ = cur_.size;
        // The data is padded on its own: 5 bytes with align 4 leave 3 to skip, 8 bytes leave none.
        pad_ = (align - cur_.size % align) % align;
        ++count_;
        return &cur_;
    }

    // Records returned so far, without the trailer; the current record's ordinal is therefore
    // count() - 1.
    uint64_t count() const { return count_; }

    // The current record's data.
    IoResult<size_t> read(std::span<uint8_t> out) override {
        // Zero at the end of the record's data makes each record look like a stream of its own, so
        // a consumer cannot run into the next header.
        if (left_ == 0 || out.empty()) return 0;
        auto got = some(out.first(size_t(std::min<uint64_t>(out.size(), left_))));
        if (!got) return got;
        if (*got == 0) return io_fail(IoKind::UnexpectedEof, "truncated cpio archive");
        left_ -= *got;
        return got;
    }

private:
    // Parses a fixed-width field in which every character must be a digit of the base; a space or
    // NUL gives none. The widest fields used, 11 octal or 8 hex digits, take 33 and 32 bits, so
    // the value cannot overflow.
    static std::optional<uint64_t> number(std::string_view s, int base) {
        uint64_t v = 0;
        for (char c : s) {
            int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 99;
            if (d >= base) return std::nullopt;
            v = v * uint64_t(base) + uint64_t(d);
        }
        return v;
    }

    // Hands out buffered bytes and refills only when the buffer is empty, so it may return fewer
    // than asked. Zero for a non-empty request means the input has ended.
    IoResult<size_t> some(std::span<uint8_t> out) {
        if (pos_ == len_) {
            auto got = input_->read(buffer_);
            if (!got) return got;
            pos_ = 0;
            len_ = *got;
            if (len_ == 0) return 0;
        }
        size_t n = std::min(out.size(), len_ - pos_);
        std::memcpy(out.data(), buffer_.data() + pos_, n);
        pos_ += n;
        return n;
    }

    IoResult<void> exact(std::span<uint8_t> out) {
        for (size_t done = 0; done < out.size();) {
            auto got = some(out.subspan(done));
            if (!got) return std::unexpected(got.error());
            if (*got == 0) return io_fail(IoKind::UnexpectedEof, "truncated cpio archive");
            done += *got;
        }
        return {};
    }

    // The input is a plain forward reader, so skipping means reading and discarding. Running out
    // of input on the way is an error, which catches data cut short even when nobody reads it.
    IoResult<void> skip(uint64_t n) {
        uint8_t scratch[4096];
        while (n > 0) {
            size_t want = size_t(std::min<uint64_t>(n, sizeof scratch));
            if (auto r = exact({scratch, want}); !r) return r;
            n -= want;
        }
        return {};
    }

    std::unique_ptr<codecs::io::Reader> input_;
    std::vector<uint8_t> buffer_;
    // The unread part of buffer_ is [pos_, len_).
    size_t pos_ = 0, len_ = 0;
    // Overwritten by each next(), so the pointer it returned earlier then shows the new record.
    CpioRecord cur_;
    // left_ and pad_ are the data and padding still ahead in the current record; consumed_ is the
    // length of its header and name.
    uint64_t left_ = 0, pad_ = 0, consumed_ = 0, count_ = 0;
    bool ended_ = false;
};

// Malformed headers and invalid compressed data both arrive as InvalidData and are reported as a
// corrupt archive; other kinds go through the context's own mapping.
Error walk_error(const OpContext& ctx, const codecs::io::IoError& e) {
    if (e.kind() == IoKind::InvalidData) return Error::corrupt(e.display());
    return Error::from_io(ctx, e);
}

// entries_ and ordinals_ run in parallel and are filled by list(), which has to succeed before the
// other methods are used. Each operation opens its own walker, so no read position is shared
// between them.
class CpioBackend final : public Backend {
public:
    CpioBackend(StreamSource source) : source_(std::move(source)) {}

    Result<void> list(const std::string& path, uint32_t volumes, uint64_t packed) {
        const OpContext& ctx = source_.context();
        auto input = source_.open();
        if (!input) return fail(input.error());
        CpioWalker walker(std::move(*input));
        for (;;) {
            if (walker.count() % CHECKPOINT_EVERY == 0) {
                if (auto r = ctx.checkpoint(); !r) return r;
            }
            auto rec = walker.next();
            if (!rec) return fail(walk_error(ctx, rec.error()));
            if (!*rec) break;
            const CpioRecord& r = **rec;
            Entry e;
            // Devices, pipes and other types are left out of the listing, though the walker has
            // already counted them.
            uint32_t type = r.mode & S_IFMT;
            if (type == S_IFDIR) e.kind = EntryKind::Folder;
            else if (type == S_IFLNK) e.kind = EntryKind::Symlink;
            else if (type == S_IFREG) e.kind = EntryKind::File;
            else continue;
            e.name = tar::normalize_name(r.name);
            // find(1) lists the archive's own root as ".".
            if (e.name.empty() || e.name == ".") continue;
            if (e.kind == EntryKind::Symlink) {
                // A link's target is stored as the record's data, so its length is checked before
                // the string is allocated.
                if (r.size > MAX_LINK_TARGET) return fail(Error::corrupt("invalid cpio header"));
                std::string target(size_t(r.size), '\0');
                if (auto rd = codecs::io::read_exact(walker, {reinterpret_cast<uint8_t*>(target.data()), target.size()}); !rd)
                    return fail(walk_error(ctx, rd.error()));
                e.link_target = codecs::utf8_lossy(target);
            }
            e.size = e.kind == EntryKind::File ? r.size : 0;
            e.packed_size = r.size;
            e.unix_mode = r.mode;
            e.modified = Timestamp{r.mtime, 0};
            e.index = uint32_t(entries_.size());
            entries_.push_back(std::move(e));
            // Keeps the position among all records. For ".", a file, a pipe and another file, the
            // two entries get ordinals 1 and 3.
            ordinals_.push_back(walker.count() - 1);
        }
        info_.label = path;
        info_.packed_size = packed;
        info_.volumes = volumes;
        info_.format = Format::Cpio;
        info_.count_entries(entries_);
        return {};
    }

    const ArchiveInfo& info() const override { return info_; }
    std::span<const Entry> entries() const override { return entries_; }

    // The returned stream is the walker itself, stopped at the entry's record; it owns its decoder
    // and ends after that record's data.
    Result<EntryStream> open_entry(uint32_t index, const OpContext& ctx) override {
        if (index >= entries_.size()) return fail(entry_index_out_of_range());
        if (auto r = ctx.checkpoint(); !r) return fail(r.error());
        auto walker = walk_to(ordinals_[index]);
        if (!walker) return fail(walker.error());
        return std::move(*walker);
    }

    Result<ExtractSummary> extract(const ExtractRequest& request, const OpContext& ctx) override {
        std::error_code ec;
        std::filesystem::create_directories(request.destination, ec);
        if (ec) return fail(Error::io(codecs::io::IoError::from_errno(ec.value())));
        auto run = common::Extraction::create(request, ctx, info_.packed_size);
        if (auto r = run_entries(request.selection, run); !r) return fail(r.error());
        return run.finish();
    }

    Result<TestSummary> test(const std::optional<std::vector<uint32_t>>& selection, const OpContext& ctx) override {
        auto run = common::Extraction::create_test(ctx);
        if (auto r = run_entries(selection, run); !r) return fail(r.error());
        return run.test_summary();
    }

private:
    // Decodes from the start, so the cost grows with the entry's position in the archive.
    Result<std::unique_ptr<CpioWalker>> walk_to(uint64_t ordinal) {
        auto input = source_.open();
        if (!input) return fail(input.error());
        auto walker = std::make_unique<CpioWalker>(std::move(*input));
        for (;;) {
            auto rec = walker->next();
            if (!rec) return fail(walk_error(source_.context(), rec.error()));
            // The ordinal came from the listing, so reaching the trailer first means the stream
            // now holds fewer records.
            if (!*rec) return fail(Error::unexpected_end());
            if (walker->count() - 1 == ordinal) return walker;
        }
    }

    // Serves extraction and testing in one pass over the stream, however many entries are
    // selected. This works because ordinals_ rises with the entry index, so the wanted records
    // come in order.
    Result<void> run_entries(const std::optional<std::vector<uint32_t>>& selection, common::Extraction& run) {
        std::vector<bool> wanted = common::expand_selection(selection, entries_);
        uint64_t total = 0;
        // An index past the end stands for "nothing wanted"; otherwise this becomes the last
        // wanted entry, after which the walk stops.
        size_t last = entries_.size();
        for (size_t i = 0; i < entries_.size(); ++i)
            if (wanted[i]) total += entries_[i].size.value_or(0), last = i;
        run.context().progress->set_total(total);
        if (last == entries_.size()) return {};
        auto input = source_.open();
        if (!input) return fail(input.error());
        CpioWalker walker(std::move(*input));
        size_t next = 0;
        while (!wanted[next]) ++next;
        while (next <= last) {
            auto rec = walker.next();
            if (!rec) return fail(walk_error(run.context(), rec.error()));
            if (!*rec) return fail(Error::unexpected_end());
            // Unwanted and unlisted records are passed over; the following next() skips their
            // data.
            if (walker.count() - 1 != ordinals_[next]) continue;
            const Entry& entry = entries_[next];
            auto out = run.begin_entry(entry);
            if (!out) return fail(out.error());
            tar::CopyOutcome outcome;
            // Data not copied here stays in the walker and is skipped by its next step. Such
            // entries still go through finish_entry, with a default outcome.
            if (!out->is_discard() && entry.kind == EntryKind::File) outcome = tar::copy_data(walker, *out, entry.size);
            if (auto r = tar::finish_entry(run, entry, std::move(*out), outcome); !r) return r;
            ++next;
            while (next <= last && !wanted[next]) ++next;
        }
        return {};
    }

    StreamSource source_;
    ArchiveInfo info_;
    std::vector<Entry> entries_;
    std::vector<uint64_t> ordinals_;
};

}  // namespace

// Lists the whole archive before returning, so a damaged header or a truncated stream fails here
// and no backend is handed out.
Result<std::unique_ptr<Backend>> open_cpio(const StreamSource& source, const std::string& path, uint32_t volumes,
                                           uint64_t packed_size) {
    auto cpio = std::make_unique<CpioBackend>(source);
    if (auto r = cpio->list(path, volumes, packed_size); !r) return fail(r.error());
    return std::unique_ptr<Backend>(std::move(cpio));
}

}  // namespace arkiv::backend::stream
