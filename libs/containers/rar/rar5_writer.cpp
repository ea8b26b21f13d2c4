#include "containers/rar/rar5_writer.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <map>

#include "codecs/checksum.hpp"
#include "codecs/try.hpp"
#include "codecs/crypto.hpp"
#include "containers/rar/rar5_crypto.hpp"
#include "containers/rar/rar5_headers_out.hpp"
#include "containers/rar/rar5_pack.hpp"
#include "containers/rar/rar5_spool.hpp"

namespace containers::rar {

namespace {

using codecs::io::IoError;
using codecs::io::IoResult;

constexpr size_t CHUNK = 1 << 20;
// The key derivation's rounds exponent (2^15 PBKDF2 rounds).
constexpr uint8_t KDF_LOG2_ROUNDS = 15;
// Files smaller than this and above the dictionary's reach are of no concern to the planner.
constexpr uint64_t MAX_SPOOL_MEMORY = 16ull << 20;
constexpr uint64_t MIN_SPOOL_MEMORY = 64ull << 10;
// Entries compressed together before their headers are written, per pool thread.
constexpr size_t GROUP_PER_THREAD = 4;
// The quick-open offset's bytes in the main header: 56 bits, more than any archive's length.
constexpr size_t QUICK_OPEN_WIDTH = 8;
// Header copies kept for the quick-open data; an archive whose headers need more goes without it.
constexpr size_t MAX_QUICK_OPEN_CACHE = 64u << 20;

uint64_t default_dictionary(uint8_t method) {
    switch (method) {
        case 1: return 1ull << 20;
        case 2: return 4ull << 20;
        case 3: return 16ull << 20;
        default: return 32ull << 20;
    }
}

// The power of two the compressor works with for this much data.
uint64_t window_for(uint64_t dictionary, uint64_t data) {
    return std::min(dictionary, std::bit_ceil(std::max(data, MIN_DICTIONARY)));
}

uint64_t compression_info(uint8_t format, uint8_t method, uint64_t window, bool solid) {
    uint64_t info = format == FORMAT_RAR7 ? 1 : 0;
    if (solid) info |= 0x40;
    info |= uint64_t(method) << 7;
    if (window != 0) info |= uint64_t(std::countr_zero(window / MIN_DICTIONARY)) << 10;
    return info;
}

struct Keys {
    std::shared_ptr<const DerivedKeys> keys;
    std::array<uint8_t, 16> salt{};
};

// What one entry became: its checksums and its packed data waiting in a spool.
struct Packed {
    uint64_t unpacked = 0;
    uint32_t crc = 0;
    std::array<uint8_t, 32> blake2{};
    uint8_t method = 0;
    uint64_t window = 0;
    bool solid = false;
    std::unique_ptr<Spool> data;  // null: no data area
    std::array<uint8_t, 16> iv{};
    const Keys* keys = nullptr;
};

// The input of one entry: checksums, progress and the cancel check on every read.
class TeeReader final : public codecs::io::Reader {
public:
    TeeReader(codecs::io::Reader& inner, const WriterEnvironment& env, std::atomic<uint64_t>& done, uint64_t total,
              std::atomic<bool>& stop)
        : inner_(inner), env_(env), done_(done), total_(total), stop_(stop) {}

    IoResult<size_t> read(std::span<uint8_t> out) override {
        if (stop_.load(std::memory_order_relaxed) || (env_.keep_going && !env_.keep_going())) {
            stop_.store(true, std::memory_order_relaxed);
            return std::unexpected(IoError(codecs::io::IoKind::Other, "operation cancelled"));
        }
        auto n = inner_.read(out);
        if (!n || *n == 0) return n;
        auto got = std::span<const uint8_t>(out.data(), *n);
        crc.update(got);
        blake2.update(got);
        count += *n;
        const uint64_t now = done_.fetch_add(*n, std::memory_order_relaxed) + *n;
        if (env_.progress) env_.progress({WriteEvent::Kind::Bytes, {}, now, total_});
        return n;
    }

    codecs::Crc32 crc;
    codecs::Blake2sp blake2;
    uint64_t count = 0;

private:
    codecs::io::Reader& inner_;
    const WriterEnvironment& env_;
    std::atomic<uint64_t>& done_;
    uint64_t total_;
    std::atomic<bool>& stop_;
};

// Orders passwords by length, then by their bytes: any strict order serves the map of keys. std::vector's
// own ordering inlines a memcmp whose length bound g++ 12 misreads at -O3 (-Wstringop-overread); here
// the length compared is one both sides have.
struct PasswordOrder {
    bool operator()(const codecs::SecureBytes& a, const codecs::SecureBytes& b) const {
        if (a.size() != b.size()) return a.size() < b.size();
        return !a.empty() && std::memcmp(a.data(), b.data(), a.size()) < 0;
    }
};

struct Run {
    const NewArchive& archive;
    const WriterEnvironment& env;
    uint64_t dictionary = 0;
    std::map<codecs::SecureBytes, Keys, PasswordOrder> keys;  // by password
    std::atomic<uint64_t> done{0};
    uint64_t total = 0;
    std::atomic<bool> stop{false};

    Error read_error(const IoError& e) const {
        if (stop.load()) return Error::cancelled();
        return Error::io(e);
    }

    const Keys* keys_for(const NewEntry& e) const {
        if (!e.password) return nullptr;
        auto it = keys.find(*e.password);
        return it == keys.end() ? nullptr : &it->second;
    }

    // Reads the entry's data into its spool, compressed with the packer when one is given. A packer
    // that serves a solid stream (`in_stream`) keeps every record it has seen in its window, so such
    // a record stays compressed even where storing it would be smaller: a decoder never puts stored
    // data into the window, and a later record's match into it would read bytes it never had.
    Result<Packed> pack(const NewEntry& e, Packer* packer, uint64_t window, bool in_stream, bool solid_member,
                        size_t spool_memory) {
        Packed p;
        p.keys = keys_for(e);
        if (!e.open) return p;
        if (env.progress) env.progress({WriteEvent::Kind::EntryStarted, e.name, 0, 0});
        bool store = packer == nullptr;
        std::unique_ptr<Packer> own;
        for (;;) {
            auto reader = e.open();
            if (!reader) return fail(read_error(reader.error()));
            TeeReader tee(**reader, env, done, total, stop);
            p.data = std::make_unique<Spool>(env.spool_folder, spool_memory);
            if (p.keys && !codecs::random_bytes(p.iv)) return fail(Error::io(IoError::from_errno(EIO)));
            std::optional<CbcWriter> cbc;
            if (p.keys) cbc.emplace(*p.data, p.keys->keys->key, p.iv);
            codecs::io::Writer& out = cbc ? static_cast<codecs::io::Writer&>(*cbc) : *p.data;
            if (store) {
                // Sized for the entry: a whole chunk cleared for each small file costs more than
                // the file itself.
                std::vector<uint8_t> buf(size_t(std::clamp<uint64_t>(e.expected_size, 4096, CHUNK)));
                for (;;) {
                    auto n = tee.read(buf);
                    if (!n) return fail(read_error(n.error()));
                    if (*n == 0) break;
                    if (auto w = out.write(std::span(buf.data(), *n)); !w) return fail(Error::io(w.error()));
                }
            } else {
                auto packed = packer->pack(tee, out, [](std::span<const uint8_t>) {});
                if (!packed) {
                    if (packed.error().kind() == Error::Kind::Io) return fail(read_error(packed.error().io_error()));
                    return fail(packed.error());
                }
            }
            if (cbc)
                if (auto f = cbc->finish(); !f) return fail(Error::io(f.error()));
            p.unpacked = tee.count;
            p.crc = tee.crc.value();
            p.blake2 = tee.blake2.finish();
            // Data that did not shrink is stored instead, unless it is part of a solid stream.
            if (!store && !in_stream && p.data->size() >= p.unpacked + (p.keys ? 16 : 0)) {
                store = true;
                done.fetch_sub(std::min(done.load(), p.unpacked));
                continue;
            }
            break;
        }
        p.method = store ? 0 : archive.method;
        // Only data through the stream's packer, or none at all, continues the stream; such an
        // entry names the stream's dictionary even when it has no data.
        p.solid = solid_member && (!store || p.unpacked == 0);
        p.window = store && !p.solid ? 0 : window;
        if (p.unpacked == 0 && !in_stream) p.data.reset();
        return p;
    }
};

// Writes headers and data areas, opening volumes as they fill.
class Emitter {
public:
    Emitter(const NewArchive& archive, const Keys* header_keys, ArchiveSink* single, const VolumeOpener* opener,
            uint64_t volume_size)
        : archive_(archive), header_keys_(header_keys), single_(single), opener_(opener), volume_size_(volume_size) {
        if (header_keys_) aes_ = codecs::Aes::create(header_keys_->keys->key);
        // Readers find the quick-open data through the main header, and take the copies in it for
        // the headers themselves: neither works for a set of volumes or for hidden headers.
        quick_open_ = archive.quick_open && single && !header_keys;
    }

    Result<void> start() { return open_volume(); }

    Result<void> entry(const NewEntry& e, Packed& p) {
        out::FileFields f;
        f.name = e.name;
        f.folder = e.folder;
        f.attributes = e.attributes;
        f.modified = e.modified;
        f.host = e.host;
        f.unpacked_size = p.unpacked;
        f.compression_info = compression_info(archive_.format, p.method, p.window, p.solid);
        f.redirection = e.redirection ? &*e.redirection : nullptr;
        if (e.open) {
            f.crc32 = p.keys ? mac_crc32(*p.keys->keys, p.crc) : p.crc;
            f.blake2 = p.keys ? mac_blake2(*p.keys->keys, p.blake2) : p.blake2;
        }
        if (p.keys) f.encryption = encryption_of(*p.keys, p.iv);
        if (!p.data) {
            // A data area of size 0: readers expect the field on every file header.
            f.data_size = 0;
            auto h = out::file_header(f);
            if (volume_size_ && written_ + sealed_size(h.size()) + end_reserve() > volume_size_) {
                ZK_CHECK(close_volume(true));
                ZK_CHECK(open_volume());
            }
            return put_header(h);
        }
        const uint64_t total = p.data->size();
        uint64_t offset = 0;
        bool first = true;
        while (offset < total || first) {
            const uint64_t left = total - offset;
            out::FileFields part = f;
            part.split_before = !first;
            part.data_size = left;
            uint64_t take = left;
            if (volume_size_) {
                part.split_after = false;
                const uint64_t whole = sealed_size(out::file_header(part).size());
                if (written_ + whole + left + end_reserve() > volume_size_) {
                    // Parts before the last carry no checksum: the whole file's is on the last part.
                    part.split_after = true;
                    part.crc32.reset();
                    part.blake2.reset();
                    const uint64_t head = sealed_size(out::file_header(part).size());
                    const uint64_t used = written_ + head + end_reserve();
                    if (used >= volume_size_) {
                        if (written_ == volume_start_) return fail(Error::unsupported("volumes this small"));
                        ZK_CHECK(close_volume(true));
                        ZK_CHECK(open_volume());
                        continue;
                    }
                    take = std::min(left, volume_size_ - used);
                    part.data_size = take;
                }
            }
            ZK_CHECK(put_header(out::file_header(part)));
            ZK_CHECK(copy(*p.data, offset, take));
            offset += take;
            first = false;
            if (part.split_after) {
                ZK_CHECK(close_volume(true));
                ZK_CHECK(open_volume());
            }
        }
        return {};
    }

    Result<void> finish() {
        if (!quick_open_) return close_volume(false);
        caching_ = false;
        const uint64_t quick_open_at = written_;
        std::vector<uint8_t> data;
        for (const auto& c : cached_)
            out::put_cached_header(data, quick_open_at - c.offset, std::span(cache_).subspan(c.start, c.size));
        cache_ = {};
        cached_ = {};
        ZK_CHECK(put_header(out::quick_open_header(data.size())));
        ZK_CHECK(raw(data));
        ZK_CHECK(close_volume(false));
        // The finished archive is valid with the locator's offset left at 0 (readers then ignore the
        // locator), so a sink that cannot go back just leaves it so.
        const uint64_t offset = quick_open_at - main_offset_;
        if (offset >> (7 * QUICK_OPEN_WIDTH) != 0) return {};
        main_fields_.quick_open_offset = offset;
        (void)single_->rewrite(main_offset_, out::main_header(main_fields_));
        return {};
    }

private:
    out::Encryption encryption_of(const Keys& k, const std::array<uint8_t, 16>& iv) const {
        out::Encryption e;
        e.salt = k.salt;
        e.iv = iv;
        e.log2_rounds = KDF_LOG2_ROUNDS;
        e.check = k.keys->check;
        return e;
    }

    uint64_t sealed_size(size_t header) const { return aes_ ? 16 + ((header + 15) & ~size_t(15)) : header; }
    uint64_t end_reserve() const { return sealed_size(out::end_header(true).size()); }

    Result<void> raw(std::span<const uint8_t> bytes) {
        if (auto w = sink_->write(bytes); !w) return fail(Error::io(w.error()));
        written_ += bytes.size();
        return {};
    }

    Result<void> put_header(std::vector<uint8_t> h) {
        if (caching_) keep_for_quick_open(h);
        if (!aes_) return raw(h);
        std::array<uint8_t, 16> iv{};
        if (!codecs::random_bytes(iv)) return fail(Error::io(IoError::from_errno(EIO)));
        ZK_CHECK(raw(iv));
        h.resize((h.size() + 15) & ~size_t(15), 0);
        aes_->cbc_encrypt(iv, h);
        return raw(h);
    }

    void keep_for_quick_open(std::span<const uint8_t> h) {
        if (cache_.size() + h.size() > MAX_QUICK_OPEN_CACHE) {
            quick_open_ = caching_ = false;
            cache_ = {};
            cached_ = {};
            return;
        }
        cached_.push_back({written_, cache_.size(), h.size()});
        cache_.insert(cache_.end(), h.begin(), h.end());
    }

    Result<void> copy(const Spool& s, uint64_t offset, uint64_t size) {
        std::vector<uint8_t> buf(size_t(std::min<uint64_t>(size, CHUNK)));
        while (size > 0) {
            auto piece = std::span(buf.data(), size_t(std::min<uint64_t>(size, buf.size())));
            if (auto r = s.read_at(offset, piece); !r) return fail(Error::io(r.error()));
            ZK_CHECK(raw(piece));
            offset += piece.size();
            size -= piece.size();
        }
        return {};
    }

    Result<void> open_volume() {
        if (opener_) {
            ZK_TRY(sink, (*opener_)(volume_index_));
            sink_ = sink;
        } else {
            sink_ = single_;
        }
        written_ = 0;
        ZK_CHECK(raw(out::SIGNATURE));
        if (header_keys_) {
            out::Encryption e = encryption_of(*header_keys_, {});
            ZK_CHECK(raw(out::encryption_header(e)));
        }
        out::MainFields m;
        m.volume = opener_ != nullptr;
        m.volume_number = volume_index_;
        m.solid = archive_.solid;
        m.locked = archive_.lock;
        if (quick_open_) m.quick_open_width = QUICK_OPEN_WIDTH;
        main_offset_ = written_;
        main_fields_ = m;
        ZK_CHECK(put_header(out::main_header(m)));
        // Every header after the main one has its copy in the quick-open data.
        caching_ = quick_open_;
        volume_start_ = written_;
        if (volume_index_ == 0 && archive_.comment) ZK_CHECK(comment());
        ++volume_index_;
        return {};
    }

    Result<void> comment() {
        const std::string& text = *archive_.comment;
        out::FileFields f;
        f.service = true;
        f.name = "CMT";
        f.unpacked_size = text.size();
        f.crc32 = codecs::crc32_update(0, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        f.host = 1;
        std::vector<uint8_t> data(text.begin(), text.end());
        if (header_keys_) {
            // Names are hidden, so the comment is too: its data is encrypted like an entry's.
            std::array<uint8_t, 16> iv{};
            if (!codecs::random_bytes(iv)) return fail(Error::io(IoError::from_errno(EIO)));
            f.encryption = encryption_of(*header_keys_, iv);
            f.crc32 = mac_crc32(*header_keys_->keys, *f.crc32);
            data.resize((data.size() + 15) & ~size_t(15), 0);
            auto aes = codecs::Aes::create(header_keys_->keys->key);
            if (!data.empty()) aes->cbc_encrypt(iv, data);
        }
        f.data_size = data.size();
        ZK_CHECK(put_header(out::file_header(f)));
        return raw(data);
    }

    Result<void> close_volume(bool more) {
        ZK_CHECK(put_header(out::end_header(more)));
        if (auto f = sink_->flush(); !f) return fail(Error::io(f.error()));
        return {};
    }

    const NewArchive& archive_;
    const Keys* header_keys_;
    ArchiveSink* single_;
    const VolumeOpener* opener_;
    uint64_t volume_size_;
    std::unique_ptr<codecs::Aes> aes_;
    codecs::io::Writer* sink_ = nullptr;
    size_t volume_index_ = 0;
    uint64_t written_ = 0;
    uint64_t volume_start_ = 0;
    uint64_t main_offset_ = 0;
    out::MainFields main_fields_;

    // A header kept for the quick-open data: where it was written and its bytes in cache_.
    struct Cached {
        uint64_t offset;
        size_t start;
        size_t size;
    };
    bool quick_open_ = false;
    bool caching_ = false;
    std::vector<uint8_t> cache_;
    std::vector<Cached> cached_;
};

Result<void> check_request(const NewArchive& archive, const std::vector<NewEntry>& entries) {
    if (archive.recovery_record) return fail(Error::unsupported("recovery records"));
    if (archive.format != FORMAT_RAR5 && archive.format != FORMAT_RAR7)
        return fail(Error::unsupported("archive format number"));
    if (archive.method > 5) return fail(Error::unsupported("compression method above 5"));
    if (archive.dictionary) {
        const uint64_t d = *archive.dictionary;
        const uint64_t most = archive.format == FORMAT_RAR7 ? MAX_DICTIONARY : MAX_DICTIONARY_RAR5;
        if (!std::has_single_bit(d) || d < MIN_DICTIONARY || d > most) return fail(Error::unsupported("dictionary size"));
    }
    if (archive.encrypted_headers && (entries.empty() || !entries.front().password))
        return fail(Error::unsupported("encrypted headers without a password"));
    return {};
}

uint64_t chosen_dictionary(const NewArchive& archive, uint64_t largest, uint64_t budget) {
    if (archive.dictionary) return *archive.dictionary;
    uint64_t d = default_dictionary(archive.method);
    while (d > MIN_DICTIONARY && packer_memory({archive.method, window_for(d, largest), false}) > budget) d /= 2;
    return d;
}

// The data a single compressor sees at once: the whole solid stream, or the largest entry.
uint64_t stream_extent(const NewArchive& archive, const std::vector<NewEntry>& entries) {
    uint64_t sum = 0, largest = 0;
    for (const auto& e : entries)
        if (e.open) {
            sum += e.expected_size;
            largest = std::max(largest, e.expected_size);
        }
    return archive.solid ? sum : largest;
}

Result<void> derive_keys(Run& run, const std::vector<NewEntry>& entries) {
    KeyCache cache;
    for (const auto& e : entries) {
        if (!e.password || run.keys.count(*e.password)) continue;
        codecs::start_crypto();
        Keys k;
        if (!codecs::random_bytes(k.salt)) return fail(Error::io(IoError::from_errno(EIO)));
        CryptParams params;
        params.salt = k.salt;
        params.log2_rounds = KDF_LOG2_ROUNDS;
        ZK_TRY(keys, cache.keys(*e.password, params));
        k.keys = keys;
        run.keys.emplace(*e.password, std::move(k));
    }
    return {};
}

Result<void> write_all(Emitter& emitter, Run& run, const std::vector<NewEntry>& entries) {
    const NewArchive& archive = run.archive;
    const WriterEnvironment& env = run.env;
    ZK_CHECK(emitter.start());
    if (archive.method != 0 && archive.solid) {
        const uint64_t window = window_for(run.dictionary, stream_extent(archive, entries));
        Packer packer({archive.method, window, archive.format == FORMAT_RAR7});
        const size_t spool = size_t(std::clamp<uint64_t>(env.memory_budget / 8, MIN_SPOOL_MEMORY, MAX_SPOOL_MEMORY));
        bool first = true;
        // A folder, link or file-copy header between two records of the stream makes one decoder
        // in use start the next record in a fresh window, whatever the header says. Such entries met
        // after the stream's first record are written after its last one, as other RAR writers
        // place folders; readers make a file's folders as they need them.
        std::vector<const NewEntry*> held_back;
        for (const auto& e : entries) {
            if (!e.open && !first) {
                held_back.push_back(&e);
                continue;
            }
            // An empty file has no data area at all, but after the stream's first record it is still
            // marked as continuing the stream, with the stream's dictionary: one decoder in use ends
            // the stream at an entry not marked so and decodes the next record in a fresh window, and
            // another refuses a solid entry whose dictionary differs from the stream's.
            const bool member = e.open && e.expected_size > 0;
            ZK_TRY(p, run.pack(e, member ? &packer : nullptr, window, member, e.open && !first, spool));
            if (member) first = false;
            ZK_CHECK(emitter.entry(e, p));
        }
        for (const NewEntry* e : held_back) {
            ZK_TRY(p, run.pack(*e, nullptr, window, false, false, spool));
            ZK_CHECK(emitter.entry(*e, p));
        }
        return emitter.finish();
    }
    // Non-solid: groups of entries compressed in parallel, each with its own packer, written in order.
    // A group runs on as many threads as its largest packer leaves room for in the budget, so one
    // large file holds back only its own group.
    const uint32_t most_threads = std::max<uint32_t>(env.threads, 1);
    const size_t group = size_t(most_threads) * GROUP_PER_THREAD;
    const size_t spool =
        size_t(std::clamp<uint64_t>(env.memory_budget / 4 / group, MIN_SPOOL_MEMORY, MAX_SPOOL_MEMORY));
    for (size_t begin = 0; begin < entries.size(); begin += group) {
        const size_t count = std::min(group, entries.size() - begin);
        uint64_t per_task = 0;
        for (size_t i = 0; i < count; ++i)
            if (const NewEntry& e = entries[begin + i]; e.open && archive.method != 0)
                per_task = std::max(per_task, packer_memory({archive.method, window_for(run.dictionary, e.expected_size),
                                                             archive.format == FORMAT_RAR7}));
        const uint32_t threads = uint32_t(
            std::clamp<uint64_t>(per_task ? env.memory_budget * 3 / 4 / per_task : most_threads, 1, most_threads));
        std::vector<std::optional<Result<Packed>>> results(count);
        auto task = [&](size_t i) {
            const NewEntry& e = entries[begin + i];
            if (run.stop.load()) {
                results[i] = fail(Error::cancelled());
                return;
            }
            const uint64_t window = window_for(run.dictionary, e.expected_size);
            std::unique_ptr<Packer> packer;
            if (e.open && archive.method != 0)
                packer = std::make_unique<Packer>(PackConfig{archive.method, window, archive.format == FORMAT_RAR7});
            results[i] = run.pack(e, packer.get(), window, false, false, spool);
        };
        if (env.parallel && threads > 1 && count > 1) env.parallel(threads, count, task);
        else
            for (size_t i = 0; i < count; ++i) task(i);
        for (size_t i = 0; i < count; ++i) {
            if (!results[i]) return fail(Error::cancelled());
            if (!*results[i]) return fail(results[i]->error());
            ZK_CHECK(emitter.entry(entries[begin + i], **results[i]));
            results[i].reset();
        }
    }
    return emitter.finish();
}

Result<void> write_any(ArchiveSink* single, const VolumeOpener* opener, uint64_t volume_size,
                       std::vector<NewEntry> entries, const NewArchive& archive, const WriterEnvironment& env) {
    ZK_CHECK(check_request(archive, entries));
    Run run{archive, env};
    const uint64_t extent = stream_extent(archive, entries);
    run.dictionary = chosen_dictionary(archive, extent, env.memory_budget);
    for (const auto& e : entries)
        if (e.open) run.total += e.expected_size;
    ZK_CHECK(derive_keys(run, entries));
    const Keys* header_keys = archive.encrypted_headers ? run.keys_for(entries.front()) : nullptr;
    Emitter emitter(archive, header_keys, single, opener, volume_size);
    auto r = write_all(emitter, run, entries);
    if (!r && run.stop.load()) return fail(Error::cancelled());
    return r;
}

}  // namespace

MemoryPlan plan_memory(const NewArchive& archive, const std::vector<NewEntry>& entries, uint64_t budget) {
    if (archive.method == 0) return {};
    const uint64_t extent = stream_extent(archive, entries);
    bool any = std::any_of(entries.begin(), entries.end(), [](const NewEntry& e) { return bool(e.open); });
    if (!any) return {};
    const uint64_t window = window_for(chosen_dictionary(archive, extent, budget), extent);
    return {window, packer_memory({archive.method, window, archive.format == FORMAT_RAR7})};
}

bool can_write_redirections() { return true; }

Result<void> write_rar5(ArchiveSink& sink, std::vector<NewEntry> entries, const NewArchive& archive,
                        const WriterEnvironment& env) {
    return write_any(&sink, nullptr, 0, std::move(entries), archive, env);
}

Result<void> write_rar5_volumes(uint64_t volume_size, const VolumeOpener& open_volume, std::vector<NewEntry> entries,
                                const NewArchive& archive, const WriterEnvironment& env) {
    if (entries.empty()) return fail(Error::unsupported("volumes without entries"));
    if (volume_size == 0) return fail(Error::unsupported("volumes of size 0"));
    return write_any(nullptr, &open_volume, volume_size, std::move(entries), archive, env);
}

}  // namespace containers::rar
