/*
 * Turns the parsed records of a pre-RAR 5 archive into output bytes and checks them. Extraction
 * from one archive, from a volume set and of the archive comment all build a Job and hand it to
 * decode(), which chains the data segments, an optional cipher, and a plain copy or the unpacker
 * into the caller's writer. The unpacker outlives a single entry because a solid stream refers
 * back to earlier files, so entries must be decoded in archive order. Derived keys are kept
 * between entries too.
 */
#include "containers/rar/v4/archive.hpp"

#include <algorithm>
#include <cstring>
#include <map>

#include "codecs/decoder.hpp"
#include "containers/rar/v4/crypt.hpp"
#include "containers/rar/v4/headers.hpp"
#include "containers/rar/v4/unpacker.hpp"

namespace containers::rar::v4 {
namespace {

// The packed bytes of one entry: its data areas in order, across volumes.
class SegmentReader : public codecs::io::Reader {
public:
    // One contiguous run of packed bytes. The source is borrowed and must outlive the reader.
    struct Segment {
        const Source* source;
        uint64_t offset;
        uint64_t size;
    };
    explicit SegmentReader(std::vector<Segment> segments) : segments_(std::move(segments)) {}
    // Returns bytes from one segment per call, so a short read does not mean the end; 0 does. With
    // segments of 100 and 50 bytes and a 64 KiB buffer, full source reads give 100, then 50, then
    // 0.
    codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override {
        while (index_ < segments_.size()) {
            const Segment& s = segments_[index_];
            // Also steps over segments of size zero, which would otherwise look like the end of
            // the data.
            if (done_ >= s.size) {
                ++index_;
                done_ = 0;
                continue;
            }
            // The minimum is taken in 64 bits before narrowing, so a segment larger than size_t
            // can hold is not cut to a wrong length.
            size_t want = static_cast<size_t>(std::min<uint64_t>(out.size(), s.size - done_));
            auto got = s.source->read_at(s.offset + done_, out.first(want));
            if (!got) return std::unexpected(got.error());
            if (*got == 0) return 0;  // the archive ends before the declared size
            done_ += *got;
            return *got;
        }
        return 0;
    }

private:
    std::vector<Segment> segments_;
    size_t index_ = 0;
    uint64_t done_ = 0;
};

// The 16-bit checksum of RAR 1.3 data: add each byte, rotate left by one.
class Sum16Writer : public codecs::io::Writer {
public:
    explicit Sum16Writer(codecs::io::Writer& inner) : inner_(inner) {}
    codecs::io::IoResult<void> write(std::span<const uint8_t> data) override {
        for (uint8_t b : data) {
            sum_ = static_cast<uint16_t>(sum_ + b);
            // The cast drops the bit shifted out at the top and the right shift brings it back at
            // the bottom: 0x8000 becomes 0x0001. From 0, the bytes 01 02 give 1, rotated to 2,
            // then 4, rotated to 8.
            sum_ = static_cast<uint16_t>((sum_ << 1) | (sum_ >> 15));
        }
        return inner_.write(data);
    }
    uint16_t sum() const { return sum_; }

private:
    codecs::io::Writer& inner_;
    uint16_t sum_ = 0;
};

// Asked only for compressed entries; stored data needs no unpacker, so its version does not
// matter.
bool supported_version(unsigned v) { return v == 10 || v == 13 || v == 15 || v == 20 || v == 26 || v == 29 || v == 36; }

// Called for failed results only. Every status without its own case, Corrupt among them, is
// reported as corrupt data.
Error from_unpack(const UnpackResult& r) {
    switch (r.status) {
        case UnpackStatus::Io: return Error::io(r.io_error);
        case UnpackStatus::Unsupported: return Error::unsupported(r.message);
        case UnpackStatus::Memory: return Error::limit_exceeded(r.message);
        default: return Error::corrupt(r.message);
    }
}

// Copies the name without any charset conversion; used here for error messages only.
std::string display_name(const FileRecord& r) { return std::string(r.name.begin(), r.name.end()); }

// What one decode needs: the record whose header describes the data, the data areas of all its
// parts, and the record that carries the final CRC.
struct Job {
    // Both pointers are borrowed. They are equal unless the entry is split over volumes; then
    // sizes, flags and name come from first and the checksum from last.
    const FileRecord* first;
    const FileRecord* last;
    std::vector<SegmentReader::Segment> segments;
    std::optional<std::array<uint8_t, 8>> salt;
    // Tells the unpacker to go on with the state left by the entry before instead of starting
    // afresh.
    bool solid;
    std::optional<uint16_t> crc16 = {};  // embedded comments keep only the low half of the CRC-32
    // A RAR 1.3 archive comment: unchecked; when packed, scrambled with the fixed comment key.
    bool rar13_comment = false;
};

class V4Archive final : public Archive {
public:
    V4Archive(std::shared_ptr<const Source> source, ParsedArchive parsed)
        : source_(std::move(source)), parsed_(std::move(parsed)) {
        // One solid record is enough: decode() then keeps every declared dictionary at full size,
        // since a later file may refer back beyond the current one.
        solid_ = parsed_.flags.solid ||
                 std::any_of(parsed_.files.begin(), parsed_.files.end(), [](const FileRecord& r) { return r.solid_flag; });
    }

    Family family() const override { return parsed_.family; }
    const ArchiveFlags& flags() const override { return parsed_.flags; }
    std::span<const FileRecord> files() const override { return parsed_.files; }
    bool solid() const override { return solid_; }
    // The copy shares the source but starts with no unpacker and no cached keys, so its decoding
    // does not disturb this object's solid stream.
    std::unique_ptr<Archive> clone() const override { return std::make_unique<V4Archive>(source_, parsed_); }

    Result<std::optional<std::vector<uint8_t>>> comment(const Options& options) override;
    Result<void> extract(const Options& options, const SelectFn& select) override;
    Result<void> extract_set(std::span<Archive* const> volumes, const Options& options,
                             const VolumeWriterFn& writer_for, const EntryFailedFn& failed) override;

private:
    // Whether record i continues the solid stream of the records before it.
    bool continues_solid(size_t i) const {
        // Up to version 15 the archive-wide flag decides, and record 0 has nothing before it to
        // continue. In a solid archive of such records, record 0 gives false and record 1 true.
        // Newer records carry their own flag.
        const FileRecord& r = parsed_.files[i];
        if (parsed_.family == Family::Rar13 || r.unpack_version <= 15) return parsed_.flags.solid && i > 0;
        return r.solid_flag;
    }
    // The data areas run parallel to the file records, so one index serves both. The job points
    // into this archive and must not outlive it.
    Job job_for(size_t i) const {
        return Job{&parsed_.files[i], &parsed_.files[i],
                   {{source_.get(), parsed_.data[i].offset, parsed_.data[i].size}},
                   parsed_.data[i].salt, continues_solid(i)};
    }
    Result<void> decode(const Job& job, codecs::io::Writer& writer, const Options& options);
    // The derivation takes 2^18 SHA-1 rounds: keep each salt's key while the password stays.
    const Rar3Key& key_for(const codecs::SecureBytes& password, const std::optional<std::array<uint8_t, 8>>& salt) {
        // The map is keyed by salt alone, so keys made from another password have to go before any
        // lookup.
        if (key_password_ != password) {
            keys_.clear();
            key_password_ = password;
        }
        std::array<uint8_t, 8> k{};
        if (salt) k = *salt;
        // The flag in the map key keeps an entry without a salt apart from one whose salt bytes
        // are all zero. The returned reference holds until a different password clears the map.
        auto& slot = keys_[{salt.has_value(), k}];
        if (!slot) slot = derive_rar3_key(password, salt ? std::span<const uint8_t>(*salt) : std::span<const uint8_t>());
        return *slot;
    }

    std::shared_ptr<const Source> source_;
    ParsedArchive parsed_;
    bool solid_ = false;
    // Created by the first compressed entry and then kept, as it holds the state a solid stream
    // continues from.
    std::unique_ptr<Unpacker> unpacker_;
    codecs::SecureBytes key_password_;
    std::map<std::pair<bool, std::array<uint8_t, 8>>, std::unique_ptr<Rar3Key>> keys_;
};

// Checks run after decoding, so the writer may already have received bytes of an entry that ends
// in an error.
Result<void> V4Archive::decode(const Job& job, codecs::io::Writer& writer, const Options& options) {
    const FileRecord& rec = *job.first;
    const auto damaged = [&] { return fail(Error::invalid_header("header checksum mismatch in " + display_name(rec))); };
    if (rec.directory) return rec.header_damaged ? damaged() : Result<void>();
    unsigned version = rec.unpack_version;
    if (!rec.stored && !supported_version(version))
        return fail(Error::unsupported("RAR unpack version " + std::to_string(version)));

    SegmentReader segments(job.segments);
    codecs::io::Reader* packed = &segments;
    std::unique_ptr<DecryptingReader> decrypting;
    std::unique_ptr<DataCipher> cipher;
    // Tested before the encrypted flag, because the fixed comment key needs no password from the
    // caller.
    if (job.rar13_comment && !rec.stored) {
        cipher = Rar13Cipher::for_comments();
    } else if (rec.encrypted) {
        if (!options.password) return fail(Error::password_required());
        const codecs::SecureBytes& password = *options.password;
        // The cipher follows the version that wrote the file; RAR 1.3 archives know only theirs.
        if (rec.family == Family::Rar13 || version <= 13) cipher = std::make_unique<Rar13Cipher>(password);
        else if (version == 15) cipher = std::make_unique<Rar15Cipher>(password);
        else if (version < 29) cipher = std::make_unique<Rar20Cipher>(password);
        else cipher = std::make_unique<Rar3Cipher>(key_for(password, job.salt));
    }
    if (cipher) {
        decrypting = std::make_unique<DecryptingReader>(segments, std::move(cipher));
        packed = decrypting.get();
    }

    Sum16Writer sum(writer);
    // Only RAR 1.3 files go through the 16-bit sum; the others are checked against the CRC kept by
    // the output.
    codecs::io::Writer& sink = rec.family == Family::Rar13 ? static_cast<codecs::io::Writer&>(sum) : writer;
    UnpackOutput out(sink, rec.unpacked_size);
    if (rec.stored) {
        std::vector<uint8_t> buf(0x10000);
        // Ends at the declared size or when the packed data runs out. A shortfall is not an error
        // here; the size check after both branches reports it.
        while (!out.full()) {
            auto got = packed->read(buf);
            if (!got) return fail(Error::io(got.error()));
            if (*got == 0) break;
            out.write(buf.data(), *got);
            if (out.failed()) return fail(Error::io(out.error()));
        }
    } else {
        if (!unpacker_) unpacker_ = std::make_unique<Unpacker>();
        unpacker_->set_memory_limit(options.memory_limit.value_or(codecs::default_memory_ceiling()));
        // The dictionary the header declares, or just the file's size when no later file continues
        // the stream.
        unsigned dict_bits = (rec.header_flags >> 5) & 7;
        // The three flag bits double a 64 KiB base: 2 gives 256 KiB and 6 gives 4 MiB, so the
        // later cast to 32 bits loses nothing. The value 7 is not used as a shift and falls back
        // to 64 KiB.
        uint64_t window = rec.family == Family::Rar13 || dict_bits == 7 ? 0x10000 : uint64_t(0x10000) << dict_bits;
        // A file of 1000 bytes in a non-solid archive gets a window of 1000, as no reference can
        // reach further back than its own output.
        if (!solid_) window = std::min<uint64_t>(window, rec.unpacked_size);
        auto r = unpacker_->unpack(version, job.solid, *packed, out, static_cast<uint32_t>(window));
        if (!r.ok()) {
            // Garbage from a wrong key usually breaks the compressed stream before the CRC could.
            if (rec.encrypted && !rec.password_verified && r.status == UnpackStatus::Corrupt)
                return fail(Error::crc("CRC mismatch in encrypted " + display_name(rec) + " (wrong password?)"));
            return fail(from_unpack(r));
        }
    }
    // Too little output from encrypted data is reported as a checksum error, since a wrong key can
    // also end the stream early.
    if (out.written() < rec.unpacked_size) {
        if (rec.encrypted) return fail(Error::crc("CRC mismatch in " + display_name(rec)));
        return fail(Error::corrupt("data of " + display_name(rec) + " ends early"));
    }
    // For a split entry the checksum of the whole file is taken from the header of its last part.
    // A record without one fails the check rather than passing it.
    std::optional<uint32_t> expected = job.last->crc32;
    bool crc_ok;
    if (job.rar13_comment) crc_ok = true;  // RAR 1.3 comments carry no checksum
    else if (rec.family == Family::Rar13) crc_ok = expected && sum.sum() == *expected;
    else if (job.crc16) crc_ok = (out.crc() & 0xffff) == *job.crc16;
    else crc_ok = expected && out.crc() == *expected;
    if (!crc_ok) return fail(Error::crc("CRC mismatch in " + display_name(rec)));
    // Decoded all the same, so that the solid stream after it stays whole.
    if (rec.header_damaged) return damaged();
    return {};
}

Result<std::optional<std::vector<uint8_t>>> V4Archive::comment(const Options& options) {
    if (!parsed_.comment) return std::optional<std::vector<uint8_t>>();
    const CommentSource& c = *parsed_.comment;
    FileRecord rec;
    // Set even for RAR 1.3 archives, so that decode() writes straight to the text; the job's last
    // field carries the RAR 1.3 case instead.
    rec.family = Family::Rar15;
    rec.name = {'c', 'o', 'm', 'm', 'e', 'n', 't'};
    rec.unpacked_size = c.unpacked_size;
    rec.unpack_version = c.unpack_version;
    rec.stored = c.stored;
    rec.encrypted = c.encrypted;
    rec.crc32 = c.crc32;
    Job job{&rec, &rec, {{source_.get(), c.data.offset, c.data.size}}, c.data.salt, false, c.crc16,
            parsed_.family == Family::Rar13};
    codecs::io::VectorWriter text;
    // The comment has its own stream: never disturb the files' solid state.
    auto saved = std::move(unpacker_);
    auto r = decode(job, text, options);
    // Put back before the result is looked at, so a damaged comment leaves the files' state intact
    // as well. While it was moved away, decode() had to build a fresh unpacker.
    unpacker_ = std::move(saved);
    if (!r) return fail(r.error());
    return std::optional<std::vector<uint8_t>>(std::move(text.bytes));
}

// Offers each record to the caller in archive order. Stop ends with success, while the first
// decoding error ends the whole run, even in an entry decoded only to be discarded.
Result<void> V4Archive::extract(const Options& options, const SelectFn& select) {
    for (size_t i = 0; i < parsed_.files.size(); ++i) {
        const FileRecord& rec = parsed_.files[i];
        auto sel = select(i, rec);
        if (!sel) return fail(sel.error());
        if (sel->action == Selection::Action::Stop) return {};
        if (sel->action == Selection::Action::Skip) {
            // Later records of a solid stream need this one decoded first.
            bool needed = false;
            // Any later file that continues a solid stream makes this one needed, not just the
            // next file. With records A, B and C where only C is solid, skipping A still decodes
            // it.
            for (size_t j = i + 1; j < parsed_.files.size() && !needed; ++j)
                if (!parsed_.files[j].directory) needed = continues_solid(j);
            if (!needed || rec.directory) continue;
            auto discard = discard_writer();
            if (auto r = decode(job_for(i), *discard, options); !r) return r;
            continue;
        }
        if (auto r = decode(job_for(i), *sel->writer, options); !r) return r;
    }
    return {};
}

// Treats the volumes, given in order, as one list of entries and joins split ones. After a
// decoding error, failed() decides: true goes on with the next entry, false returns the error.
Result<void> V4Archive::extract_set(std::span<Archive* const> volumes, const Options& options,
                                    const VolumeWriterFn& writer_for, const EntryFailedFn& failed) {
    std::vector<V4Archive*> vols;
    for (Archive* a : volumes) {
        auto* v = dynamic_cast<V4Archive*>(a);
        if (!v) return fail(Error::invalid_header("mixed archive families in volume set"));
        vols.push_back(v);
    }
    // Numbers the joined entries rather than the records: a file split over three volumes counts
    // once, and a continuation without its start is not counted.
    size_t merged = 0;
    size_t v = 0, i = 0;
    while (v < vols.size()) {
        const ParsedArchive& p = vols[v]->parsed_;
        if (i >= p.files.size()) {
            ++v;
            i = 0;
            continue;
        }
        if (p.files[i].continued_from_previous) {  // a continuation without its start
            ++i;
            continue;
        }
        Job job = vols[v]->job_for(i);
        // Follow the entry into the next volumes, whose first record continues it.
        size_t cv = v, ci = i;
        // If volume 0 holds a and the start of b, and volume 1 the rest of b and then c, b gets
        // two segments and the scan resumes at record 1 of volume 1. When the next volume does not
        // continue the entry, it is decoded from the parts found so far.
        while (vols[cv]->parsed_.files[ci].continued_in_next && cv + 1 < vols.size()) {
            const ParsedArchive& np = vols[cv + 1]->parsed_;
            if (np.files.empty() || !np.files[0].continued_from_previous) break;
            ++cv;
            ci = 0;
            job.segments.push_back({vols[cv]->source_.get(), np.data[0].offset, np.data[0].size});
            job.last = &np.files[0];
        }
        auto w = writer_for(merged++, *job.first);
        if (!w) return fail(w.error());
        // One decoder state, this handle's, runs through the whole set.
        if (auto r = decode(job, **w, options); !r && !failed(r.error())) return r;
        // Resumes after the last part joined, so its record is not visited again as a
        // continuation.
        v = cv;
        i = ci + 1;
    }
    return {};
}

}  // namespace

// The signature's family picks the parser, and only the newer one takes the options. The source is
// moved into the archive after parsing, which still reads through it.
Result<std::unique_ptr<Archive>> open(std::shared_ptr<const Source> source, const Signature& signature,
                                      const Options& options) {
    auto parsed = signature.family == Family::Rar13 ? parse_rar13(*source, signature.offset)
                                                    : parse_rar15(*source, signature.offset, options);
    if (!parsed) return fail(parsed.error());
    return std::unique_ptr<Archive>(std::make_unique<V4Archive>(std::move(source), std::move(*parsed)));
}

}  // namespace containers::rar::v4
