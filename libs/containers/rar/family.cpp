/*
 * Leads from a path to an open RAR archive: a Source gives access by offset, find_signature
 * searches its beginning, and open picks the implementation for the family found. open_path runs
 * these steps in that order. The signature's offset travels along because an archive may begin
 * after other data, such as a self-extracting stub. Both kinds of source take their size once,
 * when made, and answer reads at or past it with 0 bytes.
 */
#include "containers/rar/family.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "containers/rar/rar5_archive.hpp"
#if __has_include("containers/rar/v4/archive.hpp")
#include "containers/rar/v4/archive.hpp"
// Defined only when the v4 header exists, so a build without it still compiles and open answers
// older archives with an Unsupported error.
#define ZARNIK_RAR_V4 1
#endif

namespace containers::rar {

namespace {

using codecs::io::IoResult;

// Each read hands its offset to pread, so there is no shared file position to guard and no mutex,
// unlike in ReaderSource.
class FileSource final : public Source {
public:
    FileSource(codecs::io::File file, uint64_t size) : file_(std::move(file)), size_(size) {}
    IoResult<size_t> read_at(uint64_t offset, std::span<uint8_t> out) const override {
        if (offset >= size_) return size_t(0);
        // Cut to the size taken at opening: with size 100 and offset 90, a 64-byte span shrinks to
        // 10. Bytes appended to the file later are not seen.
        out = out.first(size_t(std::min<uint64_t>(out.size(), size_ - offset)));
        return file_.pread(out, offset);
    }
    uint64_t size() const override { return size_; }

private:
    codecs::io::File file_;
    uint64_t size_;
};

class ReaderSource final : public Source {
public:
    ReaderSource(std::unique_ptr<codecs::io::SeekReader> reader, uint64_t size)
        : reader_(std::move(reader)), size_(size) {}
    IoResult<size_t> read_at(uint64_t offset, std::span<uint8_t> out) const override {
        // Held over both seek and read, since another thread's seek between them would move the
        // position this read relies on.
        std::lock_guard lock(mutex_);
        if (offset >= size_) return size_t(0);
        auto pos = reader_->seek(int64_t(offset), codecs::io::Whence::Start);
        if (!pos) return std::unexpected(pos.error());
        return reader_->read(out);
    }
    uint64_t size() const override { return size_; }

private:
    mutable std::mutex mutex_;
    std::unique_ptr<codecs::io::SeekReader> reader_;
    uint64_t size_;
};

class DiscardWriter final : public codecs::io::Writer {
public:
    IoResult<void> write(std::span<const uint8_t>) override { return {}; }
};

constexpr std::array<uint8_t, 8> RAR5_SIG = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
// Shares its first six bytes with RAR5_SIG; the seventh, 0x00 against 0x01, tells them apart, so
// the order of the tests in family_at does not matter.
constexpr std::array<uint8_t, 7> RAR4_SIG = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
constexpr std::array<uint8_t, 4> RAR13_SIG = {0x52, 0x45, 0x7E, 0x5E};

std::optional<Family> family_at(std::span<const uint8_t> bytes) {
    auto starts = [&](std::span<const uint8_t> sig) {
        return bytes.size() >= sig.size() && std::equal(sig.begin(), sig.end(), bytes.begin());
    };
    if (starts(RAR5_SIG)) return Family::Rar5;
    if (starts(RAR4_SIG)) return Family::Rar15;
    if (starts(RAR13_SIG)) return Family::Rar13;
    return std::nullopt;
}

}  // namespace

// read_at may give less than asked, so this repeats until out is full. An empty out succeeds
// without a read, and 0 bytes while some are still wanted is an error.
IoResult<void> Source::read_exact_at(uint64_t offset, std::span<uint8_t> out) const {
    while (!out.empty()) {
        auto n = read_at(offset, out);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return codecs::io::io_fail(codecs::io::IoKind::UnexpectedEof, "unexpected end of archive");
        out = out.subspan(*n);
        offset += *n;
    }
    return {};
}

IoResult<std::shared_ptr<const Source>> Source::open_file(const std::string& path) {
    auto file = codecs::io::File::open_read(path);
    if (!file) return std::unexpected(file.error());
    auto size = file->size();
    if (!size) return std::unexpected(size.error());
    return std::make_shared<FileSource>(std::move(*file), *size);
}

IoResult<std::shared_ptr<const Source>> Source::from_reader(std::unique_ptr<codecs::io::SeekReader> r) {
    auto size = r->size();
    if (!size) return std::unexpected(size.error());
    return std::make_shared<ReaderSource>(std::move(r), *size);
}

Result<Signature> find_signature(const Source& source) {
    uint64_t window = std::min(source.size(), SIGNATURE_SEARCH_LIMIT);
    // Read in blocks that overlap by the longest signature so one split across a block is found.
    constexpr size_t BLOCK = 1 << 16;
    // With 7 extra bytes, a signature starting at 65535, the last position tried in the first
    // block, still lies whole in the buffer up to byte 65542.
    constexpr size_t OVERLAP = RAR5_SIG.size() - 1;
    std::vector<uint8_t> buf(BLOCK + OVERLAP);
    uint64_t base = 0;
    while (base < window) {
        // Bounded by the source and not by the window, so a signature that starts just inside the
        // search limit may end beyond it.
        size_t want = size_t(std::min<uint64_t>(buf.size(), source.size() - base));
        auto got = source.read_exact_at(base, std::span(buf).first(want));
        if (!got) return fail(Error::io(got.error()));
        std::span<const uint8_t> bytes(buf.data(), want);
        // The overlap is read but not tried as a start; those positions belong to the next block.
        size_t starts = size_t(std::min<uint64_t>(BLOCK, window - base));
        for (size_t i = 0; i < starts; ++i) {
            // All three signatures begin with 0x52, so one comparison rules out most positions.
            if (bytes[i] != 0x52) continue;
            if (auto f = family_at(bytes.subspan(i))) {
                // RAR 1.3's short signature is only trusted at the start: elsewhere it is too likely
                // to occur by chance in a stub.
                if (*f == Family::Rar13 && base + i != 0) continue;
                // Positions are tried in rising order, so the earliest accepted signature wins.
                return Signature{*f, base + i};
            }
        }
        base += BLOCK;
    }
    // An empty source also ends here, as the loop never runs.
    return fail(Error::not_rar());
}

Result<std::unique_ptr<Archive>> open(std::shared_ptr<const Source> source, const Signature& signature,
                                      const Options& options) {
    switch (signature.family) {
        case Family::Rar5: return open_rar5(std::move(source), signature.offset, options);
        case Family::Rar15:
        case Family::Rar13:
#ifdef ZARNIK_RAR_V4
            // Gets the whole signature, not just the offset, because two families share this path.
            return v4::open(std::move(source), signature, options);
#else
            return fail(Error::unsupported("RAR archives before version 5"));
#endif
    }
    return fail(Error::not_rar());
}

Result<std::unique_ptr<Archive>> open_path(const std::string& path, const Options& options) {
    auto source = Source::open_file(path);
    if (!source) return fail(Error::io(source.error()));
    auto sig = find_signature(**source);
    if (!sig) return fail(sig.error());
    // The search only borrowed the source; ownership passes on here.
    return open(std::move(*source), *sig, options);
}

std::shared_ptr<codecs::io::Writer> discard_writer() { return std::make_shared<DiscardWriter>(); }

}  // namespace containers::rar
