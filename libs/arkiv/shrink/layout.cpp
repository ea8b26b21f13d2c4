/*
 * Works out which logical byte range the entries of a ZIP, 7z, tar or RAR archive occupy, and
 * groups them into batches that can be extracted and then cut off the end. open_shrink_backend
 * picks a wrapper by the record's format and gives it sole ownership of the opened reader. The
 * wrapper's layout() takes offsets from that reader, refuses archives whose entries cannot be cut
 * apart, and, except for RAR, reads the index region into the tail. Batches come out in archive
 * order; the engine sorts them from the highest start down before using them.
 */
#include "arkiv/shrink/layout.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <system_error>

#include "arkiv/backend/rar/backend.hpp"
#include "arkiv/backend/sevenz/backend.hpp"
#include "arkiv/backend/tar/backend.hpp"
#include "arkiv/backend/zip/backend.hpp"
#include "arkiv/readers.hpp"
#include "codecs/bytes.hpp"
#include "codecs/try.hpp"

namespace arkiv::shrink {
namespace fs = std::filesystem;
namespace zip = backend::zip;
namespace sevenz = backend::sevenz;
namespace tar = backend::tar;
namespace rar = backend::rar;

namespace {

// The archive's bytes from tail_start to its end.
Result<std::vector<uint8_t>> read_tail(codecs::io::SeekReader& reader, uint64_t tail_start) {
    auto size = reader.size();
    if (!size) return fail(Error::io(size.error()));
    if (auto s = reader.seek(int64_t(tail_start), codecs::io::Whence::Start); !s) return fail(Error::io(s.error()));
    // A start at or past the end gives an empty buffer instead of an unsigned wrap: size 100 with
    // tail_start 120 asks for 0 bytes.
    std::vector<uint8_t> tail(size_t(*size > tail_start ? *size - tail_start : 0));
    auto got = codecs::io::read_full(reader, tail);
    if (!got) return fail(Error::io(got.error()));
    // Trimmed to what was really read, so a source that ends early gives a shorter tail, not one
    // padded with zeros.
    tail.resize(*got);
    return tail;
}

// Opens a reader of its own for 7z and tar; the ZIP layout passes the source it already has open
// straight to read_tail.
Result<std::vector<uint8_t>> read_source_tail(const ArchiveSource& source, uint64_t tail_start) {
    auto reader = source.open_reader();
    if (!reader) return fail(Error::io(reader.error()));
    return read_tail(**reader, tail_start);
}

// Shared by ZIP and tar. Overlapping entries cannot be separated by a cut: removing one would take
// bytes the other still needs.
Error overlap() { return Error::corrupt("entries overlap each other"); }

// Makes one batch per entry. The directory tells where each local header lies, but the data's
// start depends on lengths stored in that header, so each remaining header is read.
class ZipShrink final : public ShrinkBackend {
public:
    explicit ZipShrink(std::unique_ptr<zip::ZipBackend> b) : b_(std::move(b)) {}
    Backend& reader() override { return *b_; }

    Result<Layout> layout(uint64_t limit) override {
        zip::ZipSource source(b_->input());
        auto opened = source.open();
        if (!opened) return fail(Error::io(opened.error()));
        const auto& archive = b_->archive();
        const int64_t shift = archive.directory().shift;
        struct Span {
            uint64_t header, end;
            uint32_t index;
        };
        std::vector<Span> spans;
        for (size_t i = 0; i < archive.file_count(); ++i) {
            auto h = archive.file(i);
            // The shift is signed, so the sum is checked before the cast. Offset 10 with shift -20
            // gives -10, which as an unsigned number would pass for an entry above the limit and
            // be dropped silently.
            int64_t at = int64_t(h.local_header_offset()) + shift;
            if (at < 0) return fail(Error::corrupt(fmt::format("no local header for entry {}", i)));
            uint64_t header = uint64_t(at);
            // On a resumed run the limit is the start of the lowest finished batch, so that
            // batch's own header is skipped too. Headers up there may already be cut away and
            // would fail the signature check.
            if (header >= limit) continue;
            uint8_t fixed[30];
            if (auto s = source.seek(int64_t(header), codecs::io::Whence::Start); !s) return fail(Error::io(s.error()));
            auto got = codecs::io::read_full(source, fixed);
            if (!got) return fail(Error::io(got.error()));
            // The cursor covers only the bytes read, so a header cut short by the end of the
            // source leaves a field missing and is refused below.
            codecs::ByteCursor c(std::span<const uint8_t>(fixed, *got));
            auto sig = c.le32();
            (void)c.skip(22);
            // The 4 signature bytes and the 22 skipped ones put the cursor at offset 26, where the
            // name length lies, with the extra length after it.
            auto name_len = c.le16();
            auto extra_len = c.le16();
            if (!sig || *sig != 0x04034b50 || !name_len || !extra_len)
                return fail(Error::corrupt(fmt::format("no local header for entry {}", i)));
            // Uses the local lengths because the directory's extra field may differ in size. A
            // header at 1000 with an 8-byte name and 28 extra bytes puts the data at 1066; 500
            // compressed bytes then end at 1566.
            uint64_t data = header + 30 + *name_len + *extra_len;
            spans.push_back({header, data + h.compressed_size(), uint32_t(i)});
        }
        // Directory order need not be file order, and the neighbour check below relies on
        // ascending headers.
        std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
            return a.header != b.header ? a.header < b.header : a.end < b.end;
        });
        Layout out;
        for (size_t k = 0; k < spans.size(); ++k) {
            // Once sorted, comparing neighbours is enough. Two entries sharing one header fail
            // here, while a gap, such as a data descriptor after the data, is allowed.
            if (k + 1 < spans.size() && spans[k].end > spans[k + 1].header) return fail(overlap());
            // Skipped entries do not count, so under a limit this is the end of the highest
            // remaining entry, or 0 when none remains.
            out.tail_start = std::max(out.tail_start, spans[k].end);
            out.batches.push_back({{spans[k].index}, spans[k].header, spans[k].header, spans[k].end});
        }
        ZK_TRY(tail, read_tail(source, out.tail_start));
        out.tail = std::move(tail);
        return out;
    }

private:
    std::unique_ptr<zip::ZipBackend> b_;
};

// Makes one batch per compressed block, since the entries of a block share its packed streams and
// can only be cut together. Entries without a block share one extra batch.
class SevenZShrink final : public ShrinkBackend {
public:
    explicit SevenZShrink(std::unique_ptr<sevenz::SevenZBackend> b) : b_(std::move(b)) {}
    Backend& reader() override { return *b_; }

    // The limit is not used: block offsets come from the database rather than from the data area,
    // and batches() drops the finished ones by their start.
    Result<Layout> layout(uint64_t) override {
        const auto& db = b_->database();
        for (const auto& e : db.entries)
            if (e.anti) return fail(Error::unsupported(b_->info().format, "shrink-extract of archives with delete markers"));
        const uint64_t base = b_->start() + db.data_offset;
        uint64_t packed = 0;
        for (uint64_t s : db.pack_sizes) packed += s;
        Layout out;
        // The index region begins where the packed streams end: data offset 32 with streams of 100
        // and 50 bytes gives 182, plus the archive's own start.
        out.tail_start = base + packed;
        std::vector<Batch> blocks(db.blocks.size());
        for (size_t k = 0; k < db.blocks.size(); ++k) {
            const auto& block = db.blocks[k];
            uint32_t first = block.first_pack_stream;
            uint64_t start = first < db.pack_offsets.size() ? b_->start() + db.pack_offsets[first] : base;
            uint64_t end = start;
            // A block may read several consecutive packed streams, so its end is the furthest end
            // among them. A block whose first stream is out of range keeps an empty span at base.
            for (size_t s = 0; s < block.inputs.size() && first + s < db.pack_offsets.size(); ++s)
                end = std::max(end, b_->start() + db.pack_offsets[first + s] + db.pack_sizes[first + s]);
            blocks[k] = {{}, start, start, end};
        }
        // Starting at tail_start puts this batch ahead of the blocks with data once sorted, and
        // its cut removes nothing below the index.
        Batch empty{{}, out.tail_start, out.tail_start, out.tail_start};
        for (size_t i = 0; i < db.entries.size() && i < db.entry_block.size(); ++i) {
            auto block = db.entry_block[i];
            if (block && *block < blocks.size()) blocks[*block].indices.push_back(uint32_t(i));
            else empty.indices.push_back(uint32_t(i));
        }
        out.batches = std::move(blocks);
        out.batches.push_back(std::move(empty));
        ZK_TRY(tail, read_source_tail(b_->source(), out.tail_start));
        out.tail = std::move(tail);
        return out;
    }

private:
    std::unique_ptr<sevenz::SevenZBackend> b_;
};

// Makes one batch per member, pairing entries and locations by position.
class TarShrink final : public ShrinkBackend {
public:
    explicit TarShrink(std::unique_ptr<tar::TarBackend> b) : b_(std::move(b)) {}
    Backend& reader() override { return *b_; }

    Result<Layout> layout(uint64_t) override {
        // Offsets inside a compressed tar refer to the unpacked stream, so they name no place
        // where the file on disk could be cut.
        if (b_->compressed())
            return fail(Error::unsupported(b_->info().format, "shrink-extract of compressed tar archives"));
        const auto& locations = b_->locations();
        for (const auto& l : locations)
            if (l.sparse) return fail(Error::unsupported(b_->info().format, "shrink-extract of sparse files"));
        auto entries = b_->entries();
        Layout out;
        // Each member from its own first header block to the end of its padded data; the walk gives
        // them in stream order, so a member starting before the previous one ended is damage.
        for (size_t i = 0; i < std::min(entries.size(), locations.size()); ++i) {
            uint64_t stored = entries[i].packed_size.value_or(0);
            // Tar data fills whole 512-byte blocks: 0 stays 0, 1 becomes 512, 513 becomes 1024.
            uint64_t padded = (stored + 511) / 512 * 512;
            uint64_t start = locations[i].header_offset;
            uint64_t end = locations[i].data_offset + padded;
            // tail_start still holds the previous member's end here. The second test catches a sum
            // that wrapped past 64 bits.
            if (start < out.tail_start || end < start) return fail(overlap());
            out.batches.push_back({{uint32_t(i)}, start, start, end});
            // After the last member this leaves what follows it, such as the closing zero blocks,
            // as the tail.
            out.tail_start = end;
        }
        ZK_TRY(tail, read_source_tail(std::get<ArchiveSource>(b_->source()), out.tail_start));
        out.tail = std::move(tail);
        return out;
    }

private:
    std::unique_ptr<tar::TarBackend> b_;
};

// Cuts at volume boundaries only, with one batch per volume. No index is saved: the tail stays
// empty and tail_start is the total length.
class RarShrink final : public ShrinkBackend {
public:
    explicit RarShrink(std::unique_ptr<rar::RarBackend> b) : b_(std::move(b)) {}
    Backend& reader() override { return *b_; }

    Result<Layout> layout(uint64_t) override {
        if (!b_->members() || b_->members()->size() < 2)
            return fail(Error::unsupported(Format::Rar, "shrink-extract of a RAR archive that is not split into volumes"));
        // In a solid archive an entry needs the ones before it unpacked first, which defeats
        // extracting from the end.
        if (b_->solid()) return fail(Error::unsupported(Format::Rar, "shrink-extract of solid RAR archives"));
        for (size_t i = 0; i < b_->entries().size(); ++i)
            if (b_->copy_source(i)) return fail(Error::unsupported(Format::Rar, "shrink-extract of RAR archives with file copies"));
        std::vector<uint64_t> sizes;
        for (const auto& m : *b_->members()) {
            std::error_code ec;
            uint64_t s = fs::file_size(m, ec);
            // A volume that cannot be measured counts as 0 but keeps its place, so volume numbers
            // still match and the offsets of lower volumes do not move.
            sizes.push_back(ec ? 0 : s);
        }
        std::vector<RarFileSpan> files;
        auto handles = b_->handles();
        for (size_t v = 0; v < handles.size(); ++v)
            for (const auto& rec : handles[v]->files()) {
                // A split file has a record in each volume it touches; a continuation extends the
                // last span instead of adding one. A in volume 0, continued in 1 where B begins,
                // gives {0,1} and {1,1}.
                if (rec.continued_from_previous && !files.empty()) files.back().last = uint32_t(v);
                else files.push_back({uint32_t(v), uint32_t(v)});
            }
        // Spans are matched to entries by position, so differing counts would put wrong entries
        // into the batches.
        if (files.size() != b_->entries().size()) return fail(Error::corrupt("RAR volume members do not line up"));
        Layout out;
        out.batches = rar_batches(sizes, files);
        for (uint64_t s : sizes) out.tail_start += s;
        return out;
    }

private:
    std::unique_ptr<rar::RarBackend> b_;
};

// Ownership moves only after the cast succeeds; on a mismatch the reader stays in opened and is
// freed there.
template <class Concrete, class Wrapper>
Result<std::unique_ptr<ShrinkBackend>> wrap(Result<std::unique_ptr<Backend>> opened) {
    if (!opened) return fail(opened.error());
    auto* concrete = dynamic_cast<Concrete*>(opened->get());
    if (!concrete) return fail(Error::backend("unexpected reader for shrink-extract"));
    (void)opened->release();
    return std::unique_ptr<ShrinkBackend>(std::make_unique<Wrapper>(std::unique_ptr<Concrete>(concrete)));
}

}  // namespace

// Returns one batch per volume in ascending order, holding the files that begin there; a volume
// where none begins gets a batch without entries.
std::vector<Batch> rar_batches(const std::vector<uint64_t>& volume_sizes, const std::vector<RarFileSpan>& files) {
    const size_t n = volume_sizes.size();
    // Running totals, one more than there are volumes: sizes 100, 100, 50 give 0, 100, 200, 250.
    std::vector<uint64_t> v{0};
    for (uint64_t s : volume_sizes) v.push_back(v.back() + s);
    std::vector<Batch> out;
    for (size_t s = 0; s < n; ++s) {
        Batch b;
        b.start = v[s];
        size_t end_volume = s;  // the highest last volume of this batch's own files
        for (size_t i = 0; i < files.size(); ++i)
            if (files[i].first == s) {
                b.indices.push_back(uint32_t(i));
                end_volume = std::max<size_t>(end_volume, files[i].last);
            }
        size_t l = s;
        // Raises the cut until no file begins below volume l and runs into it. Each raise may put
        // another such file below l, hence the repeat. With sizes 100, 100, 50 and files spanning
        // 0-1 and 1-2, s = 1 moves l from 1 to 2 to 3 and cuts at 250, while s = 0 cuts at 0.
        for (bool raised = true; raised;) {
            raised = false;
            for (const auto& f : files)
                if (f.first < l && f.last >= l && f.last + 1 > l) {
                    l = std::min<size_t>(f.last + 1, n);
                    raised = true;
                }
        }
        b.cut = v[std::min(l, n)];
        // In the same example the batch of volume 0 ends at 200, because its file runs through
        // volume 1.
        b.end = v[std::min(end_volume + 1, n)];
        out.push_back(std::move(b));
    }
    return out;
}

// A given source takes the place of the path for 7z, ZIP and tar; RAR opens from the path in
// either case.
Result<std::unique_ptr<ShrinkBackend>> open_shrink_backend(const fs::path& path, const ArchiveRecord& record,
                                                           std::optional<ArchiveSource> source, const OpContext& ctx) {
    Detection d{record.volumes, true, record.format, record.inner};
    switch (record.format) {
        case Format::SevenZip: {
            ArchiveSource s = source ? std::move(*source) : ArchiveSource::from_volume_set(path, record.volumes);
            return wrap<sevenz::SevenZBackend, SevenZShrink>(sevenz::open(s, d, ctx));
        }
        case Format::Zip: {
            ZK_CHECK(ctx.checkpoint());
            if (source) {
                // create returns the concrete type, so this branch needs no cast through wrap.
                auto b = zip::ZipBackend::create(zip::ZipInput{std::move(*source)}, path, Format::Zip, ctx);
                if (!b) return fail(b.error());
                return std::unique_ptr<ShrinkBackend>(std::make_unique<ZipShrink>(std::move(*b)));
            }
            return wrap<zip::ZipBackend, ZipShrink>(zip::open(ArchiveSource::file(path), d, ctx));
        }
        case Format::Rar: return wrap<rar::RarBackend, RarShrink>(rar::open(ArchiveSource::file(path), d, ctx));
        case Format::Tar: {
            ArchiveSource s = source ? std::move(*source) : ArchiveSource::from_volume_set(path, record.volumes);
            return wrap<tar::TarBackend, TarShrink>(tar::open(s, d, ctx));
        }
        default: return fail(Error::unsupported(record.format, "shrink-extract"));
    }
}

}  // namespace arkiv::shrink
