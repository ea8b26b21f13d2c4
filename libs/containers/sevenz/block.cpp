// The coder graph of one block: packed streams read from the archive feed the coders, whose outputs
// feed each other through the bindings until the block's main output. Decoders pull, so building
// the graph from the main output backwards gives one reader of the whole block.
#include <algorithm>
#include <array>
#include <cstring>

#include "codecs/checksum.hpp"
#include "codecs/decoder.hpp"
#include "codecs/sevenz_aes.hpp"
#include "containers/sevenz/archive.hpp"
#include "containers/sevenz/lzma2_piece_reader.hpp"
#include "containers/sevenz/methods.hpp"

namespace containers::sevenz {
namespace {

using codecs::io::IoError;
using codecs::io::IoKind;
using codecs::io::IoResult;
using codecs::io::Reader;

// One packed stream of the archive. Several of them (BCJ2's four) share the archive reader, so each
// seeks to its own position before it refills its buffer.
class PackedStream final : public Reader {
public:
    // The buffer is no larger than the stream, so a 10-byte stream takes 10 bytes and not the full
    // buffer size; an empty one still gets one byte.
    PackedStream(codecs::io::SeekReader& archive, uint64_t offset, uint64_t size, size_t buffer)
        : archive_(archive), next_(offset), left_(size), buf_(size_t(std::min<uint64_t>(buffer, std::max<uint64_t>(size, 1)))) {}

    IoResult<size_t> read(std::span<uint8_t> out) override {
        if (out.empty()) return 0;
        if (pos_ == end_) {
            if (left_ == 0) return 0;
            if (auto s = archive_.seek(int64_t(next_), codecs::io::Whence::Start); !s) return std::unexpected(s.error());
            const size_t want = size_t(std::min<uint64_t>(buf_.size(), left_));
            auto n = codecs::io::read_full(archive_, std::span(buf_).first(want));
            if (!n) return std::unexpected(n.error());
            // A short refill is still handed out. Only when a later refill brings nothing while
            // left_ is above zero is the stream reported as cut off.
            if (*n == 0) return std::unexpected(Error::corrupt("packed data ends early").into_io());
            pos_ = 0;
            end_ = *n;
            // Position and remainder advance by what was really read, so the next seek continues
            // right behind it even if another stream has moved the archive reader meanwhile.
            next_ += *n;
            left_ -= *n;
        }
        const size_t n = std::min(out.size(), end_ - pos_);
        std::memcpy(out.data(), buf_.data() + pos_, n);
        pos_ += n;
        return n;
    }

private:
    codecs::io::SeekReader& archive_;
    uint64_t next_, left_;
    std::vector<uint8_t> buf_;
    size_t pos_ = 0, end_ = 0;
};

// What a coder error means for the block: anything going wrong after decryption is blamed on the
// password, since 7z has no password check value.
Error classify(const codecs::Error& e, bool encrypted) {
    using K = codecs::Error::Kind;
    // I/O failures and exceeded limits keep their meaning under encryption, because a wrong key
    // does not explain them. Unsupported, CRC, corrupt and early-end errors can all come from
    // garbage produced by a wrong key, so these turn into a wrong password.
    switch (e.kind()) {
        case K::Io: return Error::from_io(e.io_error());
        case K::LimitExceeded: return Error::limit_exceeded(e.text());
        case K::Unsupported: return encrypted ? Error::wrong_password() : Error::unsupported(e.text());
        case K::WrongPassword: return Error::wrong_password();
        case K::Crc: return encrypted ? Error::wrong_password() : Error::crc("7z data");
        case K::Corrupt:
        case K::UnexpectedEnd: return encrypted ? Error::wrong_password() : Error::corrupt(e.display());
    }
    return Error::corrupt(e.display());
}

Error from_stream(const IoError& e, bool encrypted) {
    // A codec error travelling inside the IoError is unpacked first, as its kind says more than
    // the I/O wrapper. Without one, only a corrupt result is blamed on the password; a real read
    // failure stays as it is.
    if (auto c = codecs::Error::carried_by(e)) return classify(*c, encrypted);
    Error f = Error::from_io(e);
    if (encrypted && f.kind() == Error::Kind::Corrupt) return Error::wrong_password();
    return f;
}

// Gives exactly `size` bytes of its input: the bound of one coder output, and the check that the
// decoder did not stop short.
class Bounded final : public Reader {
public:
    Bounded(std::unique_ptr<Reader> inner, uint64_t size, bool encrypted)
        : inner_(std::move(inner)), left_(size), encrypted_(encrypted) {}
    IoResult<size_t> read(std::span<uint8_t> out) override {
        if (out.empty() || left_ == 0) return 0;
        // The request is cut to left_, so a decoder able to produce more than the declared size is
        // never asked for the surplus.
        auto n = inner_->read(out.first(size_t(std::min<uint64_t>(out.size(), left_))));
        if (!n) {
            // An interruption is passed on unchanged so that the caller can retry; nothing has
            // been counted yet.
            if (n.error().kind() == IoKind::Interrupted) return n;
            return std::unexpected(from_stream(n.error(), encrypted_).into_io());
        }
        // Zero bytes while left_ is above zero means that the decoder stopped short: declared 100,
        // delivered 60, then 0 is an error and not a normal end.
        if (*n == 0) return std::unexpected((encrypted_ ? Error::wrong_password() : Error::corrupt("block data ends early")).into_io());
        left_ -= *n;
        return n;
    }

private:
    std::unique_ptr<Reader> inner_;
    uint64_t left_;
    bool encrypted_;
};

// Aes and Bcj2 yield nullopt along with unknown methods, as make_coder() builds those two by other
// means before it gets here.
std::optional<codecs::Method> codec_for(Method m) {
    switch (m) {
        case Method::Copy: return codecs::Method::Copy;
        case Method::Lzma: return codecs::Method::Lzma;
        case Method::Lzma2: return codecs::Method::Lzma2;
        case Method::Ppmd: return codecs::Method::PpmdH;
        case Method::Bzip2: return codecs::Method::BZip2;
        case Method::Zstd: return codecs::Method::Zstd;
        case Method::Brotli: return codecs::Method::Brotli;
        case Method::Lz4: return codecs::Method::Lz4;
        case Method::Deflate: return codecs::Method::Deflate;
        case Method::Deflate64: return codecs::Method::Deflate64;
        case Method::BcjX86: return codecs::Method::BcjX86;
        case Method::BcjPpc: return codecs::Method::BcjPpc;
        case Method::BcjIa64: return codecs::Method::BcjIa64;
        case Method::BcjArm: return codecs::Method::BcjArm;
        case Method::BcjArm64: return codecs::Method::BcjArm64;
        case Method::BcjArmThumb: return codecs::Method::BcjArmThumb;
        case Method::BcjSparc: return codecs::Method::BcjSparc;
        case Method::BcjRiscv: return codecs::Method::BcjRiscv;
        case Method::Delta: return codecs::Method::Delta;
        default: return std::nullopt;
    }
}

// A single packed stream gets a large buffer; BCJ2's side streams share the reads.
size_t packed_buffer(const Block& block) { return block.inputs.size() == 1 ? (1u << 20) : (1u << 18); }

// Builds the reader tree of one block by mutual recursion: output() finds the coder that owns an
// output and asks input() for each of its inputs, and input() either follows a binding back to
// another output() or ends at a packed stream. Stream indices run through the whole block, not
// through a single coder. Nothing is decoded while building; data moves when the returned reader
// is read.
class GraphBuilder {
public:
    GraphBuilder(codecs::io::SeekReader& archive, const Database& db, const Block& block, const DecodeOptions& options)
        : archive_(archive), db_(db), block_(block), options_(options), encrypted_(block.encrypted()) {
        // Running sums give each coder's first input and output index. A coder with 4 inputs and 1
        // output followed by one with 1 and 1 gives first_in_ {0, 4} and first_out_ {0, 1}.
        for (const auto& c : block.coders) {
            first_in_.push_back(total_in_);
            first_out_.push_back(total_out_);
            total_in_ += c.packed_streams;
            total_out_ += c.unpacked_streams;
        }
        buffer_ = packed_buffer(block);
    }

    Result<std::unique_ptr<Reader>> output(uint32_t out_index, int depth = 0) {
        // Each binding followed adds one to depth. A path without a cycle visits a coder at most
        // once, so its depth stays below the number of coders; going beyond that number proves a
        // loop and stops the recursion.
        if (depth > int(block_.coders.size())) return fail(Error::corrupt("coder graph has a cycle"));
        // Picks the last coder whose first output is not past out_index: with first_out_ {0, 1,
        // 2}, output 1 belongs to coder 1.
        uint32_t coder = 0;
        while (coder + 1 < block_.coders.size() && first_out_[coder + 1] <= out_index) ++coder;
        const Coder& c = block_.coders[coder];
        if (c.unpacked_streams != 1) return fail(Error::unsupported("coder with several outputs"));
        std::vector<std::unique_ptr<Reader>> inputs;
        // Inputs are collected in stream order, because a coder with several of them, such as
        // BCJ2, tells them apart by position.
        for (uint32_t k = 0; k < c.packed_streams; ++k) {
            auto in = input(first_in_[coder] + k, depth);
            if (!in) return fail(in.error());
            inputs.push_back(std::move(*in));
        }
        // The declared size serves twice: as a hint to the decoder and as the limit that Bounded
        // enforces on whatever the decoder delivers.
        const uint64_t size = block_.unpack_sizes[out_index];
        auto decoder = make_coder(c, std::move(inputs), size);
        if (!decoder) return fail(decoder.error());
        return std::unique_ptr<Reader>(std::make_unique<Bounded>(std::move(*decoder), size, encrypted_));
    }

private:
    Result<std::unique_ptr<Reader>> input(uint32_t in_index, int depth) {
        // Bindings are searched first; an input that no binding feeds has to be one of the block's
        // packed inputs, otherwise the graph is incomplete.
        for (const auto& bp : block_.bindings)
            if (bp.packed == in_index) return output(bp.unpacked, depth + 1);
        for (size_t k = 0; k < block_.inputs.size(); ++k) {
            if (block_.inputs[k] != in_index) continue;
            // The position in block_.inputs, not the input index itself, selects the packed
            // stream. With first_pack_stream 5 and inputs {4, 2}, input 2 reads packed stream 6.
            const size_t stream = block_.first_pack_stream + k;
            if (stream >= db_.pack_sizes.size()) return fail(Error::corrupt("packed stream out of range"));
            return std::unique_ptr<Reader>(
                std::make_unique<PackedStream>(archive_, db_.pack_offsets[stream], db_.pack_sizes[stream], buffer_));
        }
        return fail(Error::corrupt("coder input not connected"));
    }

    // AES and BCJ2 have constructors of their own; the other methods go through codec_for() and
    // the general decoder factory. Errors met here are classified as unencrypted even in an
    // encrypted block, since they concern the coder's setup and not decrypted data.
    Result<std::unique_ptr<Reader>> make_coder(const Coder& c, std::vector<std::unique_ptr<Reader>> inputs, uint64_t size) {
        auto method = method_of(c.method);
        if (!method) return fail(Error::unsupported_method(method_text(c.method)));
        if (*method == Method::Aes) {
            if (inputs.size() != 1) return fail(Error::corrupt("AES coder streams"));
            if (!options_.password) return fail(Error::password_required());
            auto r = codecs::sevenz_aes::make_decoder(std::move(inputs[0]), c.properties, *options_.password, size);
            if (!r) return fail(classify(r.error(), false));
            return std::move(*r);
        }
        codecs::DecoderOptions opts;
        opts.properties = c.properties;
        opts.unpacked_size = size;
        opts.memory_limit = options_.memory_limit;
        // A thread count of 0 is taken as 1.
        opts.threads = std::max<uint32_t>(options_.threads, 1);
        if (*method == Method::Bcj2) {
            if (inputs.size() != 4) return fail(Error::corrupt("BCJ2 coder streams"));
            std::array<std::unique_ptr<Reader>, 4> four{std::move(inputs[0]), std::move(inputs[1]), std::move(inputs[2]),
                                                        std::move(inputs[3])};
            auto r = codecs::make_bcj2_decoder(std::move(four), opts);
            // An unsupported coder is reported by its method id, so the message names the method
            // and not a codec detail.
            if (!r && r.error().kind() == codecs::Error::Kind::Unsupported) return fail(Error::unsupported_method(method_text(c.method)));
            if (!r) return fail(classify(r.error(), false));
            return std::move(*r);
        }
        auto codec = codec_for(*method);
        if (!codec) return fail(Error::unsupported_method(method_text(c.method)));
        if (inputs.size() != 1) return fail(Error::corrupt("coder streams"));
        if (*codec == codecs::Method::Lzma2 && opts.threads > 1 && options_.parallel) {
            // Only where the sequential decoder could be made, so that its errors stay the ones shown.
            auto need = codecs::decoder_memory(*codec, opts);
            // If the need is unknown or above the limit, control falls through to make_decoder()
            // below, which then reports the error.
            if (need && *need <= codecs::effective_memory_limit(opts))
                return make_lzma2_piece_reader(std::move(inputs[0]), opts, opts.threads, options_.parallel,
                                               options_.parallel_budget);
        }
        auto r = codecs::make_decoder(*codec, std::move(inputs[0]), opts);
        if (!r) {
            // Properties come from the header, never from decrypted data: no password to blame here.
            if (r.error().kind() == codecs::Error::Kind::Unsupported) return fail(Error::unsupported_method(method_text(c.method)));
            return fail(classify(r.error(), false));
        }
        return std::move(*r);
    }

    codecs::io::SeekReader& archive_;
    const Database& db_;
    const Block& block_;
    const DecodeOptions& options_;
    bool encrypted_;
    std::vector<uint32_t> first_in_, first_out_;
    uint32_t total_in_ = 0, total_out_ = 0;
    size_t buffer_;
};

// One entry's data: at most its size, with its CRC checked when the end is reached.
class EntryData final : public Reader {
public:
    // Borrows the block reader, which the entries of a block share, so it must be used up or
    // drained before the next entry's reader is created.
    EntryData(Reader& block, uint64_t size, std::optional<uint32_t> crc, bool encrypted)
        : block_(block), left_(size), crc_(crc), encrypted_(encrypted) {}

    IoResult<size_t> read(std::span<uint8_t> out) override {
        if (out.empty()) return 0;
        // The CRC is compared on the read after the last byte, not together with that byte, so a
        // visitor has to read until it gets 0 or an error to have the entry checked. An entry of
        // size 0 is checked on its first non-empty read.
        if (left_ == 0) {
            if (!checked_) {
                // Set before comparing, so a mismatch is reported once and later reads return 0.
                checked_ = true;
                if (crc_ && sum_.value() != *crc_)
                    return std::unexpected((encrypted_ ? Error::wrong_password() : Error::crc("7z data")).into_io());
            }
            return 0;
        }
        auto n = block_.read(out.first(size_t(std::min<uint64_t>(out.size(), left_))));
        if (!n) return n;
        // Bounded already reports a decoder that stops early, so a plain 0 here means that the
        // entries' sizes add up to more than the block's output.
        if (*n == 0) return std::unexpected(Error::corrupt("block data ends early").into_io());
        sum_.update(out.first(*n));
        left_ -= *n;
        return n;
    }

    // Skips what the visitor left unread, without checking it.
    Result<void> drain() {
        // The scratch buffer is at most 64 KiB and is reused; with nothing left it is empty and
        // the loop does not run.
        std::vector<uint8_t> scratch(size_t(std::min<uint64_t>(left_, 1 << 16)));
        while (left_ > 0) {
            auto n = block_.read(std::span(scratch).first(size_t(std::min<uint64_t>(scratch.size(), left_))));
            if (!n) {
                // No caller above could resume a half-finished skip, so an interruption is retried
                // here instead of being returned.
                if (n.error().kind() == IoKind::Interrupted) continue;
                return fail(Error::from_io(n.error()));
            }
            if (*n == 0) return fail(Error::corrupt("block data ends early"));
            left_ -= *n;
        }
        return {};
    }

private:
    Reader& block_;
    uint64_t left_;
    std::optional<uint32_t> crc_;
    bool encrypted_;
    codecs::Crc32 sum_;
    bool checked_ = false;
};

}  // namespace

// The returned reader keeps a reference to archive and moves its position, so archive must outlive
// it and not be read by others at the same time.
Result<std::unique_ptr<Reader>> open_block(codecs::io::SeekReader& archive, const Database& db, uint32_t index,
                                           const DecodeOptions& options) {
    if (index >= db.blocks.size()) return fail(Error::corrupt("block index out of range"));
    const Block& block = db.blocks[index];
    if (block.coders.empty() || block.unpack_sizes.empty()) return fail(Error::corrupt("block without coders"));
    GraphBuilder graph(archive, db, block, options);
    // Starting from the main output pulls in just the coders that contribute to it.
    return graph.output(block.main_output());
}

uint64_t block_memory(const Database& db, uint32_t index) {
    if (index >= db.blocks.size()) return 0;
    const Block& block = db.blocks[index];
    // Follows the buffer choice of GraphBuilder: one packed stream counts 1 MiB, four count 256
    // KiB each.
    uint64_t total = uint64_t(packed_buffer(block)) * block.inputs.size();
    uint32_t out = 0;
    for (const Coder& c : block.coders) {
        // Output indices run on across coders, so the running sum finds each coder's declared size
        // in unpack_sizes.
        const uint32_t first_out = out;
        out += c.unpacked_streams;
        auto method = method_of(c.method);
        if (!method) continue;
        // codec_for() has no entry for BCJ2, so it is counted as a plain copy; AES has none either
        // and adds nothing.
        auto codec = *method == Method::Bcj2 ? std::optional(codecs::Method::Copy) : codec_for(*method);
        if (!codec) continue;
        codecs::DecoderOptions opts;
        opts.properties = c.properties;
        if (first_out < block.unpack_sizes.size()) opts.unpacked_size = block.unpack_sizes[first_out];
        // The needs are added up, not maximised, because the chained decoders exist at the same
        // time.
        if (auto need = codecs::decoder_memory(*codec, opts)) total += *need;
    }
    return total;
}

// Runs one decoder over the whole block and cuts its output into entries, so the entries cannot be
// visited out of order and a wanted entry costs the decoding of those before it.
Result<void> decode_block(codecs::io::SeekReader& archive, const Database& db, uint32_t index, const DecodeOptions& options,
                          const EntryVisitor& visit) {
    auto reader = open_block(archive, db, index, options);
    if (!reader) return fail(reader.error());
    // open_block() has already refused an index out of range, so this lookup must stay behind it.
    const Block& block = db.blocks[index];
    const bool encrypted = block.encrypted();
    uint32_t seen = 0;
    // Entries of the block need not be adjacent in the list: those with another entry_block value
    // are passed over, and counting the matches ends the scan after the last one.
    for (size_t i = block.first_entry; i < db.entries.size() && seen < block.entry_count; ++i) {
        if (db.entry_block[i] != index) continue;
        ++seen;
        const Entry& e = db.entries[i];
        // Lives for one turn of the loop, so the visitor must not keep the reader after it
        // returns.
        EntryData data(**reader, e.size, e.crc, encrypted);
        auto step = visit(uint32_t(i), data);
        if (!step) return fail(step.error());
        // Stopping leaves the rest of the block undecoded, and its CRCs unchecked.
        if (*step == Step::Stop) return {};
        // Moves the shared reader to the next entry's first byte: if 30 of 100 bytes were read,
        // the other 70 are decoded and dropped.
        if (auto d = data.drain(); !d) return d;
    }
    return {};
}

}  // namespace containers::sevenz
