/*
 * Sets up the encoder for a single compressed stream and wraps it as a StreamWriter over the
 * caller's output. StreamWriter::create resolves the format, lets plan_stream settle the level,
 * dictionary, block sizes and thread count, and builds the matching encoder from that plan. Thread
 * counts start at requested_threads and shrink until the estimated memory fits the default
 * ceiling. A configured memory limit rules out parallel plans for gzip, XZ and lzip.
 */
#include "arkiv/create/stream_writer.hpp"

#include <algorithm>
#include <array>
#include <bit>

#include "arkiv/backend/lrzip/writer.hpp"
#include "arkiv/create/lzma_options.hpp"
#include "codecs/decoder.hpp"

namespace arkiv::create {

namespace {

constexpr uint64_t MIN_BLOCK = 1048576;
constexpr size_t MIN_GZIP_PIECE = 131072;
constexpr size_t MAX_GZIP_PIECE = 1048576;
constexpr uint32_t MAX_ENCODER_THREADS = 256;

// Indexed by the create level, which plan_stream caps at 9 to stay inside the ten entries; the
// same holds for the Brotli table.
constexpr std::array<int, 10> ZSTD_LEVEL = {1, 1, 3, 5, 7, 10, 13, 16, 19, 22};
constexpr std::array<int, 10> BROTLI_QUALITY = {0, 1, 2, 4, 5, 6, 7, 9, 10, 11};

// The most threads, up to wanted, whose encoders' estimated memory fits under the default ceiling:
// without a configured limit a level 9 XZ encoder alone takes about 1 GiB per thread.
template <class MemoryFor>
uint32_t threads_that_fit(uint32_t wanted, MemoryFor&& memory_for) {
    const uint64_t ceiling = codecs::default_memory_ceiling();
    // Counting down makes the first fit the largest one. One thread is the fallback and is not
    // checked against the ceiling.
    for (uint32_t t = std::min(wanted, MAX_ENCODER_THREADS); t > 1; --t)
        if (memory_for(t) <= ceiling) return t;
    return 1;
}

// Takes the options by value, so the thread count being tried does not leak into the plan. A
// failed estimate becomes UINT64_MAX, which turns that count down under any lower ceiling.
uint64_t estimated(codecs::Method method, codecs::EncoderOptions o, uint32_t threads) {
    o.threads = threads;
    auto need = codecs::encoder_memory(method, o);
    return need ? *need : UINT64_MAX;
}

Error codec_error(const OpContext& ctx, const codecs::Error& e) { return Error::from_io(ctx, e.to_io()); }

}  // namespace

// An explicit 0 counts as 1, which also keeps plan_stream's division by the thread count valid.
uint32_t requested_threads(const CreateOptions& options, const OpContext& ctx) {
    if (options.threads) return std::max<uint32_t>(*options.threads, 1);
    return std::max<uint32_t>(ctx.thread_count(), 1);
}

Result<StreamPlan> plan_stream(Format format, const CreateOptions& options, const OpContext& ctx,
                               const std::optional<StreamInput>& input) {
    const uint8_t level = std::min<uint8_t>(options.level, 9);
    const uint32_t wanted = requested_threads(options, ctx);
    const bool parallel = !ctx.memory_limit && wanted > 1;
    StreamPlan plan;
    auto& o = plan.encoder;
    switch (format) {
        case Format::Gzip: {
            o.level = level;
            if (!parallel) break;
            // Pieces of 128 KiB..1 MiB, smaller for a small input so every thread gets some.
            const uint64_t size = input ? input->size : UINT64_MAX;
            // A 2 MiB input on 4 threads gives 512 KiB pieces; an unknown size counts as huge and
            // gives 1 MiB.
            plan.piece_size = size_t(std::clamp<uint64_t>(size / wanted, MIN_GZIP_PIECE, MAX_GZIP_PIECE));
            // Per thread: two queued inputs and two outputs of a piece, and the Deflate state.
            plan.threads = threads_that_fit(wanted, [&](uint32_t t) { return uint64_t(t) * (5 * plan.piece_size + (1 << 20)); });
            // The piece size had to come first, as the memory estimate depends on it; with one
            // thread there is nothing to split.
            if (plan.threads == 1) plan.piece_size = 0;
            break;
        }
        // bzip2 block sizes run from 1 to 9, so level 0 becomes 1.
        case Format::Bzip2: o.level = std::max<uint8_t>(level, 1); break;
        case Format::Xz: case Format::Lzma: case Format::Lzip: {
            auto lzma = lzma_options(options, ctx.memory_limit);
            if (!lzma) return fail(lzma.error());
            // This replaces the whole encoder struct, so block and member sizes must be set after
            // it.
            o = *lzma;
            const uint64_t dictionary = *o.dictionary;
            // Without a solid block size, level 6 with its 8 MiB dictionary gives 24 MiB blocks,
            // while level 0 gives 768 KiB, raised to 1 MiB.
            const uint64_t block = std::max(options.solid_block.value_or(3 * dictionary), MIN_BLOCK);
            if (format == Format::Xz && parallel) {
                o.block_size = block;
                plan.threads = threads_that_fit(wanted, [&](uint32_t t) { return estimated(codecs::Method::Xz, o, t); });
            } else if (format == Format::Lzip && parallel) {
                // A member shorter than the dictionary could never fill it: a 4 MiB solid block
                // with an 8 MiB dictionary gives 8 MiB members.
                o.member_size = std::max(block, dictionary);
                plan.threads = threads_that_fit(wanted, [&](uint32_t t) { return estimated(codecs::Method::Lzip, o, t); });
            } else if (format == Format::Lzip && options.solid_block) {
                // On one thread the stream is cut into members only on request, and the 1 MiB
                // minimum does not apply.
                o.member_size = std::max(dictionary, *options.solid_block);
            }
            break;
        }
        case Format::Zstd:
            o.level = ZSTD_LEVEL[level];
            // A pledged size is a promise to zstd, so input->size has to be the exact number of
            // bytes that will be written.
            if (input) o.pledged_size = input->size;
            if (wanted > 1)
                plan.threads = threads_that_fit(wanted, [&](uint32_t t) { return estimated(codecs::Method::Zstd, o, t); });
            break;
        case Format::Brotli:
            o.level = BROTLI_QUALITY[level];
            // bit_width minus 1 rounds down to a power of two: 1 MiB and 1.5 MiB both give 20. The
            // bounds keep the result in Brotli's window range of 10 to 24.
            o.window_bits = options.dictionary
                                ? uint32_t(std::min<uint64_t>(std::bit_width(std::max<uint64_t>(*options.dictionary, 1024)) - 1, 24))
                                : 22;
            break;
        case Format::Lrzip: {
            // Level 0 still needs valid LZMA settings, so it borrows preset 1; create passes the
            // level 0 choice to LrzipWriter separately.
            const uint8_t preset = options.level == 0 ? 1 : level;
            o.level = preset;
            o.dictionary = uint32_t(lzma_dictionary(options, preset));
            break;
        }
        default: return fail(Error::unsupported(format, "creating archives"));
    }
    // Copied last, since the estimates above worked on copies of the options.
    o.threads = plan.threads;
    return plan;
}

Result<std::unique_ptr<StreamWriter>> StreamWriter::create(codecs::io::Writer& output, const CreateOptions& options,
                                                           const OpContext& ctx, const std::optional<StreamInput>& input) {
    auto format = format_from_index(options.format);
    if (!format) return fail(Error::unknown_format());
    auto plan = plan_stream(*format, options, ctx, input);
    if (!plan) return fail(plan.error());
    const auto& o = plan->encoder;

    // The null is a placeholder: each case below either assigns an encoder or returns an error.
    codecs::Result<std::unique_ptr<codecs::Encoder>> encoder = nullptr;
    switch (*format) {
        case Format::Gzip: {
            codecs::GzipHeader header;
            if (input) {
                header.name = input->name;
                header.modified = input->modified;
            }
            encoder = codecs::make_gzip_encoder(output, o.level, header, plan->threads, plan->piece_size);
            break;
        }
        case Format::Bzip2: encoder = codecs::make_encoder(codecs::Method::BZip2, output, o); break;
        case Format::Xz: encoder = codecs::make_encoder(codecs::Method::Xz, output, o); break;
        case Format::Lzma: {
            encoder = codecs::make_encoder(codecs::Method::Lzma, output, o);
            // A failed encoder must not be dereferenced for its properties; the check after the
            // switch reports it.
            if (!encoder) break;
            // The .lzma header: the 5 property bytes and an unknown size; the stream ends with its marker.
            auto header = (*encoder)->properties();
            // Growing 5 bytes to 13 appends eight of 0xFF, the format's mark for an unknown size.
            // The header has to reach the output before any data is encoded.
            header.resize(13, 0xFF);
            if (auto w = output.write(header); !w) return fail(Error::from_io(ctx, w.error()));
            break;
        }
        case Format::Lzip:
            // Follows the planned thread count, not the requested one, so a plan cut to one thread
            // gets the serial encoder.
            encoder = plan->threads > 1 ? codecs::make_parallel_lzip_encoder(output, o)
                                        : codecs::make_encoder(codecs::Method::Lzip, output, o);
            break;
        case Format::Zstd:
            encoder = codecs::make_encoder(codecs::Method::Zstd, output, o);
            // An unsupported setting is reported as an I/O error with the encoder's own text;
            // other zstd failures take the common path below.
            if (!encoder && encoder.error().kind() == codecs::Error::Kind::Unsupported)
                return fail(Error::io(codecs::io::IoError(codecs::io::IoKind::Other, encoder.error().text())));
            break;
        case Format::Brotli: encoder = codecs::make_encoder(codecs::Method::Brotli, output, o); break;
        case Format::Lrzip:
            // The input size is handed over only when the input has a name; otherwise 0 is passed.
            encoder = std::make_unique<backend::lrzip::LrzipWriter>(output, o, options.level != 0,
                                                                    input && input->name ? input->size : 0);
            break;
        default: return fail(Error::unsupported(*format, "creating archives"));
    }
    if (!encoder) return fail(codec_error(ctx, encoder.error()));
    return std::unique_ptr<StreamWriter>(new StreamWriter(std::move(*encoder)));
}

}  // namespace arkiv::create
