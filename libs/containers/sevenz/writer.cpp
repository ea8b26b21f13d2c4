/*
 * Writes a 7z archive front to back: a blank start header, the packed blocks, the compressed
 * header, a short reference to it, and last the real start header over the blank one. Each way of
 * adding a block ends in record_block, which collects the sizes, CRCs and entries that finish()
 * encodes. packed_end_ tracks where the packed data ends, so it has to grow by exactly the bytes a
 * block takes up, in the order blocks are recorded. BlockEncoder chains the coders for data packed
 * here, while raw blocks are taken over already packed.
 */
#include "containers/sevenz/writer.hpp"

#include <zstd.h>

#include <algorithm>
#include <deque>

#include "codecs/bytes.hpp"
#include "codecs/checksum.hpp"
#include "codecs/try.hpp"
#include "containers/sevenz/header_writer.hpp"
#include "containers/sevenz/lzma2_pieces.hpp"
#include "containers/sevenz/methods.hpp"

namespace containers::sevenz {
namespace io = codecs::io;

namespace {

constexpr size_t READ_BUFFER = 1 << 20;

// Any error out of a byte stream: a codec's or this facility's own as itself, else Io.
Error stream_error(const io::IoError& e) { return Error(codecs::Error::from_io(e)); }

// Passes bytes on and counts them.
class CountingPass final : public io::Writer {
public:
    explicit CountingPass(io::Writer& next) : next_(next) {}
    io::IoResult<void> write(std::span<const uint8_t> data) override {
        // Counted before the write, so the count can be relied on only while no write has failed.
        count += data.size();
        return next_.write(data);
    }
    uint64_t count = 0;

private:
    io::Writer& next_;
};

// Gives the ID stored in the archive, while codec_of_kind picks the encoder that makes the data.
// The two must agree for each kind, or the header would name a method that cannot decode the
// block.
Method method_of_kind(CoderKind kind) {
    switch (kind) {
        case CoderKind::Copy: return Method::Copy;
        case CoderKind::Deflate: return Method::Deflate;
        case CoderKind::Bzip2: return Method::Bzip2;
        case CoderKind::Lzma: return Method::Lzma;
        case CoderKind::Lzma2: return Method::Lzma2;
        case CoderKind::Ppmd: return Method::Ppmd;
        case CoderKind::Zstd: return Method::Zstd;
    }
    // Reached only by a value outside the enum; the switch has no default, so compilers can warn
    // about a kind that was not added.
    return Method::Copy;
}

codecs::Method codec_of_kind(CoderKind kind) {
    switch (kind) {
        case CoderKind::Copy: return codecs::Method::Copy;
        case CoderKind::Deflate: return codecs::Method::Deflate;
        case CoderKind::Bzip2: return codecs::Method::BZip2;
        case CoderKind::Lzma: return codecs::Method::Lzma;
        case CoderKind::Lzma2: return codecs::Method::Lzma2;
        // The PPMd of 7z is variant H.
        case CoderKind::Ppmd: return codecs::Method::PpmdH;
        case CoderKind::Zstd: return codecs::Method::Zstd;
    }
    return codecs::Method::Copy;
}

Coder coder(Method method, std::vector<uint8_t> properties) {
    Coder c;
    auto id = method_id(method);
    c.method.assign(id.begin(), id.end());
    c.properties = std::move(properties);
    return c;
}

// The coders of one block in a chain: data -> main coder -> (count) -> AES -> sink.
class BlockEncoder {
public:
    // expected_size: the block's data size when known, which bounds what the coder allocates.
    // chunks: the multi-threaded LZMA2 pipeline this block shares with the blocks around it.
    static Result<std::unique_ptr<BlockEncoder>> make(const CoderConfig& config, io::Writer& sink,
                                                      std::optional<uint64_t> expected_size = std::nullopt,
                                                      std::shared_ptr<Lzma2Chunks> chunks = nullptr) {
        // The coders keep references to members of this object, so it is built on the heap at once
        // and must not move afterwards.
        std::unique_ptr<BlockEncoder> e(new BlockEncoder(config, sink));
        io::Writer* main_out = &e->packed_;
        if (config.encryption) {
            auto aes = codecs::sevenz_aes::make_encoder(e->packed_, config.encryption->password,
                                                        config.encryption->parameters);
            if (!aes) return fail(Error(aes.error()));
            e->aes_ = std::move(*aes);
            // Counts what goes into AES, which is the size AES must give back on decoding; packed_
            // counts what comes out of it.
            e->between_.emplace(*e->aes_);
            main_out = &*e->between_;
        }
        if (config.kind == CoderKind::Lzma2 && config.chunk_size > 0) {
            auto pieces = make_lzma2_pieces(*main_out, config, std::move(chunks));
            if (!pieces) return fail(pieces.error());
            // Taken before ownership moves to main_, whose type no longer shows finish_later.
            e->pieces_ = pieces->get();
            e->main_ = std::move(*pieces);
        } else {
            // A copy, because the expected size belongs to this block and the configuration is
            // shared.
            codecs::EncoderOptions options = config.options;
            options.expected_size = expected_size;
            auto main = codecs::make_encoder(codec_of_kind(config.kind), *main_out, options);
            if (!main) return fail(Error(main.error()));
            e->main_ = std::move(*main);
        }
        return e;
    }

    io::Writer& input() { return *main_; }
    // The multi-threaded LZMA2 coder, when the block has one.
    Lzma2PiecesEncoder* pieces() { return pieces_; }

    // Ends the streams and gives the block's coders and sizes for `unpacked` bytes of data.
    Result<Block> finish(uint64_t unpacked) {
        // The main coder has to end first, as its last bytes still pass through AES.
        if (auto r = main_->finish(); !r) return fail(stream_error(r.error()));
        return seal(unpacked);
    }

    // finish() once the main coder's stream is complete.
    Result<Block> seal(uint64_t unpacked) {
        // AES ends before any size is read: this may still write to the sink, so packed_size() is
        // final only after sealing.
        if (aes_)
            if (auto r = aes_->finish(); !r) return fail(stream_error(r.error()));
        Block b;
        std::vector<uint8_t> properties = main_->properties();
        if (config_.kind == CoderKind::Zstd) {
            const int level = config_.options.level;
            // Replaces the encoder's own properties with the five bytes stored for ZSTD: library
            // major and minor version, level, and two zeros.
            properties = {uint8_t(ZSTD_VERSION_MAJOR), uint8_t(ZSTD_VERSION_MINOR), uint8_t(level), 0, 0};
        }
        // With encryption AES comes first and the method reads what it decrypts (the usual layout,
        // which readers show as "method 7zAES").
        if (aes_) {
            b.coders.push_back(coder(Method::Aes, aes_->properties()));
            // One size per coder, in coder order. If 1000 bytes of data compress to 410, the sizes
            // are 410 for AES and 1000 for the main coder.
            b.unpack_sizes.push_back(between_->count);
            // Input 1, the main coder's, reads output 0, that of AES.
            b.bindings.push_back({1, 0});
        }
        b.coders.push_back(coder(method_of_kind(config_.kind), std::move(properties)));
        b.unpack_sizes.push_back(unpacked);
        // The packed stream enters at input 0, which is AES when the block is encrypted and the
        // main coder otherwise.
        b.inputs.push_back(0);
        return b;
    }

    uint64_t packed_size() const { return packed_.count; }

private:
    BlockEncoder(const CoderConfig& config, io::Writer& sink) : config_(config), packed_(sink) {}
    // A reference, read again when the block is sealed: the caller's configuration must outlive
    // the encoder.
    const CoderConfig& config_;
    // From here to main_, each stage is declared after the one it writes into. Members are
    // destroyed in reverse, so no coder outlives its target.
    CountingPass packed_;
    std::unique_ptr<codecs::Encoder> aes_;
    std::optional<CountingPass> between_;
    std::unique_ptr<codecs::Encoder> main_;
    Lzma2PiecesEncoder* pieces_ = nullptr;  // main_, when it is one
};

// Measured on the unpacked data as it was really read, not taken from what the caller announced.
struct EntryDigest {
    uint64_t size = 0;
    uint32_t crc = 0;
};

// Feeds one entry's whole data into the encoder.
Result<EntryDigest> feed(io::Reader& data, io::Writer& encoder, std::vector<uint8_t>& buffer) {
    EntryDigest d;
    codecs::Crc32 crc;
    for (;;) {
        auto n = data.read(buffer);
        if (!n) {
            // An interrupted read delivered nothing, so it is simply tried again.
            if (n.error().kind() == io::IoKind::Interrupted) continue;
            return fail(stream_error(n.error()));
        }
        // Zero bytes mean the end of the data, so the buffer passed in must not be empty.
        if (*n == 0) break;
        std::span<const uint8_t> got(buffer.data(), *n);
        crc.update(got);
        d.size += *n;
        if (auto w = encoder.write(got); !w) return fail(stream_error(w.error()));
    }
    d.crc = crc.value();
    return d;
}

// The archive output as a plain writer.
class OutputWriter final : public io::Writer {
public:
    explicit OutputWriter(ArchiveOutput& out) : out_(out) {}
    io::IoResult<void> write(std::span<const uint8_t> data) override { return out_.write(data); }

private:
    ArchiveOutput& out_;
};

}  // namespace

Result<Writer> Writer::start(ArchiveOutput& out) {
    // Holds the place of the start header, which can be filled in only once the header's position,
    // size and CRC are known. Until finish() succeeds the output does not begin with the 7z
    // signature.
    const uint8_t reserved[SIGNATURE_HEADER_SIZE] = {};
    if (auto r = out.write(reserved); !r) return fail(Error::io(r.error()));
    return Writer(out);
}

Result<void> Writer::add_block(std::vector<NewEntry> entries, const OpenEntry& open, const CoderConfig& config) {
    OutputWriter sink(*out_);
    // The announced sizes only guide the coder; what gets recorded is the size and CRC that feed
    // measured.
    uint64_t expected = 0;
    for (const auto& e : entries) expected += e.size;
    auto encoder = BlockEncoder::make(config, sink, expected);
    if (!encoder) return fail(encoder.error());
    std::vector<uint8_t> buffer(READ_BUFFER);
    WrittenBlock written;
    uint64_t total = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        auto data = open(i);
        if (!data) return fail(data.error());
        auto digest = feed(**data, (*encoder)->input(), buffer);
        if (!digest) return fail(digest.error());
        written.entry_sizes.push_back(digest->size);
        written.entry_crcs.push_back(digest->crc);
        total += digest->size;
    }
    auto block = (*encoder)->finish(total);
    if (!block) return fail(block.error());
    written.block = std::move(*block);
    const uint64_t packed = (*encoder)->packed_size();
    packed_end_ += packed;
    const uint64_t sizes[] = {packed};
    record_block(std::move(written), sizes, std::move(entries));
    return {};
}

Result<void> Writer::add_blocks(std::vector<std::vector<NewEntry>> blocks, const OpenEntry& open,
                                const CoderConfig& config, const BlockStart& before_block) {
    // Blocks overlap only when LZMA2 is cut into chunks for several threads. Otherwise, or with a
    // single block, there is nothing to share and each block is completed before the next one
    // starts.
    const bool shared = config.kind == CoderKind::Lzma2 && config.chunk_size > 0 && config.threads > 1;
    size_t first = 0;
    if (!shared || blocks.size() < 2) {
        for (size_t k = 0; k < blocks.size(); ++k) {
            if (before_block) ZK_CHECK(before_block(k));
            const size_t base = first;
            // Has to come before the call below, which moves the entries out of the list.
            first += blocks[k].size();
            // add_block counts entries from 0 within its block, while `open` counts across all
            // blocks. With blocks of 3 and 2 entries, the second block opens 3 and 4.
            ZK_CHECK(add_block(std::move(blocks[k]), [&](size_t i) { return open(base + i); }, config));
        }
        return {};
    }
    // One set of threads and one queue for all blocks, so they do not run idle while one block
    // ends and the next begins.
    ZK_TRY(chunks, make_lzma2_chunks(config));
    OutputWriter sink(*out_);
    // A block stays here from its first byte until its last piece is written and it is recorded.
    struct Pending {
        std::unique_ptr<BlockEncoder> encoder;
        std::vector<NewEntry> entries;
        WrittenBlock written;
        uint64_t total = 0;
        std::optional<Error> error;
        bool recorded = false;
    };
    std::deque<std::shared_ptr<Pending>> pending;
    std::vector<uint8_t> buffer(READ_BUFFER);
    // A failure of a block recorded later shows as an I/O error of whatever write ran it; its own
    // error is the one to give.
    auto own_error = [&](const Error& e) {
        for (const auto& p : pending)
            if (p->error) return *p->error;
        return e;
    };
    // Each round first drops the blocks already recorded. The callback only sets the flag, since
    // it is still working on the block itself; looking at the front is enough because blocks are
    // recorded in stream order.
    for (size_t k = 0; k < blocks.size(); ++k) {
        while (!pending.empty() && pending.front()->recorded) pending.pop_front();
        if (before_block) ZK_CHECK(before_block(k));
        auto p = std::make_shared<Pending>();
        p->entries = std::move(blocks[k]);
        auto encoder = BlockEncoder::make(config, sink, std::nullopt, chunks);
        if (!encoder) return fail(encoder.error());
        p->encoder = std::move(*encoder);
        // Queued before its data is fed: the callback holds a bare pointer that this queue keeps
        // valid, and own_error searches here.
        pending.push_back(p);
        for (size_t i = 0; i < p->entries.size(); ++i) {
            auto data = open(first + i);
            if (!data) return fail(own_error(data.error()));
            auto digest = feed(**data, p->encoder->input(), buffer);
            if (!digest) return fail(own_error(digest.error()));
            p->written.entry_sizes.push_back(digest->size);
            p->written.entry_crcs.push_back(digest->crc);
            p->total += digest->size;
        }
        // Must stay ahead of finish_later, because the callback moves the entries away.
        first += p->entries.size();
        // Runs from a later write on this thread, while `pending` still holds the block.
        auto closed = p->encoder->pieces()->finish_later([this, p = p.get()]() -> io::IoResult<void> {
            // Only the main coder's stream is complete here, so seal() is called rather than
            // finish(), which would end that coder again.
            auto block = p->encoder->seal(p->total);
            if (!block) {
                // The callback can return only an I/O error, so the real one is kept here for
                // own_error to find.
                p->error = block.error();
                return codecs::io_fail(codecs::Error::unsupported("7z block not sealed"));
            }
            p->written.block = std::move(*block);
            // Read after sealing, when AES has written its last bytes too.
            const uint64_t sizes[] = {p->encoder->packed_size()};
            packed_end_ += sizes[0];
            record_block(std::move(p->written), sizes, std::move(p->entries));
            p->recorded = true;
            return {};
        });
        if (!closed) return fail(own_error(stream_error(closed.error())));
    }
    // The last blocks may still be encoding; their callbacks run in here, so all blocks are
    // recorded only once this succeeds.
    if (auto r = drain(*chunks); !r) return fail(own_error(stream_error(r.error())));
    return {};
}

// Packs one entry into memory without touching the writer's output or records. append_prepared
// later puts the result into the archive, and the order of those calls sets the order of the
// blocks.
Result<PreparedBlock> Writer::prepare_block(io::Reader& data, const CoderConfig& config,
                                           std::optional<uint64_t> expected_size) {
    io::VectorWriter sink;
    auto encoder = BlockEncoder::make(config, sink, expected_size);
    if (!encoder) return fail(encoder.error());
    // A small entry reads through a buffer of its own size (plus the byte that finds its end), not
    // a zeroed megabyte per entry.
    std::vector<uint8_t> buffer(size_t(std::min<uint64_t>(READ_BUFFER, expected_size.value_or(READ_BUFFER) + 1)));
    auto digest = feed(data, (*encoder)->input(), buffer);
    if (!digest) return fail(digest.error());
    auto block = (*encoder)->finish(digest->size);
    if (!block) return fail(block.error());
    PreparedBlock prepared;
    prepared.block = std::move(*block);
    // Taken only after finish(), which still adds the ends of the streams to the sink.
    prepared.packed = std::move(sink.bytes);
    prepared.entry_sizes = {digest->size};
    prepared.entry_crcs = {digest->crc};
    return prepared;
}

Result<void> Writer::write_packed(std::span<const uint8_t> bytes) {
    if (auto r = out_->write(bytes); !r) return fail(stream_error(r.error()));
    // Moves on only after the write succeeded, so the position never counts bytes that were
    // refused.
    packed_end_ += bytes.size();
    return {};
}

Result<void> Writer::append_prepared(NewEntry entry, PreparedBlock block) {
    ZK_CHECK(write_packed(block.packed));
    // Blocks packed here have a single packed stream, whatever coders they chain.
    const uint64_t sizes[] = {block.packed.size()};
    std::vector<NewEntry> entries;
    entries.push_back(std::move(entry));
    record_block({std::move(block.block), std::move(block.entry_sizes), std::move(block.entry_crcs)}, sizes,
                 std::move(entries));
    return {};
}

namespace {

// Makes sure there is one pack size per packed input (a BCJ2 block has four) and one size and CRC
// per entry. record_block indexes the sizes by entry without checking, so this has to run before
// it.
Result<void> check_raw_block(const std::vector<NewEntry>& entries, const RawBlock& raw) {
    if (raw.pack_sizes.size() != raw.block.inputs.size() || raw.pack_sizes.empty())
        return fail(Error::corrupt("push_raw_block: packed streams do not match the block's inputs"));
    if (entries.size() != raw.entry_sizes.size() || entries.size() != raw.entry_crcs.size() || entries.empty())
        return fail(Error::corrupt("push_raw_block: entries do not match the block's sub-streams"));
    return {};
}

}  // namespace

// Copies a block that is already packed, without decoding it. `packed` must deliver the block's
// streams one after another, in the order of raw.pack_sizes.
Result<void> Writer::push_raw_block(std::vector<NewEntry> entries, const RawBlock& raw, io::Reader& packed) {
    ZK_CHECK(check_raw_block(entries, raw));
    std::vector<uint8_t> buffer(READ_BUFFER);
    for (uint64_t size : raw.pack_sizes) {
        for (uint64_t left = size; left > 0;) {
            // Never asks for more than the stream has left, so whatever follows in the reader
            // stays unread. A stream of 2.5 MiB takes at least three reads.
            auto n = packed.read(std::span(buffer).first(size_t(std::min<uint64_t>(left, buffer.size()))));
            if (!n) {
                if (n.error().kind() == io::IoKind::Interrupted) continue;
                return fail(stream_error(n.error()));
            }
            if (*n == 0) return fail(Error::corrupt("push_raw_block: packed stream is truncated"));
            ZK_CHECK(write_packed(std::span(buffer).first(*n)));
            left -= *n;
        }
    }
    record_block({raw.block, raw.entry_sizes, raw.entry_crcs}, raw.pack_sizes, std::move(entries));
    return {};
}

// Like push_raw_block but writes nothing: the packed bytes must already stand in the output at the
// current end of the packed data, because only the position is advanced.
Result<void> Writer::adopt_raw_block(std::vector<NewEntry> entries, const RawBlock& raw) {
    ZK_CHECK(check_raw_block(entries, raw));
    for (uint64_t size : raw.pack_sizes) packed_end_ += size;
    record_block({raw.block, raw.entry_sizes, raw.entry_crcs}, raw.pack_sizes, std::move(entries));
    return {};
}

// An entry without data belongs to no block, so it adds no pack size, size or CRC record. Its
// folder flag is left as given.
void Writer::add_empty(NewEntry entry) {
    entry.has_data = false;
    entry.size = 0;
    entries_.push_back(std::move(entry));
}

void Writer::record_block(WrittenBlock block, std::span<const uint64_t> pack_sizes, std::vector<NewEntry> entries) {
    // The index of the block's first packed stream, so it is taken before the sizes are appended.
    // After blocks with 1 and 4 streams, the next one starts at 5. Advancing packed_end_ is left
    // to the caller.
    block.block.first_pack_stream = uint32_t(pack_sizes_.size());
    block.block.entry_count = uint32_t(entries.size());
    pack_sizes_.insert(pack_sizes_.end(), pack_sizes.begin(), pack_sizes.end());
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i].has_data = true;
        entries[i].folder = false;
        // The measured size replaces the announced one. Entries are appended in block order,
        // because a 7z header assigns files to blocks by counting.
        entries[i].size = block.entry_sizes[i];
        entries_.push_back(std::move(entries[i]));
    }
    blocks_.push_back(std::move(block));
}

Result<void> Writer::finish() {
    if (finished_) return fail(Error::unsupported("finishing a 7z writer twice"));
    // Set before any work, so a finish() that failed cannot be repeated either.
    finished_ = true;
    std::vector<detail::HeaderBlock> header_blocks;
    // These records point into blocks_, which must not change until the header is encoded.
    for (const auto& b : blocks_) header_blocks.push_back({&b.block, b.entry_sizes, b.entry_crcs});
    const std::vector<uint8_t> header = detail::encode_header(pack_sizes_, header_blocks, entries_);

    // The header is compressed with LZMA, with a dictionary no larger than the header needs.
    CoderConfig config;
    config.kind = CoderKind::Lzma;
    config.options.level = 5;
    // Kept between 4 KiB and 16 MiB: a header of 100 bytes gets 4096, one of 20 MiB gets 16 MiB.
    config.options.dictionary = uint32_t(std::clamp<uint64_t>(header.size(), 4096, 1 << 24));
    // When set, names and sizes are encrypted along with the header. The reference to it stays
    // plain, as a reader needs the coder settings in it to decrypt.
    config.encryption = header_encryption_;
    const uint64_t header_pos = packed_end_;
    OutputWriter sink(*out_);
    auto encoder = BlockEncoder::make(config, sink);
    if (!encoder) return fail(encoder.error());
    if (auto w = (*encoder)->input().write(header); !w) return fail(stream_error(w.error()));
    auto block = (*encoder)->finish(header.size());
    if (!block) return fail(block.error());
    // Taken over the unpacked header, so a reader can check the result of decoding it.
    block->crc = codecs::crc32_update(0, header);
    const uint64_t header_packed[] = {(*encoder)->packed_size()};
    packed_end_ += header_packed[0];

    // Describes the compressed header as a block of its own: position, packed size and coders.
    // This is what the start header points to.
    const std::vector<uint8_t> reference = detail::encode_header_reference(header_pos, header_packed, *block);
    ZK_CHECK(write_packed(reference));

    std::vector<uint8_t> start(SIGNATURE, SIGNATURE + sizeof(SIGNATURE));
    start.push_back(0);  // format version 0.4
    start.push_back(4);
    // Leaves bytes 8 to 11 open for the CRC, which covers fields that follow it and so is set
    // last.
    start.resize(12);
    // Offsets count from the end of the start header. With 1000 bytes of blocks, a packed header
    // of 200 and a reference of 30, packed_end_ is 1230 and the stored offset 1200.
    codecs::put_le64(start, packed_end_ - reference.size());
    codecs::put_le64(start, reference.size());
    codecs::put_le32(start, codecs::crc32_update(0, reference));
    // Covers the 20 bytes from 12 on: offset (8), size (8) and CRC of the reference (4).
    codecs::set_le32(start.data() + 8, codecs::crc32_update(0, std::span(start).subspan(12, 20)));
    // Comes last, so the signature appears only once all it points to has been written.
    if (auto r = out_->write_start(start); !r) return fail(Error::io(r.error()));
    return {};
}

}  // namespace containers::sevenz
