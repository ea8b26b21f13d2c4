/*
 * Packs a byte stream into LRZIP chunks that hold literals alone. Input collects in a buffer; once
 * that holds more than one block, the first block goes out as a chunk: a control stream describing
 * the literals, then the literals, each compressed if that pays. The file header precedes the
 * first chunk. Finishing is required, since it writes the chunk that carries the end flag, and it
 * closes the encoder for further input.
 */
#include "arkiv/backend/lrzip/writer.hpp"

#include <algorithm>
#include <optional>

#include "arkiv/backend/lrzip/reader.hpp"

namespace arkiv::backend::lrzip {

using codecs::io::IoKind;
using codecs::io::IoResult;

namespace {

// The largest length that fits the two bytes a control record has for it.
constexpr size_t LITERAL_RECORD = 65535;
constexpr uint64_t MIN_DICTIONARY = 4096;

void put_le(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

IoResult<void> finished_error() { return codecs::io::io_fail(IoKind::Other, "LRZIP encoder already finished"); }

}  // namespace

void write_stream_header(std::vector<uint8_t>& out, StreamType type, uint64_t stored, uint64_t uncompressed,
                         uint64_t next) {
    out.push_back(uint8_t(type));
    put_le(out, stored, 8);
    put_le(out, uncompressed, 8);
    put_le(out, next, 8);
}

codecs::Result<EncodedStream> compress_stream(std::span<const uint8_t> bytes, const codecs::EncoderOptions& lzma,
                                              bool compress) {
    if (bytes.size() > 63 && compress) {
        codecs::EncoderOptions o = lzma;
        // With a 16 MiB preset, a 1000-byte stream gets 4096 and a full block 4 MiB. std::clamp
        // needs its lower bound not above the upper, so a preset dictionary must be at least
        // MIN_DICTIONARY.
        o.dictionary = uint32_t(std::clamp<uint64_t>(bytes.size(), MIN_DICTIONARY, o.dictionary.value_or(MIN_DICTIONARY)));
        codecs::io::VectorWriter encoded;
        auto encoder = codecs::make_encoder(codecs::Method::Lzma, encoded, o);
        if (!encoder) return std::unexpected(encoder.error());
        if (auto w = (*encoder)->write(bytes); !w) return std::unexpected(codecs::Error::io(w.error()));
        if (auto f = (*encoder)->finish(); !f) return std::unexpected(codecs::Error::io(f.error()));
        if (encoded.bytes.size() < bytes.size()) return EncodedStream{StreamType::Lzma, std::move(encoded.bytes)};
    }
    return EncodedStream{StreamType::Stored, std::vector<uint8_t>(bytes.begin(), bytes.end())};
}

LrzipWriter::LrzipWriter(codecs::io::Writer& out, codecs::EncoderOptions lzma, bool compress, uint64_t expected_size)
    : out_(&out), lzma_(std::move(lzma)), compress_(compress), expected_size_(expected_size) {}

IoResult<void> LrzipWriter::write_header() {
    // The pieces add up to the 24 bytes parse_header() expects, with the LZMA properties at byte
    // 16, so an insertion would shift the fields behind it.
    std::vector<uint8_t> h = {'L', 'R', 'Z', 'I', 0, 6};
    put_le(h, expected_size_, 8);
    put_le(h, 0, 2);
    h.push_back((2 * 5 + 0) * 9 + 3);  // pb 2, lp 0, lc 3
    put_le(h, lzma_.dictionary.value_or(0), 4);
    put_le(h, 0, 2);  // no MD5 at the end, no encryption
    h.push_back(1);
    header_written_ = true;
    return out_->write(h);
}

IoResult<void> LrzipWriter::emit_block(size_t n, bool end) {
    if (!header_written_)
        if (auto h = write_header(); !h) return h;
    const std::span<const uint8_t> chunk(block_.data(), n);

    std::vector<uint8_t> control;
    // For n = 70000 this gives 00 FF FF and 00 71 11, that is 65535 and 4465 bytes; with the 7
    // bytes appended below, the control stream is 13 long. n = 0 leaves just those 7.
    for (size_t at = 0; at < n; at += LITERAL_RECORD) {
        control.push_back(0);
        put_le(control, std::min(LITERAL_RECORD, n - at), 2);
    }
    put_le(control, 0, 3);
    put_le(control, chunk_checksum(chunk), 4);

    auto encode = [&](std::span<const uint8_t> bytes) -> IoResult<EncodedStream> {
        auto e = compress_stream(bytes, lzma_, compress_);
        if (!e) return std::unexpected(e.error().to_io());
        return std::move(*e);
    };
    auto control_stream = encode(control);
    if (!control_stream) return std::unexpected(control_stream.error());
    std::optional<EncodedStream> literal_stream;
    if (n > 0) {
        auto l = encode(chunk);
        if (!l) return std::unexpected(l.error());
        literal_stream = std::move(*l);
    }

    const uint64_t c = control_stream->bytes.size();
    std::vector<uint8_t> head = {8, uint8_t(end ? 1 : 0)};
    put_le(head, n, 8);
    // Offsets count from the first of these headers. Two headers of 25 bytes put the control block
    // at 50; its own header and c bytes put the literal block at c + 75, so c = 13 gives 88. An
    // offset of 0 means no block.
    write_stream_header(head, StreamType::Stored, 0, 0, 50);
    write_stream_header(head, StreamType::Stored, 0, 0, n > 0 ? c + 75 : 0);
    write_stream_header(head, control_stream->type, c, control.size(), 0);
    if (auto w = out_->write(head); !w) return w;
    if (auto w = out_->write(control_stream->bytes); !w) return w;
    if (literal_stream) {
        std::vector<uint8_t> literal_head;
        write_stream_header(literal_head, literal_stream->type, literal_stream->bytes.size(), n, 0);
        if (auto w = out_->write(literal_head); !w) return w;
        if (auto w = out_->write(literal_stream->bytes); !w) return w;
    }
    // Must come last, since chunk is a view into block_.
    block_.erase(block_.begin(), block_.begin() + ptrdiff_t(n));
    return {};
}

IoResult<void> LrzipWriter::write(std::span<const uint8_t> data) {
    if (!out_) return finished_error();
    while (!data.empty()) {
        // Gather at most one byte past a block, so a full block is written only once more input follows.
        const size_t room = WRITER_BLOCK + 1 - std::min(block_.size(), WRITER_BLOCK + 1);
        const size_t n = std::min(room, data.size());
        block_.insert(block_.end(), data.begin(), data.begin() + ptrdiff_t(n));
        data = data.subspan(n);
        if (block_.size() > WRITER_BLOCK)
            if (auto e = emit_block(WRITER_BLOCK, false); !e) return e;
    }
    return {};
}

IoResult<void> LrzipWriter::finish() {
    if (!out_) return finished_error();
    // A successful write() leaves at most one block, so this loop has work only after an earlier
    // write failed.
    while (block_.size() > WRITER_BLOCK)
        if (auto e = emit_block(WRITER_BLOCK, false); !e) return e;
    // Runs even with nothing buffered, so empty input still yields a header and an end chunk.
    if (auto e = emit_block(block_.size(), true); !e) return e;
    auto flushed = out_->flush();
    out_ = nullptr;
    return flushed;
}

// Passes on what has been written; bytes waiting in block_ stay there.
IoResult<void> LrzipWriter::flush() {
    if (!out_) return {};
    return out_->flush();
}

}  // namespace arkiv::backend::lrzip
