/*
 * Turns parsed RAR 5 headers into a handle that lists records and decodes them into writers. A
 * walk asks the caller about each record, wraps its data areas as parts and hands them to one
 * shared decoding routine. There the parts are read as a single decrypted stream, copied or
 * unpacked, and checksummed on the way to the writer, so a mismatch shows only after the bytes
 * were delivered. One unpacker lives for a whole walk because solid records build on the window
 * left by earlier ones, which makes archive order essential.
 */
#include "containers/rar/rar5_archive.hpp"

#include <algorithm>
#include <cstring>

#include "codecs/checksum.hpp"
#include "codecs/crypto.hpp"
#include "codecs/decoder.hpp"
#include "containers/rar/rar5_records.hpp"
#include "containers/rar/rar5_unpack.hpp"

namespace containers::rar {

namespace {

// One stretch of a record's packed data: a record's data area in one volume.
struct Part {
    // Borrowed from the handle that made the part, so that handle must outlive the decoding; in a
    // set walk, the parts of one record point into different handles.
    const Source* source = nullptr;
    const Rar5Data* data = nullptr;
    std::shared_ptr<const DerivedKeys> keys;  // set when the part is encrypted
};

// The packed bytes of a record, decrypted and joined across its parts.
class PartsInput final : public PackedInput {
public:
    explicit PartsInput(std::vector<Part> parts) : parts_(std::move(parts)) {}

    // May return fewer bytes than asked, as a read never crosses a part or a decrypted chunk. With
    // a non-empty out, 0 means the parts are used up; empty parts are stepped over inside the
    // loop.
    Result<size_t> read(std::span<uint8_t> out) override {
        while (index_ < parts_.size()) {
            const Part& p = parts_[index_];
            if (!p.keys) {
                uint64_t left = p.data->size - done_;
                if (left == 0) {
                    next_part();
                    continue;
                }
                auto n = p.source->read_at(p.data->offset + done_,
                                           out.first(size_t(std::min<uint64_t>(out.size(), left))));
                if (!n) return fail(Error::io(n.error()));
                if (*n == 0) return fail(Error::corrupt("damaged compressed data: truncated"));
                done_ += *n;
                return *n;
            }
            if (plain_pos_ < plain_.size()) {
                size_t n = std::min(out.size(), plain_.size() - plain_pos_);
                std::memcpy(out.data(), plain_.data() + plain_pos_, n);
                plain_pos_ += n;
                return n;
            }
            if (auto r = refill(p); !r) return fail(r.error());
            // refill leaves plain_ empty exactly when the part has no bytes left: a part of 65,552
            // bytes gives 65,536, then 16, then none, and the next part begins.
            if (plain_.empty()) next_part();
        }
        return size_t(0);
    }

private:
    void next_part() {
        ++index_;
        done_ = 0;
        // Dropping the cipher makes refill load the next part's key and IV, since each part is
        // decrypted as a CBC stream of its own.
        aes_.reset();
        plain_.clear();
        plain_pos_ = 0;
    }
    Result<void> refill(const Part& p) {
        if (p.data->size % 16 != 0) return fail(Error::corrupt("encrypted data is not whole blocks"));
        // The IV is loaded once per part, not per chunk: CBC chains each block to the one before,
        // so reloading it would garble the first block of later chunks.
        if (!aes_) {
            aes_ = codecs::Aes::create(p.keys->key);
            iv_ = p.data->crypt->iv;
        }
        uint64_t left = p.data->size - done_;
        size_t n = size_t(std::min<uint64_t>(left, 1 << 16));
        plain_.resize(n);
        plain_pos_ = 0;
        if (n == 0) return {};
        if (auto r = p.source->read_exact_at(p.data->offset + done_, plain_); !r) {
            if (r.error().kind() == codecs::io::IoKind::UnexpectedEof)
                return fail(Error::corrupt("damaged compressed data: truncated"));
            return fail(Error::io(r.error()));
        }
        aes_->cbc_decrypt(iv_, plain_);
        done_ += n;
        return {};
    }

    std::vector<Part> parts_;
    size_t index_ = 0;
    uint64_t done_ = 0;
    std::unique_ptr<codecs::Aes> aes_;
    std::array<uint8_t, 16> iv_{};
    std::vector<uint8_t> plain_;
    size_t plain_pos_ = 0;
};

// Forwards to the caller's writer while computing the checks the record carries.
class CheckingWriter final : public codecs::io::Writer {
public:
    CheckingWriter(codecs::io::Writer& out, bool blake) : out_(out) {
        if (blake) blake_.emplace();
    }
    codecs::io::IoResult<void> write(std::span<const uint8_t> data) override {
        crc_.update(data);
        if (blake_) blake_->update(data);
        count_ += data.size();
        return out_.write(data);
    }
    codecs::io::IoResult<void> flush() override { return out_.flush(); }
    uint32_t crc() const { return crc_.value(); }
    std::array<uint8_t, 32> blake() { return blake_->finish(); }
    uint64_t count() const { return count_; }

private:
    codecs::io::Writer& out_;
    codecs::Crc32 crc_;
    std::optional<codecs::Blake2sp> blake_;
    uint64_t count_ = 0;
};

// Copies stored data, dropping the cipher padding past the declared size.
Result<void> copy_stored(PackedInput& in, const FileRecord& rec, codecs::io::Writer& out) {
    std::vector<uint8_t> buf(1 << 16);
    // Asking for no more than left is what drops the padding: 20 stored bytes encrypted as 32 are
    // read as 20, and the last 12 are never asked for. With an unknown size the copy runs until
    // the input ends.
    uint64_t left = rec.size_unknown ? UINT64_MAX : rec.unpacked_size;
    while (left > 0) {
        auto n = in.read(std::span(buf).first(size_t(std::min<uint64_t>(buf.size(), left))));
        if (!n) return fail(n.error());
        if (*n == 0) {
            if (rec.size_unknown) break;
            return fail(Error::corrupt("damaged data: truncated"));
        }
        if (auto w = out.write(std::span(buf).first(*n)); !w) return fail(Error::io(w.error()));
        left -= *n;
    }
    return {};
}

class Rar5Archive final : public Archive {
public:
    Rar5Archive(std::shared_ptr<const Source> source, Rar5Headers headers)
        : source_(std::move(source)), h_(std::move(headers)) {}

    Family family() const override { return Family::Rar5; }
    const ArchiveFlags& flags() const override { return h_.flags; }
    std::span<const FileRecord> files() const override { return h_.files; }
    // One solid record is enough, since it needs the window of the records before it even when the
    // main header's flag is clear; extract relies on this to decide whether skipped records must
    // still be decoded.
    bool solid() const override {
        if (h_.flags.solid) return true;
        return std::any_of(h_.files.begin(), h_.files.end(),
                           [](const FileRecord& r) { return (r.compression_info & 0x40) != 0; });
    }
    // Shares the source but copies the headers and starts with an empty key cache, so walking the
    // clone derives its keys again.
    std::unique_ptr<Archive> clone() const override { return std::make_unique<Rar5Archive>(source_, h_); }

    Result<std::optional<std::vector<uint8_t>>> comment(const Options& options) override {
        if (!h_.comment) return std::optional<std::vector<uint8_t>>();
        codecs::io::VectorWriter w;
        Unpacker unpacker;
        std::vector<Part> parts;
        auto part = make_part(*h_.comment, *h_.comment_data, options);
        if (!part) return fail(part.error());
        parts.push_back(*part);
        if (auto r = decode(unpacker, *h_.comment, std::move(parts), options, w, 0); !r) return fail(r.error());
        // The text ends at its terminator when it has one.
        w.bytes.erase(std::find(w.bytes.begin(), w.bytes.end(), uint8_t(0)), w.bytes.end());
        return std::optional<std::vector<uint8_t>>(std::move(w.bytes));
    }

    Result<void> extract(const Options& options, const SelectFn& select) override {
        Unpacker unpacker;
        bool solid_archive = solid();
        uint64_t run = solid_run_size(h_.files);
        for (size_t i = 0; i < h_.files.size(); ++i) {
            const FileRecord& rec = h_.files[i];
            auto sel = select(i, rec);
            if (!sel) return fail(sel.error());
            if (sel->action == Selection::Action::Stop) return {};
            bool has_data = !rec.directory && !rec.has_redirection();
            if (!has_data) continue;
            std::shared_ptr<codecs::io::Writer> writer = sel->writer;
            if (sel->action == Selection::Action::Skip) {
                // A solid stream only decodes in order: an unwanted record still feeds the window.
                if (!solid_archive || rec.stored) continue;
                // Stored records were passed over above because copying them never touches the
                // unpacker, so there is no window to keep in step.
                writer = discard_writer();
            }
            if (!writer) writer = discard_writer();
            // Checked after the choice, so a non-solid archive opened at a later volume can still
            // be walked by skipping this record.
            if (rec.continued_from_previous)
                return fail(Error::corrupt("the entry starts in a previous volume"));
            auto part = make_part(rec, h_.data[i], options);
            if (!part) return fail(part.error());
            if (auto r = decode(unpacker, rec, {*part}, options, *writer, run); !r) return r;
        }
        return {};
    }

    // Merges the records of all volumes first, then decodes each entry from its joined parts. With
    // a and the start of b in one volume, and the rest of b and c in the next, the caller sees 0
    // for a, 1 for b and 2 for c.
    Result<void> extract_set(std::span<Archive* const> volumes, const Options& options,
                             const VolumeWriterFn& writer_for, const EntryFailedFn& failed) override {
        struct Merged {
            const FileRecord* first;
            const FileRecord* last;
            std::vector<std::pair<Rar5Archive*, size_t>> parts;
        };
        std::vector<Merged> merged;
        std::vector<FileRecord> all;
        for (Archive* a : volumes) {
            auto* v = dynamic_cast<Rar5Archive*>(a);
            if (!v) return fail(Error::invalid_header("mixed archive families in volume set"));
            for (size_t i = 0; i < v->h_.files.size(); ++i) {
                const FileRecord& rec = v->h_.files[i];
                // Copied just for the run size. first and last point into the handles' own lists
                // instead, since all moves its elements as it grows.
                all.push_back(rec);
                if (rec.continued_from_previous && !merged.empty()) {
                    merged.back().parts.emplace_back(v, i);
                    merged.back().last = &rec;
                } else if (rec.continued_from_previous) {
                    return fail(Error::invalid_header("volume set starts with a continuation"));
                } else {
                    merged.push_back({&rec, &rec, {{v, i}}});
                }
            }
        }
        uint64_t run = solid_run_size(all);
        Unpacker unpacker;
        for (size_t m = 0; m < merged.size(); ++m) {
            const Merged& e = merged[m];
            auto writer = writer_for(m, *e.first);
            if (!writer) return fail(writer.error());
            if (e.first->directory || e.first->has_redirection()) continue;
            std::vector<Part> parts;
            Result<void> result;
            for (auto [v, i] : e.parts) {
                // Each handle makes its own part, so its source, data area and key cache are used.
                auto part = v->make_part(v->h_.files[i], v->h_.data[i], options);
                if (!part) {
                    result = fail(part.error());
                    break;
                }
                parts.push_back(*part);
            }
            if (result) {
                // The checks sit in the last part's header; the first gives the compression.
                FileRecord rec = *e.first;
                rec.crc32 = e.last->crc32;
                rec.blake2 = e.last->blake2;
                result = decode(unpacker, rec, std::move(parts), options, **writer, run);
            }
            // A bad entry ends the walk only if failed returns false; an error from writer_for
            // above ends it without asking.
            if (!result && !failed(result.error())) return result;
        }
        return {};
    }

private:
    // Bytes a solid run can reach back into: the unpacked sizes of all records together.
    static uint64_t solid_run_size(std::span<const FileRecord> files) {
        uint64_t total = 0;
        for (const auto& r : files) {
            // An unknown size leaves no bound, and a sum that would overflow saturates at the same
            // maximum rather than wrapping to a small one. A split record counted once per volume
            // only raises the bound.
            if (r.size_unknown) return UINT64_MAX;
            total = r.unpacked_size > UINT64_MAX - total ? UINT64_MAX : total + r.unpacked_size;
        }
        return total;
    }

    Result<Part> make_part(const FileRecord& rec, const Rar5Data& data, const Options& options) {
        Part p{source_.get(), &data, nullptr};
        if (rec.encrypted) {
            auto keys = cache_.keys(options.password, *data.crypt);
            if (!keys) return fail(keys.error());
            p.keys = *keys;
        }
        return p;
    }

    Result<void> decode(Unpacker& unpacker, const FileRecord& rec, std::vector<Part> parts, const Options& options,
                        codecs::io::Writer& out, uint64_t run) {
        // Taken before parts is moved into the input below; the first part's keys and flag decide
        // the checksum form for the whole entry.
        std::shared_ptr<const DerivedKeys> keys = parts.empty() ? nullptr : parts.front().keys;
        bool mac = keys && parts.front().data->crypt && parts.front().data->crypt->mac_checksums;
        CheckingWriter checked(out, rec.blake2.has_value());
        PartsInput input(std::move(parts));
        if (rec.stored) {
            if (auto r = copy_stored(input, rec, checked); !r) return r;
        } else {
            // Bits 0-5 hold the version, bit 6 the solid flag and bits 7-9 the method: 0x1C0 is
            // version 0, solid, method 3.
            uint64_t version = rec.compression_info & 0x3F;
            uint64_t method = (rec.compression_info >> 7) & 7;
            if (version > 1 || method > 5) return fail(Error::unsupported("RAR 5 compression version"));
            auto dict = dictionary_size(rec.compression_info);
            if (!dict) return fail(Error::unsupported("RAR 5 dictionary size"));
            UnpackParams p;
            p.dictionary = *dict;
            p.solid = (rec.compression_info & 0x40) != 0;
            p.extended = version == 1;
            if (!rec.size_unknown) p.unpacked_size = rec.unpacked_size;
            // A solid record may reach back through the whole run, any other no further than its
            // own output, so a 1,000-byte file needs at most 1,000 bytes of window however large
            // its declared dictionary.
            p.window_cap = p.solid ? run : (rec.size_unknown ? *dict : rec.unpacked_size);
            p.memory_limit = options.memory_limit.value_or(codecs::default_memory_ceiling());
            if (auto r = unpacker.unpack(p, input, checked); !r) return r;
        }
        // Both checks run when both values are recorded, and neither when none is. Encrypted
        // records may store keyed values, so the computed sum is keyed before comparing.
        if (rec.crc32) {
            uint32_t got = mac ? mac_crc32(*keys, checked.crc()) : checked.crc();
            if (got != *rec.crc32) return fail(Error::crc("CRC-32"));
        }
        if (rec.blake2) {
            auto got = checked.blake();
            if (mac) got = mac_blake2(*keys, got);
            if (!std::equal(got.begin(), got.end(), rec.blake2->begin())) return fail(Error::crc("BLAKE2sp"));
        }
        return {};
    }

    std::shared_ptr<const Source> source_;
    Rar5Headers h_;
    KeyCache cache_;
};

}  // namespace

Result<std::unique_ptr<Archive>> open_rar5(std::shared_ptr<const Source> source, uint64_t signature_offset,
                                           const Options& options) {
    // Serves header parsing alone; the handle begins with a cache of its own.
    KeyCache cache;
    auto headers = parse_rar5_headers(*source, signature_offset, options, cache);
    if (!headers) return fail(headers.error());
    return std::make_unique<Rar5Archive>(std::move(source), std::move(*headers));
}

}  // namespace containers::rar
