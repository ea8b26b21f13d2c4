/*
 * Turns a compressed file into a reader of its decoded bytes. decoder_chain picks the decoder by
 * format; LZMA and LRZIP headers are checked here first, and .Z data comes through a pipe from a
 * thread of its own. StreamSource opens a new raw reader for each stream it hands out, and what
 * its gzip streams have in common is the inflate index. open_ahead puts decoding on other threads
 * when more than one is allowed, and otherwise returns the plain stream.
 */
#include "arkiv/backend/stream/chain.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>

#include "arkiv/backend/lrzip/reader.hpp"
#include "arkiv/backend/stream/inflate.hpp"
#include "arkiv/backend/stream/probe.hpp"
#include "arkiv/pipe.hpp"
#include "codecs/bytes.hpp"
#include "codecs/decoder.hpp"
#include "relic/open.hpp"

namespace arkiv::backend::stream {

using codecs::io::IoKind;
using codecs::io::IoError;

namespace {

constexpr uint32_t MAX_THREADS = 256;
// What the decoder thread of open_ahead decodes at a time: one huge page (see codecs::FillBuffer).
constexpr size_t AHEAD_CHUNK = 2 << 20;

Error from_codec(const codecs::Error& e) {
    // A memory limit keeps a tag of its own, so callers can tell it from the Io errors that the
    // rest become.
    if (e.kind() == codecs::Error::Kind::LimitExceeded) return Error::limit_exceeded("codec memory");
    return Error::io(e.to_io());
}

Result<EntryStream> codec(codecs::Method method, std::unique_ptr<codecs::io::Reader> raw, codecs::DecoderOptions options) {
    auto dec = codecs::make_decoder(method, std::move(raw), options);
    if (!dec) return fail(from_codec(dec.error()));
    return std::move(*dec);
}

Result<EntryStream> lzma_alone(std::unique_ptr<codecs::io::SeekReader> raw, const OpContext& ctx) {
    uint8_t header[13];
    // The 13 bytes are one properties byte, a 32-bit dictionary size and a 64-bit unpacked size,
    // both little-endian. The reader is left at the first compressed byte, which is where the
    // decoder has to start.
    if (auto r = codecs::io::read_exact(*raw, header); !r) return fail(Error::io(r.error()));
    const uint32_t dict = codecs::le32(header + 1);
    const uint64_t size = codecs::le64(header + 5);
    if (dict > 4294967280u) return fail(Error::io(IoError(IoKind::InvalidInput, "dict size too large")));
    // Properties are packed as (pb * 5 + lp) * 9 + lc; the maxima 4, 4 and 8 give (20 + 4) * 9 + 8
    // = 224.
    if (header[0] > 224) return fail(Error::io(IoError(IoKind::InvalidInput, "invalid props byte")));
    codecs::DecoderOptions options;
    options.properties.assign(header, header + 5);
    // All bits set means that the size is unknown; it is then left unset, and the end must come
    // from the data.
    if (size != UINT64_MAX) options.unpacked_size = size;
    options.memory_limit = ctx.memory_limit;
    // The need is measured for the declared dictionary, before anything is decoded.
    codecs::DecoderOptions need_options = options;
    need_options.unpacked_size.reset();
    // The comparison that follows rounds both sides down to KiB: a need of 1049000 bytes passes a
    // limit of 1048600, as both come to 1024 KiB.
    auto need = codecs::decoder_memory(codecs::Method::Lzma, need_options);
    if (!need) return fail(from_codec(need.error()));
    // Compared in whole KiB, the unit the stream's own tools state their limit in.
    if (ctx.memory_limit && *ctx.memory_limit / 1024 < *need / 1024)
        return fail(Error::from_io(ctx, IoError(IoKind::OutOfMemory, "needed memory too big for mem_limit_kb")));
    return codec(codecs::Method::Lzma, std::move(raw), std::move(options));
}

Result<EntryStream> lrzip_reader(std::unique_ptr<codecs::io::SeekReader> raw, const OpContext& ctx) {
    auto length = raw->size();
    if (!length) return fail(Error::io(length.error()));
    if (auto r = raw->seek(0, codecs::io::Whence::Start); !r) return fail(Error::io(r.error()));
    uint8_t bytes[lrzip::HEADER_SIZE];
    if (auto r = codecs::io::read_exact(*raw, bytes); !r) return fail(Error::io(r.error()));
    auto header = lrzip::parse_header(bytes);
    if (!header) return fail(Error::io(IoError(IoKind::InvalidData, "invalid LRZIP header")));
    if (header->major != 0 || header->minor > 8)
        return fail(Error::io(IoError(IoKind::InvalidData, "unsupported LRZIP version " + std::to_string(header->major) +
                                                               "." + std::to_string(header->minor))));
    if (bytes[22] != 0)
        return fail(Error::io(IoError(IoKind::PermissionDenied, "encrypted LRZIP archives are not supported")));
    if (bytes[14] != 0 && bytes[23] == 0)
        return fail(Error::io(IoError(IoKind::InvalidData, "unsupported multi-block LRZIP streaming mode")));
    // The MD5 digest fills the last 16 bytes and must not be read as data: a file of 1000 bytes
    // ends its data at 984. A file shorter than the digest gives 0 rather than a wrapped
    // difference.
    uint64_t data_end = header->md5 ? (*length >= 16 ? *length - 16 : 0) : *length;
    return std::make_unique<lrzip::LrzipReader>(ctx.memory_limit, std::move(raw), *header, data_end);
}

// Decodes the legacy archive's only entry into the pipe; a failure reaches the reader after the
// bytes decoded before it.
void legacy_feeder(std::unique_ptr<::relic::Archive> archive, PipeWriter writer) {
    ::relic::GoOn go_on;
    auto done = archive->extract(0, std::nullopt, writer, go_on);
    // Has to be stored before the writer is closed, or the reader would take the early end for a
    // complete stream.
    if (!done) writer.store_error(IoError(IoKind::Other, done.error().display()));
    archive.reset();
    writer.close();
}

// .Z streams are decoded by the legacy library's reader on a thread of their own.
Result<EntryStream> legacy_z_reader(std::unique_ptr<codecs::io::SeekReader> raw) {
    auto archive = ::relic::open(::relic::Kind::Compress, std::move(raw));
    if (!archive) return fail(Error::from_relic(archive.error()));
    auto ends = Pipe::create();
    try {
        // The thread is detached, so it takes over both the archive and the writer and holds no
        // reference into this call. std::thread throws when it cannot start, and the catch turns
        // that into an ordinary error.
        std::thread(legacy_feeder, std::move(*archive), std::move(ends.writer)).detach();
    } catch (const std::system_error& e) {
        return fail(Error::io(IoError(IoKind::Other, std::string("cannot start the .Z decoder: ") + e.what())));
    }
    // Returned while decoding may still be running, so a fault in the data shows up on a later
    // read and not here.
    return std::move(ends.reader);
}

}  // namespace

Result<EntryStream> decoder_chain(Format format, std::unique_ptr<codecs::io::SeekReader> raw, uint32_t threads,
                                  const OpContext& ctx, std::shared_ptr<codecs::InflateIndex> gzip_index) {
    codecs::DecoderOptions options;
    options.memory_limit = ctx.memory_limit;
    switch (format) {
        case Format::Gzip:
            return EntryStream(codecs::WrappedInflater::open(std::move(raw), codecs::InflateWrapper::Gzip, std::move(gzip_index)));
        // multi_stream lets the decoder carry on into further bzip2 streams that follow the first
        // in the same file.
        case Format::Bzip2: options.multi_stream = true; return codec(codecs::Method::BZip2, std::move(raw), options);
        case Format::Xz:
            // The parallel decoder's memory use is not bounded by a limit, so a limit means sequential.
            options.threads = ctx.memory_limit || threads <= 1 ? 1 : std::min(threads, MAX_THREADS);
            return codec(codecs::Method::Xz, std::move(raw), options);
        case Format::Lzma: return lzma_alone(std::move(raw), ctx);
        case Format::Lzip:
            // A thread count of 0 becomes 1, and 1000 becomes 256.
            options.threads = std::min(std::max(threads, 1u), MAX_THREADS);
            return codec(codecs::Method::Lzip, std::move(raw), options);
        case Format::Zstd: return codec(codecs::Method::Zstd, std::move(raw), options);
        case Format::Brotli: return codec(codecs::Method::Brotli, std::move(raw), options);
        case Format::Lrzip: return lrzip_reader(std::move(raw), ctx);
        case Format::Compress: return legacy_z_reader(std::move(raw));
        default: return fail(Error::unsupported(format, "stream decoding"));
    }
}

Result<EntryStream> StreamSource::open() const {
    // A reader of its own for each call lets several streams from one source be read
    // independently.
    auto raw = source_.open_reader();
    if (!raw) return fail(Error::io(raw.error()));
    return decoder_chain(format_, std::move(*raw), threads_, ctx_, gzip_index_);
}

// The index exists for gzip alone; open_ahead relies on the null pointer to keep other formats off
// the parallel inflate path.
StreamSource::StreamSource(OpContext ctx, ArchiveSource source, uint32_t threads, Format format)
    : ctx_(std::move(ctx)), source_(std::move(source)), threads_(threads), format_(format),
      gzip_index_(format == Format::Gzip ? std::make_shared<codecs::InflateIndex>() : nullptr) {}

std::optional<uint64_t> StreamSource::decoded_size_hint() const {
    auto raw = source_.open_reader();
    // A hint is optional, so a source that cannot be opened gives no value instead of an error.
    if (!raw) return std::nullopt;
    switch (format_) {
        case Format::Xz: return xz_index_size(**raw);
        case Format::Zstd: return zstd_frame_size(**raw);
        case Format::Gzip: {
            auto gz = gzip_info(**raw);
            if (!gz || !gz->size) return std::nullopt;
            // The trailer keeps the size modulo 2^32; the data is hardly ever smaller than its
            // deflated form.
            uint64_t size = *gz->size;
            while (size < source_.size()) size += uint64_t(1) << 32;
            // For a 3 GiB file whose trailer says 100 MiB, one step gives 4 GiB + 100 MiB. The
            // result remains an estimate.
            return size;
        }
        default: return std::nullopt;
    }
}

Result<EntryStream> StreamSource::open_ahead() const {
    if (gzip_index_ && threads_ > 1) {
        // Works from the points the shared index holds at this moment; without a result, the
        // ordinary decoder below takes over.
        if (auto pieces = parallel_inflate(source_, gzip_index_->points(), threads_)) return pieces;
    }
    auto decoded = open();
    // A failed open is returned directly, not through a pipe, and with a single thread the caller
    // does the decoding as it reads.
    if (!decoded || threads_ <= 1) return decoded;
    return spawn_entry_decoder([in = std::move(*decoded)](PipeWriter& out) -> Result<void> {
        for (;;) {
            // The decoder fills the chunk the pipe hands on, one the reader gave back when it can.
            codecs::FillBuffer chunk = out.take_spare();
            // The spare buffer may be shorter than a full chunk, for instance when new, so it is
            // grown before the decoder writes into it.
            if (chunk.size() < AHEAD_CHUNK) chunk.resize(AHEAD_CHUNK);
            size_t filled = 0;
            std::optional<IoError> failed;
            // Short reads are gathered until the chunk is full, so a chunk below 2 MiB can mean
            // only the end or a failure.
            while (filled < AHEAD_CHUNK) {
                auto got = in->read(std::span(chunk).subspan(filled));
                if (!got) {
                    // An interrupted read is no failure; it is repeated at the same fill position.
                    if (got.error().kind() == IoKind::Interrupted) continue;
                    failed = got.error();
                    break;
                }
                if (*got == 0) break;
                filled += *got;
            }
            // A stream of 5 MiB goes out as 2, 2 and 1 MiB. One of exactly 4 MiB fills two chunks,
            // and a third, empty one reveals the end.
            const bool ended = failed || filled < AHEAD_CHUNK;
            // Cut to what was really decoded, so no leftover bytes reach the reader. The chunk
            // goes out before a failure is stored, which lets the reader have the good bytes
            // first.
            chunk.resize(filled);
            // Once the reader has gone, the failed write ends the job.
            if (auto w = out.write_buffer(std::move(chunk)); !w) return {};
            // Stored as it is rather than returned, so the reader still tells corrupt data from a
            // memory limit.
            if (failed) out.store_error(*failed);
            if (ended) return {};
        }
    });
}

}  // namespace arkiv::backend::stream
