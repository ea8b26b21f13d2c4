// lzip members over lzlib: one encoder writing members in turn, and members compressed on worker
// threads and joined in order.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>

#include <lzlib.h>  // needs uint8_t declared first

#include "codecs/encoder_parts.hpp"
#include "codecs/ordered_pieces.hpp"

namespace codecs::detail {

namespace {

constexpr uint64_t ONE_MEMBER = 0x7FFFFFFFFFFFFFFFull;  // lzlib's largest member size

// Arguments for LZ_compress_open, held as int because lzlib takes them that way. lzip_settings
// fills both with values already clamped.
struct LzipSettings {
    int dictionary = 0;
    int match_len_limit = 0;
};

// An option set by the caller wins over the level's preset, and the result is then clamped to what
// lzlib accepts. Level 12 with no overrides is clamped to 9 and gives a 67108864-byte dictionary
// and a match length limit of 64; a nice length of 3 becomes 5.
LzipSettings lzip_settings(const EncoderOptions& options) {
    // The preset's dictionary and nice length when the options do not override them.
    static constexpr uint32_t PRESET_DICTIONARY[10] = {262144, 1048576, 2097152, 4194304, 4194304,
                                                       8388608, 8388608, 16777216, 33554432, 67108864};
    static constexpr uint32_t PRESET_NICE[10] = {128, 128, 273, 273, 16, 32, 64, 64, 64, 64};
    const int level = std::clamp(options.level, 0, 9);
    const uint64_t dictionary = options.dictionary.value_or(PRESET_DICTIONARY[level]);
    const uint32_t nice = options.nice_length.value_or(PRESET_NICE[level]);
    // Clamping happens in the unsigned types, before the casts: an oversized option narrowed to
    // int first could turn negative or small.
    return {int(std::clamp<uint64_t>(dictionary, uint64_t(LZ_min_dictionary_size()), uint64_t(LZ_max_dictionary_size()))),
            int(std::clamp<uint32_t>(nice, 5, 273))};
}

// Reads the encoder's current errno, so call it right after the failing call. Running out of
// memory keeps its own error kind; the rest carry lzlib's text.
Error lzlib_error(LZ_Encoder* encoder) {
    const auto e = LZ_compress_errno(encoder);
    if (e == LZ_mem_error) return Error::codec_memory();
    return Error::corrupt(std::string("lzip encoder: ") + LZ_strerror(e));
}

// Drives one lzlib encoder; `sink` receives what it produces.
class LzlibStream {
public:
    // Opening can fail with either a null handle or a handle holding an error, so check ok()
    // before the first write.
    LzlibStream(const LzipSettings& s, uint64_t member_size)
        : member_size_(member_size), encoder_(LZ_compress_open(s.dictionary, s.match_len_limit, member_size)) {}
    ~LzlibStream() {
        if (encoder_) LZ_compress_close(encoder_);
    }
    // The handle is owned and closed in the destructor; a copy would close it twice.
    LzlibStream(const LzlibStream&) = delete;
    LzlibStream& operator=(const LzlibStream&) = delete;
    bool ok() const { return encoder_ && LZ_compress_errno(encoder_) == LZ_ok; }

    // lzlib takes only as much as its buffer has room for, possibly less than offered, so each
    // pass drops the accepted bytes and drains the output to make room for the rest. The INT_MAX
    // cap keeps larger spans within lzlib's int size.
    template <class Sink>
    Result<void> write(std::span<const uint8_t> data, Sink&& sink) {
        while (!data.empty()) {
            const int n = LZ_compress_write(encoder_, data.data(), int(std::min<size_t>(data.size(), INT_MAX)));
            if (n < 0) return fail(lzlib_error(encoder_));
            data = data.subspan(size_t(n));
            if (auto d = drain(sink); !d) return d;
        }
        return {};
    }
    // LZ_compress_finish only declares the end of input; the buffered data still has to be pulled
    // out by drain until lzlib reports the whole stream finished. Empty input still yields one
    // member.
    template <class Sink>
    Result<void> finish(Sink&& sink) {
        if (LZ_compress_finish(encoder_) < 0) return fail(lzlib_error(encoder_));
        while (LZ_compress_finished(encoder_) != 1) {
            if (auto d = drain(sink); !d) return d;
            if (LZ_compress_finished(encoder_) == 1) break;
            if (LZ_compress_member_finished(encoder_) == 1 &&
                (LZ_compress_restart_member(encoder_, member_size_) < 0 || LZ_compress_finish(encoder_) < 0))
                return fail(lzlib_error(encoder_));
        }
        return {};
    }

private:
    // Hands over everything lzlib can give now, and returns once it needs more input or is
    // finished. The span passed to `sink` points into buf_, which the next read overwrites, so the
    // sink must use or copy the bytes before returning.
    template <class Sink>
    Result<void> drain(Sink&& sink) {
        for (;;) {
            const int n = LZ_compress_read(encoder_, buf_, int(sizeof buf_));
            if (n < 0) return fail(lzlib_error(encoder_));
            if (n > 0)
                if (auto w = sink(std::span<const uint8_t>(buf_, size_t(n))); !w) return fail(Error::io(w.error()));
            // This test comes before the n == 0 exit because a full member also stops giving bytes
            // while input may still be buffered. Restarting opens the next member, and the loop
            // then reads on from it.
            if (LZ_compress_member_finished(encoder_) == 1 && LZ_compress_finished(encoder_) != 1) {
                if (LZ_compress_restart_member(encoder_, member_size_) < 0) return fail(lzlib_error(encoder_));
                continue;
            }
            if (n == 0) return {};
        }
    }
    uint64_t member_size_;
    LZ_Encoder* encoder_;
    // Part of the object, so a stream in a local variable, as in lzip_member, takes 64 KiB of
    // stack.
    uint8_t buf_[1 << 16];
};

// Compresses on the calling thread, with output reaching `out` during write and finish. The last
// bytes appear only on finish, so it has to be called.
class LzipWriter final : public Encoder {
public:
    LzipWriter(io::Writer& out, const LzipSettings& s, uint64_t member_size) : out_(out), stream_(s, member_size) {}
    bool ok() const { return stream_.ok(); }
    io::IoResult<void> write(std::span<const uint8_t> data) override {
        if (finished_) return io_fail(Error::unsupported("writing after finish"));
        if (auto r = stream_.write(data, Sink{out_}); !r) return io_fail(r.error());
        return {};
    }
    io::IoResult<void> finish() override {
        if (finished_) return {};
        // Set before the work, so a second finish does nothing, even after a failed first one.
        finished_ = true;
        if (auto r = stream_.finish(Sink{out_}); !r) return io_fail(r.error());
        return {};
    }

private:
    struct Sink {
        io::Writer& out;
        io::IoResult<void> operator()(std::span<const uint8_t> bytes) const { return out.write(bytes); }
    };
    io::Writer& out_;
    LzlibStream stream_;
    bool finished_ = false;
};

// Compresses one piece with an encoder of its own, so calls share no state and can run in
// parallel. ONE_MEMBER keeps lzlib from splitting the piece. Output is appended to `reuse`, which
// must therefore arrive empty; only its capacity is of use.
Result<CompressedPiece> lzip_member(const LzipSettings& s, std::span<const uint8_t> piece, std::vector<uint8_t> reuse) {
    LzlibStream stream(s, ONE_MEMBER);
    if (!stream.ok()) return fail(Error::codec_memory());
    CompressedPiece out;
    out.bytes = std::move(reuse);
    out.input_size = piece.size();
    auto sink = [&out](std::span<const uint8_t> bytes) -> io::IoResult<void> {
        out.bytes.insert(out.bytes.end(), bytes.begin(), bytes.end());
        return {};
    };
    if (auto r = stream.write(piece, sink); !r) return fail(r.error());
    if (auto r = stream.finish(sink); !r) return fail(r.error());
    return out;
}

// Cuts the input into pieces of member_size bytes, each compressed to an independent member, and
// writes them in input order. Decoders accept the joined members as one stream.
class ParallelLzip final : public Encoder {
public:
    ParallelLzip(io::Writer& out, const LzipSettings& s, uint32_t threads, size_t member_size)
        : pieces_(threads, threads, member_size,
                  [this, s](std::span<const uint8_t> piece, bool last, std::vector<uint8_t> reuse) -> Result<CompressedPiece> {
                      // A stream that ends on a member boundary needs no empty member after it.
                      if (piece.empty() && last && wrote_any_.load()) return CompressedPiece{};
                      // Wholly empty input also gets here, since wrote_any_ is still false, and
                      // produces one empty member rather than no output.
                      return lzip_member(s, piece, std::move(reuse));
                  },
                  [&out](const CompressedPiece& piece) { return out.write(piece.bytes); }) {}
    io::IoResult<void> write(std::span<const uint8_t> data) override {
        if (finished_) return io_fail(Error::unsupported("writing after finish"));
        // Set before the data is passed on, so a piece compressed during this very call already
        // sees it.
        if (!data.empty()) wrote_any_.store(true);
        return pieces_.write(data);
    }
    io::IoResult<void> finish() override {
        if (finished_) return {};
        finished_ = true;
        return pieces_.finish();
    }

private:
    // Atomic because the callback reads it on worker threads. Declared before pieces_, it is built
    // before the callback can run and destroyed after pieces_.
    std::atomic<bool> wrote_any_{false};
    OrderedPieces pieces_;
    bool finished_ = false;
};

}  // namespace

// A member_size of 0 means no splitting.
Result<EncoderPtr> make_lzip_encoder(io::Writer& out, const EncoderOptions& options) {
    auto w = std::make_unique<LzipWriter>(out, lzip_settings(options),
                                          options.member_size ? options.member_size : ONE_MEMBER);
    if (!w->ok()) return fail(Error::codec_memory());
    return w;
}

// The dictionary size after presets and clamping, the same value the encoders open with.
uint64_t lzip_dictionary(const EncoderOptions& options) { return uint64_t(lzip_settings(options).dictionary); }

}  // namespace codecs::detail

namespace codecs {

// Members are at least 1 MiB: a member_size of 0 or 300000 gives 1048576. No lzlib encoder is
// opened here, so a failed open shows up later, when lzip_member handles a piece.
Result<std::unique_ptr<Encoder>> make_parallel_lzip_encoder(io::Writer& out, const EncoderOptions& options) {
    const size_t member = size_t(std::max<uint64_t>(options.member_size, 1 << 20));
    return std::make_unique<detail::ParallelLzip>(out, detail::lzip_settings(options), std::max<uint32_t>(options.threads, 1),
                                                  member);
}

}  // namespace codecs
