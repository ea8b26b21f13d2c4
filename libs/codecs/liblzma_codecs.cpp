// LZMA, LZMA2, XZ and lzip over liblzma, plus its branch converters and Delta. liblzma runs those
// filters only in front of an LZMA coder, so a standalone filter is fed its input framed as
// uncompressed LZMA2 chunks (a copy, no compression work).
#include <lzma.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codecs/decoder_parts.hpp"
#include "codecs/encoder_parts.hpp"
#include "codecs/large_vector.hpp"
#include "codecs/liblzma_error.hpp"
#include "codecs/pull_input.hpp"

namespace codecs::detail {

// Callers test for LZMA_OK and LZMA_STREAM_END before they come here; either would fall to the
// default and turn a success into a corruption error.
Error lzma_error(lzma_ret r) {
    switch (r) {
        case LZMA_MEM_ERROR: case LZMA_MEMLIMIT_ERROR: return Error::codec_memory();
        case LZMA_FORMAT_ERROR: return Error::corrupt("not in the expected format");
        case LZMA_OPTIONS_ERROR: return Error::unsupported("coder options");
        case LZMA_DATA_ERROR: return Error::corrupt("invalid compressed data");
        // liblzma gives this code when it can make no more progress with the input and room it
        // has, which is read here as input that stopped too early.
        case LZMA_BUF_ERROR: return Error::unexpected_end();
        default: return Error::corrupt("decoder failure");
    }
}

// Returned by value while it is still empty, so no coder state is copied. A coder is attached
// later by one of the lzma_*_encoder or lzma_*_decoder calls, and the owner must pass the stream
// to lzma_end.
lzma_stream new_lzma_stream() {
    // Static because the stream keeps only a pointer to its allocator and uses it until lzma_end.
    static const lzma_allocator filling{
        [](void*, size_t count, size_t size) -> void* {
            // A product that wrapped would give liblzma a smaller block than it asked for. Null
            // instead makes it report LZMA_MEM_ERROR, which lzma_error turns into codec_memory.
            if (size != 0 && count > SIZE_MAX / size) return nullptr;
            return allocate_for_filling(count * size);
        },
        [](void*, void* p) { std::free(p); },
        nullptr,
    };
    // The initialiser also makes lzma_end harmless on a stream that never got a coder, which the
    // destructors below rely on when a set-up fails.
    lzma_stream strm = LZMA_STREAM_INIT;
    strm.allocator = &filling;
    return strm;
}

namespace {

constexpr uint32_t MIN_DICTIONARY = 4096;

// Decodes the one-byte LZMA2 size code: an even code is a power of two and an odd one is one and a
// half times that.
Result<uint32_t> lzma2_dictionary(const DecoderOptions& options) {
    if (options.properties.size() != 1) return fail(Error::corrupt("LZMA2 properties"));
    const uint8_t b = options.properties[0];
    if (b > 40) return fail(Error::corrupt("LZMA2 dictionary size"));
    // Code 40 would be 2 << 31, one more than 32 bits hold, so it becomes the largest value.
    if (b == 40) return UINT32_MAX;
    // Code 0 gives 2 << 11 = 4096, code 1 gives 3 << 11 = 6144 and code 39 gives 3 << 30, the
    // largest that this shift must hold.
    return (2u | (b & 1u)) << (b / 2 + 11);
}

// A match cannot reach back before the start of the output, so a dictionary as large as the output
// is enough. With 64 MiB declared, an output of 10000 bytes gets 10000 and one of 100 bytes gets
// 4096; with the size unknown the declared value stands.
uint32_t bounded_dictionary(uint32_t dict, const DecoderOptions& options) {
    // The comparison also makes the narrowing cast below lossless, since the size is then smaller
    // than a 32-bit value.
    if (options.unpacked_size && *options.unpacked_size < dict)
        return std::max<uint32_t>(MIN_DICTIONARY, uint32_t(*options.unpacked_size));
    return std::max(dict, MIN_DICTIONARY);
}

// LZMA_VLI_UNKNOWN doubles as the answer for "not a standalone filter", and make_liblzma decides
// by it whether the input is framed.
lzma_vli filter_id(Method m) {
    switch (m) {
        case Method::BcjX86: return LZMA_FILTER_X86;
        case Method::BcjPpc: return LZMA_FILTER_POWERPC;
        case Method::BcjIa64: return LZMA_FILTER_IA64;
        case Method::BcjArm: return LZMA_FILTER_ARM;
        case Method::BcjArmThumb: return LZMA_FILTER_ARMTHUMB;
        case Method::BcjArm64: return LZMA_FILTER_ARM64;
        case Method::BcjSparc: return LZMA_FILTER_SPARC;
        case Method::Delta: return LZMA_FILTER_DELTA;
        default: return LZMA_VLI_UNKNOWN;
    }
}

// The decoding loop over an lzma_stream, the same for every liblzma decoder.
class LzmaReader final : public io::Reader {
public:
    // frame_as_lzma2: wrap the input in uncompressed LZMA2 chunks (standalone filters).
    LzmaReader(ReaderPtr input, bool frame_as_lzma2) : in_(std::move(input)), frame_(frame_as_lzma2) {}
    ~LzmaReader() override { lzma_end(&strm_); }
    // make_liblzma attaches the coder through this before the first read.
    lzma_stream& stream() { return strm_; }

    // Loops until it has at least one byte, the end or an error, so 0 for a non-empty span means
    // the end of the output. An error that arrives together with output goes to held_ along with
    // the byte count, and the next call looks there first.
    io::IoResult<size_t> read(std::span<uint8_t> out) override {
        if (held_.held()) return held_.release();
        // Once the stream has ended, lzma_code is not called again.
        if (done_ || out.empty()) return size_t(0);
        for (;;) {
            lzma_action action = LZMA_RUN;
            // Input is replaced only when liblzma has taken all of the last piece, as next_in
            // points straight into the buffer that a refill would overwrite or give up.
            if (strm_.avail_in == 0) {
                auto r = frame_ ? next_chunk() : next_input();
                if (!r) return std::unexpected(r.error());
                // A concatenated decoder cannot tell the end of one stream from the end of the
                // input; it reports LZMA_STREAM_END only once it has been told to finish.
                if (input_ended_) action = LZMA_FINISH;
            }
            strm_.next_out = out.data();
            strm_.avail_out = out.size();
            const lzma_ret r = lzma_code(&strm_, action);
            const size_t produced = out.size() - strm_.avail_out;
            if (r == LZMA_STREAM_END) {
                done_ = true;
                return produced;
            }
            if (r != LZMA_OK) {
                // LZMA_BUF_ERROR is not fatal to the coder, so bytes already made are handed out
                // and the next call tries again.
                if (r == LZMA_BUF_ERROR && produced) return produced;
                return held_.after(produced, lzma_error(r).to_io());
            }
            if (produced) return produced;
            // liblzma lets a first call without progress pass as LZMA_OK. A round that had no
            // input left and gave no output means a stream cut short, so it is reported here.
            if (input_ended_ && strm_.avail_in == 0) return io_fail(Error::unexpected_end());
        }
    }

private:
    // Lends liblzma the buffer of in_ without a copy. The bytes are consumed one call late,
    // because they must stay in place until liblzma has read them all.
    io::IoResult<void> next_input() {
        in_.consume(consumed_pending_);
        consumed_pending_ = 0;
        if (auto f = in_.fill(); !f) return f;
        auto avail = in_.available();
        // An empty view after a successful fill is the end of the input.
        if (avail.empty()) input_ended_ = true;
        strm_.next_in = avail.data();
        strm_.avail_in = avail.size();
        consumed_pending_ = avail.size();
        return {};
    }

    // Builds one stored LZMA2 chunk: a control byte, the data length less one in two bytes with
    // the high byte first, then the data. For 300 bytes the length field is 299, written 0x01
    // 0x2B; the full 65536 gives 0xFF 0xFF.
    io::IoResult<void> next_chunk() {
        // The end byte has already been handed over, and a second one would lie past the end of
        // the stream.
        if (input_ended_) return {};
        // The data is read to offset 3 so that the header can be put in front of it once the
        // length is known. This path takes from the source directly and does not use the buffer
        // that next_input lends out.
        auto got = io::read_full(in_.source(), std::span(chunk_).subspan(3, 65536));
        if (!got) return std::unexpected(got.error());
        size_t len;
        if (*got == 0) {
            chunk_[0] = 0x00;  // end of the LZMA2 stream
            len = 1;
            input_ended_ = true;
        } else {
            // Control 0x01 resets the dictionary, which LZMA2 requires of the first chunk; 0x02 is
            // a stored chunk that carries on without a reset.
            chunk_[0] = first_chunk_ ? 0x01 : 0x02;
            chunk_[1] = uint8_t((*got - 1) >> 8);
            chunk_[2] = uint8_t(*got - 1);
            len = 3 + *got;
            first_chunk_ = false;
        }
        strm_.next_in = chunk_.data();
        strm_.avail_in = len;
        return {};
    }

    PullInput in_;
    bool frame_;
    lzma_stream strm_ = new_lzma_stream();
    // Bytes lent to liblzma by the last next_input and still to be consumed from in_.
    size_t consumed_pending_ = 0;
    bool input_ended_ = false;
    bool done_ = false;
    io::HeldError held_;
    bool first_chunk_ = true;
    // Sized from frame_, which must therefore stay declared before it. A reader that is not
    // framing allocates nothing here.
    std::vector<uint8_t> chunk_ = std::vector<uint8_t>(frame_ ? 3 + 65536 : 0);
};

// The filter list points at the option structs beside it, so a filled object must not be copied or
// moved. It only has to live through the liblzma call that reads it. Three entries hold a filter,
// the LZMA2 coder behind it and the terminator.
struct LzmaSetup {
    lzma_options_lzma lzma{};
    lzma_options_bcj bcj{};
    lzma_options_delta delta{};
    lzma_filter filters[3]{};
};

// Turns a method and its property bytes into a liblzma filter chain. Both liblzma_memory and
// make_liblzma use it, so the estimate is made for the same chain that later decodes.
Result<void> build_filters(Method method, const DecoderOptions& options, LzmaSetup& s) {
    if (method == Method::Lzma) {
        if (options.properties.size() < 5) return fail(Error::corrupt("LZMA properties"));
        // The byte packs (pb * 5 + lp) * 9 + lc. For 93 that gives lc = 93 % 9 = 3, lp = 10 % 5 =
        // 0 and pb = 93 / 45 = 2; 225 and above stand for no combination.
        const uint8_t props = options.properties[0];
        if (props >= 9 * 5 * 5) return fail(Error::corrupt("LZMA properties"));
        uint32_t dict;
        std::memcpy(&dict, options.properties.data() + 1, 4);
        s.lzma.lc = props % 9;
        s.lzma.lp = (props / 9) % 5;
        s.lzma.pb = props / 45;
        s.lzma.dict_size = bounded_dictionary(dict, options);
        // Allows an end marker even when the size is known. When it is not, the size is passed as
        // UINT64_MAX and the marker is what ends the stream.
        s.lzma.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
        const uint64_t size = options.unpacked_size.value_or(UINT64_MAX);
        s.lzma.ext_size_low = uint32_t(size);
        s.lzma.ext_size_high = uint32_t(size >> 32);
        s.filters[0] = {LZMA_FILTER_LZMA1EXT, &s.lzma};
        s.filters[1] = {LZMA_VLI_UNKNOWN, nullptr};
        return {};
    }
    if (method == Method::Lzma2) {
        auto dict = lzma2_dictionary(options);
        if (!dict) return fail(dict.error());
        // Only the dictionary size is needed, since LZMA2 chunks carry lc, lp and pb themselves.
        s.lzma.dict_size = bounded_dictionary(*dict, options);
        s.filters[0] = {LZMA_FILTER_LZMA2, &s.lzma};
        s.filters[1] = {LZMA_VLI_UNKNOWN, nullptr};
        return {};
    }
    // A filter in front of a stored LZMA2 stream.
    if (method == Method::Delta) {
        if (options.properties.size() != 1) return fail(Error::corrupt("Delta properties"));
        s.delta.type = LZMA_DELTA_TYPE_BYTE;
        // The byte holds the distance less one, so 0 to 255 mean 1 to 256.
        s.delta.dist = uint32_t(options.properties[0]) + 1;
        s.filters[0] = {LZMA_FILTER_DELTA, &s.delta};
    } else {
        auto start = bcj_start_offset(method, options);
        if (!start) return fail(start.error());
        s.bcj.start_offset = *start;
        s.filters[0] = {filter_id(method), &s.bcj};
    }
    // The chunks that next_chunk makes are stored and hold no matches, so the smallest dictionary
    // will do.
    s.lzma.dict_size = MIN_DICTIONARY;
    s.filters[1] = {LZMA_FILTER_LZMA2, &s.lzma};
    s.filters[2] = {LZMA_VLI_UNKNOWN, nullptr};
    return {};
}

}  // namespace

// With no properties the converter counts addresses from 0; otherwise exactly four bytes must hold
// the start offset.
Result<uint32_t> bcj_start_offset(Method method, const DecoderOptions& options) {
    if (options.properties.empty()) return 0u;
    if (options.properties.size() != 4) return fail(Error::corrupt(std::string(method_name(method)) + " properties"));
    uint32_t start;
    std::memcpy(&start, options.properties.data(), 4);
    return start;
}

// For Xz and Lzip the dictionary size stands in the stream itself, which is not at hand here, so a
// flat figure is given.
Result<uint64_t> liblzma_memory(Method method, const DecoderOptions& options) {
    if (method == Method::Xz || method == Method::Lzip) return uint64_t(1) << 20;  // checked by liblzma's memlimit
    LzmaSetup s;
    if (auto b = build_filters(method, options, s); !b) return fail(b.error());
    const uint64_t need = lzma_raw_decoder_memusage(s.filters);
    // UINT64_MAX is how liblzma says that it does not support the filter chain.
    if (need == UINT64_MAX) return fail(Error::unsupported("LZMA options"));
    return need;
}

// The reader is made first because it owns the stream: on each failed return below, its destructor
// releases what liblzma may have allocated. Lzma, Lzma2 and the filters use a raw decoder, whose
// call takes no memory limit; liblzma_memory gives their need.
Result<ReaderPtr> make_liblzma(Method method, ReaderPtr input, const DecoderOptions& options) {
    const uint64_t limit = effective_memory_limit(options);
    const bool standalone_filter = filter_id(method) != LZMA_VLI_UNKNOWN;
    auto reader = std::make_unique<LzmaReader>(std::move(input), standalone_filter);
    lzma_stream& strm = reader->stream();
    lzma_ret r;
    if (method == Method::Xz) {
        if (options.threads > 1) {
            lzma_mt mt{};
            mt.flags = LZMA_CONCATENATED;
            mt.threads = std::min<uint32_t>(options.threads, 256);
            // Above the first limit liblzma uses fewer threads or none; above the second it fails
            // with LZMA_MEMLIMIT_ERROR.
            mt.memlimit_threading = limit;
            mt.memlimit_stop = limit;
            r = lzma_stream_decoder_mt(&strm, &mt);
        } else {
            // Without the flag decoding ends after the first stream.
            r = lzma_stream_decoder(&strm, limit, options.multi_stream ? LZMA_CONCATENATED : 0);
        }
    } else if (method == Method::Lzip) {
        r = lzma_lzip_decoder(&strm, limit, LZMA_CONCATENATED);
    } else {
        // The set-up may go out of scope after the call, since liblzma copies what it needs while
        // initialising.
        LzmaSetup s;
        if (auto b = build_filters(method, options, s); !b) return fail(b.error());
        r = lzma_raw_decoder(&strm, s.filters);
    }
    if (r != LZMA_OK) return fail(lzma_error(r));
    return reader;
}

namespace {

// Pushes data through an encoder stream into out_, which it holds by reference and which must
// outlive it. Destroying the writer only frees memory: output still inside the encoder reaches
// out_ through finish.
class LzmaWriter final : public Encoder {
public:
    LzmaWriter(io::Writer& out, std::vector<uint8_t> props) : out_(out), props_(std::move(props)) {}
    ~LzmaWriter() override { lzma_end(&strm_); }
    lzma_stream& stream() { return strm_; }
    std::vector<uint8_t> properties() const override { return props_; }

    // Returns once liblzma has taken all the data, so the caller's buffer is not needed
    // afterwards, though much of the output may still be inside the encoder.
    io::IoResult<void> write(std::span<const uint8_t> data) override {
        if (finished_) return io_fail(Error::unsupported("writing after finish"));
        strm_.next_in = data.data();
        strm_.avail_in = data.size();
        while (strm_.avail_in > 0)
            if (auto r = step(LZMA_RUN); !r) return r;
        return {};
    }

    io::IoResult<void> finish() override {
        if (finished_) return {};
        finished_ = true;
        // A write that failed half-way leaves a count for a buffer that may be gone by now.
        strm_.avail_in = 0;
        // Each step passes on at most 64 KiB, so finishing is repeated until liblzma reports the
        // end of the stream.
        while (!ended_)
            if (auto r = step(LZMA_FINISH); !r) return r;
        return {};
    }

private:
    // Runs the encoder once and passes on what it made. The call that ends the stream can also
    // carry output, so that case goes on to the write below.
    io::IoResult<void> step(lzma_action action) {
        strm_.next_out = buf_;
        strm_.avail_out = sizeof buf_;
        const lzma_ret r = lzma_code(&strm_, action);
        if (r == LZMA_STREAM_END) ended_ = true;
        else if (r != LZMA_OK) return io_fail(lzma_error(r));
        const size_t n = sizeof buf_ - strm_.avail_out;
        if (n) return out_.write({buf_, n});
        return {};
    }

    io::Writer& out_;
    std::vector<uint8_t> props_;
    lzma_stream strm_ = new_lzma_stream();
    bool finished_ = false;
    bool ended_ = false;
    uint8_t buf_[1 << 16];
};

// The preset fills the whole struct, so it has to come before the single settings that override
// it.
Result<lzma_options_lzma> lzma_options_for(const EncoderOptions& options) {
    lzma_options_lzma o{};
    if (lzma_lzma_preset(&o, uint32_t(std::clamp(options.level, 0, 9)))) return fail(Error::unsupported("LZMA preset"));
    if (options.dictionary) o.dict_size = std::max(*options.dictionary, MIN_DICTIONARY);
    // 273 is the longest match LZMA can code.
    if (options.nice_length) o.nice_len = std::clamp<uint32_t>(*options.nice_length, 8, 273);
    if (options.fast_mode) o.mode = *options.fast_mode ? LZMA_MODE_FAST : LZMA_MODE_NORMAL;
    return o;
}

}  // namespace

// The filter list points at o, a local, which is enough because liblzma copies the options while
// initialising.
Result<EncoderPtr> make_liblzma_encoder(Method method, io::Writer& out, const EncoderOptions& options) {
    auto o = lzma_options_for(options);
    if (!o) return fail(o.error());
    lzma_ret r;
    std::vector<uint8_t> props;
    std::unique_ptr<LzmaWriter> w;
    if (method == Method::Xz) {
        // An .xz stream describes its own filters, so the properties stay empty.
        w = std::make_unique<LzmaWriter>(out, props);
        lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &*o}, {LZMA_VLI_UNKNOWN, nullptr}};
        if (options.threads > 1) {
            lzma_mt mt{};
            mt.threads = std::min<uint32_t>(options.threads, 256);
            mt.block_size = options.block_size;
            mt.filters = filters;
            mt.check = LZMA_CHECK_CRC64;
            r = lzma_stream_encoder_mt(&w->stream(), &mt);
        } else {
            r = lzma_stream_encoder(&w->stream(), filters, LZMA_CHECK_CRC64);
        }
    } else {
        // With 64 MiB configured and 1 MiB expected, the properties say 64 MiB and the encoder
        // searches 1 MiB. A decoder that follows them has more than enough, so the properties must
        // be written before the dictionary is cut.
        lzma_filter filters[] = {{method == Method::Lzma ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA2, &*o}, {LZMA_VLI_UNKNOWN, nullptr}};
        uint32_t size = 0;
        if (lzma_properties_size(&size, filters) != LZMA_OK) return fail(Error::unsupported("LZMA options"));
        props.resize(size);
        if (lzma_properties_encode(filters, props.data()) != LZMA_OK) return fail(Error::unsupported("LZMA options"));
        // The properties name the configured dictionary; the search itself needs no more than the input.
        if (options.expected_size && *options.expected_size < o->dict_size)
            o->dict_size = uint32_t(std::max<uint64_t>(*options.expected_size, MIN_DICTIONARY));
        // Made only now because the writer keeps its own copy of the finished properties.
        w = std::make_unique<LzmaWriter>(out, props);
        r = lzma_raw_encoder(&w->stream(), filters);
    }
    if (r != LZMA_OK) return fail(lzma_error(r));
    return w;
}

}  // namespace codecs::detail

namespace codecs {

// Estimates from the options alone, without setting up an encoder. For Lzma, Lzma2 and Xz the full
// configured dictionary counts, as expected_size is not looked at.
Result<uint64_t> encoder_memory(Method method, const EncoderOptions& options) {
    if (method == Method::Zstd) return detail::zstd_encoder_memory(options);
    auto o = detail::lzma_options_for(options);
    if (!o) return fail(o.error());
    if (method == Method::Lzip) {
        // lzlib's match finder is a binary tree like liblzma's BT4; each parallel member also holds
        // its input and its output.
        lzma_options_lzma l = *o;
        l.dict_size = uint32_t(detail::lzip_dictionary(options));
        l.mf = LZMA_MF_BT4;
        lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &l}, {LZMA_VLI_UNKNOWN, nullptr}};
        const uint64_t one = lzma_raw_encoder_memusage(filters);
        if (one == UINT64_MAX) return fail(Error::unsupported("LZMA options"));
        if (options.threads <= 1) return one;
        const uint64_t member = std::max<uint64_t>(options.member_size, 1 << 20);
        // With 4 threads, 100 MiB for each encoder and members of 16 MiB this is (100 + 32) * 4 =
        // 528 MiB.
        return (one + 2 * member) * options.threads;
    }
    if (method != Method::Lzma && method != Method::Lzma2 && method != Method::Xz)
        return fail(Error::unsupported(std::string(method_name(method)) + " memory estimate"));
    lzma_filter filters[] = {{method == Method::Lzma ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA2, &*o},
                             {LZMA_VLI_UNKNOWN, nullptr}};
    uint64_t need = 0;
    // liblzma's threaded figure already covers all the threads and their block buffers, so it is
    // not multiplied.
    if (method == Method::Xz && options.threads > 1) {
        lzma_mt mt{};
        mt.threads = std::min<uint32_t>(options.threads, 256);
        mt.block_size = options.block_size;
        mt.filters = filters;
        mt.check = LZMA_CHECK_CRC64;
        need = lzma_stream_encoder_mt_memusage(&mt);
    } else {
        need = lzma_raw_encoder_memusage(filters);
    }
    if (need == UINT64_MAX) return fail(Error::unsupported("LZMA options"));
    return need;
}

// The reverse of lzma2_dictionary. liblzma rounds up to a size the code can express: 5 MiB becomes
// 6 MiB, which is 3 << 21 and so code 21.
Result<std::vector<uint8_t>> lzma2_properties(const EncoderOptions& options) {
    auto o = detail::lzma_options_for(options);
    if (!o) return fail(o.error());
    lzma_filter filter{LZMA_FILTER_LZMA2, &*o};
    std::vector<uint8_t> props(1);
    if (lzma_properties_encode(&filter, props.data()) != LZMA_OK) return fail(Error::unsupported("LZMA options"));
    return props;
}

// liblzma's bound is for a whole .xz stream, headers included, so it leaves more room than the
// bare LZMA2 chunks need.
uint64_t lzma2_piece_bound(uint64_t input_size) { return lzma_stream_buffer_bound(size_t(input_size)); }

namespace {

// Encodes independent pieces one after another on a single stream, so an object can work on only
// one piece at a time.
class LiblzmaPieceEncoder final : public Lzma2PieceEncoder {
public:
    explicit LiblzmaPieceEncoder(const lzma_options_lzma& options) : options_(options) {}
    ~LiblzmaPieceEncoder() override { lzma_end(&strm_); }

    // Replaces the contents of out with the chunks of one piece. An empty input gives only the end
    // byte, which is then cut off, leaving out empty.
    Result<void> encode(std::span<const uint8_t> input, std::vector<uint8_t>& out) override {
        lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options_}, {LZMA_VLI_UNKNOWN, nullptr}};
        // Initialising the same stream again keeps the match finder's tables: only the hash heads are
        // cleared.
        if (lzma_ret r = lzma_raw_encoder(&strm_, filters); r != LZMA_OK) return fail(detail::lzma_error(r));
        // Start near what typical data compresses to and double as needed up to the worst case, so a
        // piece of well compressible data never holds (or touches) room for incompressible data.
        const size_t bound = lzma_stream_buffer_bound(input.size());
        // A piece of 16 MiB starts with 4 MiB and grows to 8, then 16, then the bound; one of
        // 100000 bytes starts with 65536.
        out.resize(std::min(bound, std::max<size_t>(input.size() / 4, 1 << 16)));
        strm_.next_in = input.data();
        strm_.avail_in = input.size();
        size_t written = 0;
        for (;;) {
            if (written == out.size()) {
                // Without this check a full buffer at the bound could grow no further and the loop
                // would go on with no room.
                if (out.size() >= bound) return fail(Error::corrupt("LZMA2 piece larger than its bound"));
                out.resize(std::min(bound, out.size() * 2));
            }
            // Set anew in each round because the resize may have moved the buffer.
            strm_.next_out = out.data() + written;
            strm_.avail_out = out.size() - written;
            // The whole piece is already in next_in, so the first call can finish.
            const lzma_ret r = lzma_code(&strm_, LZMA_FINISH);
            written = out.size() - strm_.avail_out;
            if (r == LZMA_STREAM_END) break;
            if (r != LZMA_OK) return fail(detail::lzma_error(r));
        }
        // The last byte is the stream's end marker (0x00); the caller writes one for all pieces.
        if (written == 0 || out[written - 1] != 0x00) return fail(Error::corrupt("LZMA2 piece without its end byte"));
        out.resize(written - 1);
        return {};
    }

private:
    lzma_options_lzma options_;
    lzma_stream strm_ = detail::new_lzma_stream();
};

}  // namespace

Result<std::unique_ptr<Lzma2PieceEncoder>> Lzma2PieceEncoder::make(const EncoderOptions& options) {
    auto o = detail::lzma_options_for(options);
    if (!o) return fail(o.error());
    return std::unique_ptr<Lzma2PieceEncoder>(std::make_unique<LiblzmaPieceEncoder>(*o));
}


namespace {

// Piece dictionary: what the stream's properties declare, but never more than the piece, since a
// piece refers to nothing before its start.
Result<uint32_t> piece_dictionary(std::span<const uint8_t> properties, uint64_t unpacked) {
    DecoderOptions o;
    o.properties.assign(properties.begin(), properties.end());
    o.unpacked_size = unpacked;
    auto dict = detail::lzma2_dictionary(o);
    if (!dict) return fail(dict.error());
    return detail::bounded_dictionary(*dict, o);
}

// Decodes pieces that lack an end byte into buffers of known size, reusing one stream from piece
// to piece.
class LiblzmaPieceDecoder final : public Lzma2PieceDecoder {
public:
    explicit LiblzmaPieceDecoder(std::span<const uint8_t> properties) : properties_(properties.begin(), properties.end()) {}
    ~LiblzmaPieceDecoder() override { lzma_end(&strm_); }

    // The piece must fill out exactly. After each round, written gets the total so far, which may
    // equal the last one, and returning false abandons the piece; its answer to the final call is
    // not used. A step of 0 would leave liblzma no room to make progress.
    Result<void> decode(std::span<const uint8_t> packed, std::span<uint8_t> out, size_t step,
                        const std::function<bool(size_t)>& written) override {
        auto dict = piece_dictionary(properties_, out.size());
        if (!dict) return fail(dict.error());
        lzma_options_lzma options{};
        options.dict_size = *dict;
        lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
        // Initialising the same stream again keeps its dictionary when the size did not change.
        if (lzma_ret r = lzma_raw_decoder(&strm_, filters); r != LZMA_OK) return fail(detail::lzma_error(r));
        static constexpr uint8_t END = 0x00;  // the piece as a complete stream: its chunks and an end byte
        strm_.next_in = packed.data();
        strm_.avail_in = packed.size();
        bool end_given = false;
        size_t done = 0;
        for (;;) {
            // The end byte lets liblzma report LZMA_STREAM_END, the only way out of the loop that
            // succeeds.
            if (strm_.avail_in == 0 && !end_given) {
                strm_.next_in = &END;
                strm_.avail_in = 1;
                end_given = true;
            }
            // Once out is full the room is 0, yet another call is still needed for liblzma to read
            // the end byte.
            const size_t room = std::min(step, out.size() - done);
            strm_.next_out = out.data() + done;
            strm_.avail_out = room;
            // After the first LZMA_FINISH liblzma accepts no other action, and end_given is not
            // cleared again within the piece.
            const lzma_ret r = lzma_code(&strm_, end_given ? LZMA_FINISH : LZMA_RUN);
            done += room - strm_.avail_out;
            if (r == LZMA_STREAM_END) {
                // Refuses a piece that ends before out is full, and one whose own bytes hold an
                // end marker with data after it.
                if (done != out.size() || strm_.avail_in != 0) return fail(Error::corrupt("LZMA2 piece size"));
                written(done);
                return {};
            }
            // A piece that wants more room than out holds stops liblzma with BUF_ERROR.
            if (r != LZMA_OK) return fail(detail::lzma_error(r));
            if (!written(done)) return fail(Error::unsupported("LZMA2 piece abandoned"));
        }
    }

private:
    std::vector<uint8_t> properties_;
    lzma_stream strm_ = detail::new_lzma_stream();
};

}  // namespace

Result<std::unique_ptr<Lzma2PieceDecoder>> Lzma2PieceDecoder::make(std::span<const uint8_t> properties) {
    if (auto dict = piece_dictionary(properties, 0); !dict) return fail(dict.error());
    return std::unique_ptr<Lzma2PieceDecoder>(std::make_unique<LiblzmaPieceDecoder>(properties));
}

// Uses the same dictionary rule as decode, so a small piece is counted with a small dictionary.
Result<uint64_t> lzma2_piece_decoder_memory(std::span<const uint8_t> properties, uint64_t unpacked) {
    auto dict = piece_dictionary(properties, unpacked);
    if (!dict) return fail(dict.error());
    lzma_options_lzma options{};
    options.dict_size = *dict;
    lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    const uint64_t need = lzma_raw_decoder_memusage(filters);
    if (need == UINT64_MAX) return fail(Error::unsupported("LZMA options"));
    return need;
}

}  // namespace codecs
