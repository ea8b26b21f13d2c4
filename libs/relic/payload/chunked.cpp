// pbzx: a header of magic and flags, then chunks of XZ or stored data while the flags announce one.
// pbze: a header, then chunks of LZFSE or stored data up to the end of the window.
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "codecs/bytes.hpp"
#include "codecs/decoder.hpp"
#include "codecs/lzfse.hpp"
#include "relic/payload/payload.hpp"
#include "relic/payload/window_reader.hpp"

namespace relic::aar {

namespace {

using codecs::io::IoKind;
using codecs::io::IoResult;
using codecs::io::io_fail;

// Bit 24 of the flags, tested before a chunk header is read: the file header's flags announce the
// first chunk, and each chunk's own flags announce the one after it.
constexpr uint64_t MORE_CHUNKS = 0x1000000;
constexpr uint8_t XZ_MAGIC[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};

// One chunk's bytes for the XZ decoder: the magic already read, then at most the rest of the chunk.
class ChunkInput final : public codecs::io::Reader {
public:
    // rest counts the chunk's bytes after the magic. It caps what the decoder can pull, so a
    // decoder that reads ahead cannot run into the next chunk's header.
    ChunkInput(codecs::io::Reader& window, uint64_t rest) : window_(window), rest_(rest) {}
    IoResult<size_t> read(std::span<uint8_t> out) override {
        size_t n = 0;
        while (prefix_pos_ < sizeof XZ_MAGIC && n < out.size()) out[n++] = XZ_MAGIC[prefix_pos_++];
        // The replayed magic goes out as a short read of its own. For a chunk of 100 bytes, a
        // large buffer first gets 6 bytes and later reads share the other 94; the 0 after that is
        // the chunk's end.
        if (n || out.empty() || rest_ == 0) return n;
        auto got = window_.read(out.first(size_t(std::min<uint64_t>(out.size(), rest_))));
        if (!got) return got;
        // The window ended inside the chunk. Returning 0 would look to the decoder like the
        // chunk's regular end.
        if (*got == 0) return io_fail(IoKind::UnexpectedEof, "truncated pbzx stream");
        rest_ -= *got;
        return *got;
    }
    uint64_t rest() const { return rest_; }

private:
    codecs::io::Reader& window_;
    uint64_t rest_;
    size_t prefix_pos_ = 0;
};

// Works as a small state machine: each read is served from the XZ decoder, the buffered stored
// bytes or the unread stored rest, in that order, and a new chunk is started once all three are
// drained. The buffer must come before the rest, since it holds the chunk's first bytes.
class PbzxReader final : public codecs::io::Reader {
public:
    explicit PbzxReader(PayloadReader input) : in_(std::move(input)) {}

    IoResult<size_t> read(std::span<uint8_t> out) override {
        // Needed because a 0 from the decoder below means the end of its stream: an empty buffer
        // would end the chunk early and lose its remaining data.
        if (out.empty()) return 0;
        if (!header_read_) {
            uint8_t h[12];
            auto n = payload::read_up_to(*in_, h);
            if (!n) return std::unexpected(n.error());
            // A wrong magic is reported ahead of a short header. Eight bytes starting with pbzx
            // are truncated, eight others are a bad header; an empty input is a bad header, while
            // one to three bytes count as truncated.
            if (*n == 0 || (*n >= 4 && std::memcmp(h, "pbzx", 4) != 0)) return io_fail(IoKind::InvalidData, "bad pbzx header");
            if (*n < 12) return io_fail(IoKind::UnexpectedEof, "truncated pbzx stream");
            flags_ = codecs::be64(h + 4);
            header_read_ = true;
        }
        for (;;) {
            if (xz_) {
                auto n = xz_->read(out);
                if (!n || *n) return n;
                // The XZ stream has ended; what is left of the chunk is dropped.
                xz_.reset();
                // The next header lies at the chunk's stated length, not where the XZ stream
                // stopped, so the unread bytes must be consumed to stay aligned.
                if (auto skipped = skip(chunk_input_->rest()); !skipped) return std::unexpected(skipped.error());
                chunk_input_.reset();
                continue;
            }
            if (stored_pos_ < stored_.size()) {
                const size_t n = std::min(out.size(), stored_.size() - stored_pos_);
                std::memcpy(out.data(), stored_.data() + stored_pos_, n);
                stored_pos_ += n;
                return n;
            }
            if (stored_rest_) {
                // Long stored chunks go straight into the caller's buffer, limited so that the
                // read stops at the chunk's end.
                auto n = in_->read(out.first(size_t(std::min<uint64_t>(out.size(), stored_rest_))));
                if (!n) return n;
                if (*n == 0) return io_fail(IoKind::UnexpectedEof, "truncated pbzx stream");
                stored_rest_ -= *n;
                return *n;
            }
            // flags_ comes from the latest header read. With the bit clear this is the regular
            // end, and whatever follows in the window stays unread.
            if (!(flags_ & MORE_CHUNKS)) return 0;
            if (auto started = next_chunk(); !started) return std::unexpected(started.error());
        }
    }

private:
    IoResult<void> next_chunk() {
        uint8_t h[16];
        auto n = payload::read_up_to(*in_, h);
        if (!n) return std::unexpected(n.error());
        // The previous flags promised a chunk, so a missing header is an error here, unlike in
        // pbze.
        if (*n == 0) return io_fail(IoKind::UnexpectedEof, "truncated pbzx chunk header");
        if (*n < 16) return io_fail(IoKind::UnexpectedEof, "truncated pbzx stream");
        flags_ = codecs::be64(h);
        const uint64_t length = codecs::be64(h + 8);
        if (length > PAYLOAD_CHUNK_LIMIT) return io_fail(IoKind::InvalidData, "pbzx chunk too large");
        stored_.clear();
        stored_pos_ = 0;
        // Five bytes or fewer cannot hold the 6-byte magic, so the chunk is stored. A length of 0
        // leaves stored_ empty and read moves on to the flags again.
        if (length <= 5) {
            stored_.resize(size_t(length));
            auto got = payload::read_up_to(*in_, stored_);
            if (!got) return std::unexpected(got.error());
            if (*got < length) return io_fail(IoKind::UnexpectedEof, "truncated pbzx stream");
            return {};
        }
        // The header does not say how the chunk is packed; its first six bytes decide. A stored
        // chunk of 1000 bytes keeps these 6 in stored_ and leaves 994 in stored_rest_.
        stored_.resize(6);
        auto got = payload::read_up_to(*in_, stored_);
        if (!got) return std::unexpected(got.error());
        if (*got < 6) return io_fail(IoKind::UnexpectedEof, "truncated pbzx stream");
        if (std::memcmp(stored_.data(), XZ_MAGIC, 6) == 0) {
            // The magic now reaches the decoder through ChunkInput; left in stored_, it would also
            // be delivered as output.
            stored_.clear();
            chunk_input_ = std::make_unique<ChunkInput>(*in_, length - 6);
            codecs::DecoderOptions options;
            // The decoder stops after one XZ stream instead of looking for another in the rest of
            // the chunk, which read then skips.
            options.multi_stream = false;
            auto d = codecs::make_decoder(codecs::Method::Xz, std::make_unique<Forward>(*chunk_input_), options);
            if (!d) return std::unexpected(d.error().to_io());
            xz_ = std::move(*d);
            return {};
        }
        stored_rest_ = length - 6;
        return {};
    }

    IoResult<void> skip(uint64_t n) {
        std::vector<uint8_t> scratch(size_t(std::min<uint64_t>(n, payload::WINDOW_BUFFER)));
        while (n) {
            auto got = in_->read(std::span(scratch).first(size_t(std::min<uint64_t>(n, scratch.size()))));
            if (!got) return std::unexpected(got.error());
            if (*got == 0) return io_fail(IoKind::UnexpectedEof, "truncated pbzx stream");
            n -= *got;
        }
        return {};
    }

    // The decoder owns its input; the chunk input stays here so that its rest can be skipped.
    class Forward final : public codecs::io::Reader {
    public:
        explicit Forward(ChunkInput& chunk) : chunk_(chunk) {}
        IoResult<size_t> read(std::span<uint8_t> out) override { return chunk_.read(out); }

    private:
        ChunkInput& chunk_;
    };

    PayloadReader in_;
    bool header_read_ = false;
    uint64_t flags_ = 0;
    std::vector<uint8_t> stored_;
    size_t stored_pos_ = 0;
    uint64_t stored_rest_ = 0;
    std::unique_ptr<ChunkInput> chunk_input_;
    PayloadReader xz_;  // declared last: dropped before the chunk input it reads
};

// Holds one unpacked chunk at a time in output_ and serves it from pos_; the next chunk is read
// and decoded whole once that is used up.
class PbzeReader final : public codecs::io::Reader {
public:
    explicit PbzeReader(PayloadReader input) : in_(std::move(input)) {}

    IoResult<size_t> read(std::span<uint8_t> out) override {
        if (out.empty()) return 0;
        if (!header_read_) {
            uint8_t h[12];
            auto n = payload::read_up_to(*in_, h);
            if (!n) return std::unexpected(n.error());
            if (*n < 12) return io_fail(IoKind::UnexpectedEof, "unexpected end of pbze stream");
            if (std::memcmp(h, "pbze", 4) != 0) return io_fail(IoKind::InvalidData, "bad pbze header");
            header_read_ = true;
        }
        // A loop, since a chunk may unpack to nothing: returning 0 for it would tell the caller
        // that the whole stream had ended.
        while (pos_ == output_.size()) {
            if (finished_) return 0;
            if (auto next = next_chunk(); !next) return std::unexpected(next.error());
        }
        const size_t n = std::min(out.size(), output_.size() - pos_);
        std::memcpy(out.data(), output_.data() + pos_, n);
        pos_ += n;
        return n;
    }

private:
    IoResult<void> next_chunk() {
        uint8_t h[16];
        auto n = payload::read_up_to(*in_, h);
        if (!n) return std::unexpected(n.error());
        // No flags announce chunks here, so a window ending exactly between chunks is the normal
        // end; 1 to 15 bytes are a cut header.
        if (*n == 0) {
            finished_ = true;
            return {};
        }
        if (*n < 16) return io_fail(IoKind::UnexpectedEof, "truncated pbze chunk header");
        const uint64_t unpacked = codecs::be64(h), stored = codecs::be64(h + 8);
        // Both sizes are checked before anything is allocated from them.
        if (unpacked > PAYLOAD_CHUNK_LIMIT || stored > PAYLOAD_CHUNK_LIMIT) return io_fail(IoKind::InvalidData, "pbze chunk too large");
        // Grown as the bytes arrive, so a lying header costs no more memory than the file holds.
        std::vector<uint8_t> packed;
        while (packed.size() < stored) {
            const size_t have = packed.size();
            packed.resize(size_t(std::min<uint64_t>(stored, have + payload::WINDOW_BUFFER * 16)));
            auto got = payload::read_up_to(*in_, std::span(packed).subspan(have));
            if (!got) return std::unexpected(got.error());
            if (have + *got < packed.size()) return io_fail(IoKind::UnexpectedEof, "unexpected end of pbze chunk");
        }
        pos_ = 0;
        // Equal sizes mark a stored chunk: 4096 and 4096 is taken as it is, 4096 and 1500 goes
        // through LZFSE.
        if (unpacked == stored) {
            output_ = std::move(packed);
            return {};
        }
        // The chunk's stated size bounds its output: an LZFSE stream decoding to more is damaged.
        output_.assign(size_t(unpacked), 0);
        auto decoded = codecs::lzfse::decode(packed, output_);
        if (!decoded) return io_fail(IoKind::InvalidData, "bad LZFSE pbze chunk");
        // A stream may decode to less than the stated size; the zero-filled tail is cut so that it
        // is not served as data.
        output_.resize(*decoded);
        return {};
    }

    PayloadReader in_;
    bool header_read_ = false;
    bool finished_ = false;
    std::vector<uint8_t> output_;
    size_t pos_ = 0;
};

}  // namespace

// Nothing is read while the reader is made, so a bad header shows up at the first non-empty read.
PayloadReader make_pbzx_reader(PayloadReader input) { return std::make_unique<PbzxReader>(std::move(input)); }
PayloadReader make_pbze_reader(PayloadReader input) { return std::make_unique<PbzeReader>(std::move(input)); }

}  // namespace relic::aar
